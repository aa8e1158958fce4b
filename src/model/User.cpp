#include "model/User.h"

#include "lib/core/Check.h"
#include "model/CoredataMgr.h"
#include "model/SqlStatement.h"
#include "platform/DeviceIdentity.h"

User* User::defaultUser() {
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    if (User* cached = store->cachedDefaultUser()) return cached;
    User* user = getDefaultUser();
    if (!user) {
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
    PARCELO_CHECK(!error.has_value(), "error == nil");
    return users.empty() ? nullptr : users.front();
}

QString User::getDevID() {
    if (devid_.isEmpty()) setDevid(DeviceIdentity::uniqueGlobalDeviceIdentifier().toUpper());
    return devid_;
}

QString User::shareID() const { return tokey_.isEmpty() ? toid_ : tokey_; }

void User::saveUpdate() {
    if (CoredataMgr* store = managedObjectContext()) store->save();
}

void User::setToken(const QString& value) { setAttribute(token_, value); }
void User::setDevid(const QString& value) { setAttribute(devid_, value); }
void User::setPermitcode(const QString& value) { setAttribute(permitcode_, value); }
void User::setLastpermitcode(const QString& value) { setAttribute(lastpermitcode_, value); }
void User::setCreatetime(std::optional<double> value) { setAttribute(createtime_, value); }
void User::setLastmsgid(int64_t value) { setAttribute(lastmsgid_, value); }
void User::setTokey(const QString& value) { setAttribute(tokey_, value); }
void User::setToid(const QString& value) { setAttribute(toid_, value); }

void User::bindColumns(SqlStatement& s, int i) const {
    s.bind(i, token_);
    s.bind(i + 1, devid_);
    s.bind(i + 2, permitcode_);
    s.bind(i + 3, lastpermitcode_);
    s.bind(i + 4, createtime_);
    s.bind(i + 5, lastmsgid_);
    s.bind(i + 6, tokey_);
    s.bind(i + 7, toid_);
}

void User::readColumns(SqlStatement& s, int c) {
    token_ = s.text(c);
    devid_ = s.text(c + 1);
    permitcode_ = s.text(c + 2);
    lastpermitcode_ = s.text(c + 3);
    createtime_ = s.optionalReal(c + 4);
    lastmsgid_ = s.int64(c + 5);
    tokey_ = s.text(c + 6);
    toid_ = s.text(c + 7);
}
