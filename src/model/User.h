#pragma once

#include "model/ManagedObject.h"

#include <QString>

#include <cstdint>
#include <optional>

// The account record. Exactly one row is used; everything reaches it through defaultUser().
class User : public ManagedObject {
    Q_OBJECT
public:
    // The account record, cached after the first successful lookup. On an empty store a new
    // empty row is inserted and saved first.
    static User* defaultUser();
    // The first row of frForUsers, or nullptr when the table is empty.
    static User* getDefaultUser();

    // devid, first filled with the upper-case device identifier when absent (the caller's next
    // save stores it).
    QString getDevID();
    // tokey when present, else toid: the number shown to the owner and given to senders.
    QString shareID() const;
    // Saves the store now, ignoring the result: what the service hands the account (its number,
    // its password) must not be lost with the process in the turn before a deferred save.
    void saveUpdate();

    // Stored attributes. A null QString is an absent value.
    const QString& token() const { return token_; }
    void setToken(const QString& value);
    const QString& devid() const { return devid_; }
    void setDevid(const QString& value);
    const QString& permitcode() const { return permitcode_; }
    void setPermitcode(const QString& value);
    const QString& lastpermitcode() const { return lastpermitcode_; }
    void setLastpermitcode(const QString& value);
    std::optional<double> createtime() const { return createtime_; }
    void setCreatetime(std::optional<double> value);
    // The highest message id fetched: absent until a fetch succeeded, 0 after one that found
    // nothing (the service is told "lastmsgid=0" then, and nothing before that).
    std::optional<int64_t> lastmsgid() const { return lastmsgid_ < 0 ? std::nullopt : std::optional<int64_t>(lastmsgid_); }
    void setLastmsgid(std::optional<int64_t> value);
    const QString& tokey() const { return tokey_; }
    void setTokey(const QString& value);
    const QString& toid() const { return toid_; }
    void setToid(const QString& value);

    // Not stored: the push token received from the platform and not yet accepted by the service.
    const QString& newToken() const { return newToken_; }
    void setNewToken(const QString& value) { newToken_ = value; }

private:
    friend class CoredataMgr;
    User(int64_t objectID) : ManagedObject(Entity::User, objectID) {}
    void columns(RecordColumns& visit) override;

    QString token_, devid_, permitcode_, lastpermitcode_, tokey_, toid_;
    std::optional<double> createtime_;
    int64_t lastmsgid_ = -1;  // stored as -1 when absent: message ids are never negative
    QString newToken_;
};
