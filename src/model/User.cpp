/*
 * Keeps the single account record. defaultUser finds it or creates it, then caches it in the
 * store. The setters go through setAttribute, so changes reach the store's next save. columns
 * lists the stored attributes in table order for the store's naming, binding and reading walks.
 */
#include "model/User.h"

#include "lib/core/Check.h"
#include "model/CoredataMgr.h"
#include "model/RecordColumns.h"
#include "platform/DeviceIdentity.h"

User* User::defaultUser() {
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    // Once a user is cached, later calls skip the fetch entirely.
    if (User* cached = store->cachedDefaultUser()) return cached;
    User* user = getDefaultUser();
    if (!user) {
        // On an empty table one row is inserted and saved, then fetched again; the check below
        // stops the program if there is still none.
        store->insertNewUser();
        store->save();
        user = getDefaultUser();
    }
    PARCELO_CHECK(user != nullptr, "sUser != nil");
    store->setCachedDefaultUser(user);
    return user;
}

User* User::getDefaultUser() {
    OptionalError error;
    std::vector<User*> users = CoredataMgr::shareCoreDataMgr()->frForUsers(&error);
    // A fetch error is not returned to the caller; the check stops the program instead.
    PARCELO_CHECK(!error.has_value(), "error == nil");
    return users.empty() ? nullptr : users.front();
}

QString User::getDevID() {
    // isEmpty covers both a null and an empty devid, so either one is replaced.
    if (devid_.isEmpty()) setDevid(DeviceIdentity::uniqueGlobalDeviceIdentifier().toUpper());
    return devid_;
}

// An empty tokey, not only a null one, falls back to toid.
QString User::shareID() const { return tokey_.isEmpty() ? toid_ : tokey_; }

void User::saveUpdate() {
    if (CoredataMgr* store = managedObjectContext()) store->save();
}

void User::setToken(const QString& value) { setAttribute(token_, value); }
void User::setDevid(const QString& value) { setAttribute(devid_, value); }
void User::setPermitcode(const QString& value) { setAttribute(permitcode_, value); }
void User::setLastpermitcode(const QString& value) { setAttribute(lastpermitcode_, value); }
void User::setCreatetime(std::optional<double> value) { setAttribute(createtime_, value); }
// An absent value is stored as -1, and lastmsgid() maps any negative value back to nullopt.
void User::setLastmsgid(std::optional<int64_t> value) { setAttribute(lastmsgid_, value.value_or(-1)); }
void User::setTokey(const QString& value) { setAttribute(tokey_, value); }
void User::setToid(const QString& value) { setAttribute(toid_, value); }

// The order here fixes the column positions for binding and reading. A new stored attribute has to
// be added here in table order.
void User::columns(RecordColumns& visit) {
    visit.column("token", token_);
    visit.column("devid", devid_);
    visit.column("permitcode", permitcode_);
    visit.column("lastpermitcode", lastpermitcode_);
    visit.column("createtime", createtime_);
    visit.column("lastmsgid", lastmsgid_);
    visit.column("tokey", tokey_);
    visit.column("toid", toid_);
}
