/*
 * Sends the account's pending push token once the account has a toid. asynStartOperation arms a
 * repeating guard timer and also tries once right away. _startUpdate removes the timer and starts
 * the call only when a toid exists, fetching the server time first when it is stale. A null or
 * invalid pending token is sent as an empty one, and a zero reply code makes the pending token the
 * account's token.
 */
#include "service/UpdateDeviceTokenOperation.h"

#include "model/User.h"
#include "net/HTTPRequest.h"

UpdateDeviceTokenOperation* UpdateDeviceTokenOperation::shareOperation() {
    static UpdateDeviceTokenOperation* const instance = new UpdateDeviceTokenOperation;
    return instance;
}

bool UpdateDeviceTokenOperation::asynStartOperation() {
    // This is the same busy check as the base start: a running call is left alone and no timer is
    // made.
    if (fetchTTLOperation() || getOperation()) return false;
    stopGuarddog();
    auto* timer = new QTimer(this);
    timer->setInterval(kGuardIntervalMSecs);
    connect(timer, &QTimer::timeout, this, &UpdateDeviceTokenOperation::_startUpdate);
    updatePushTokenGuarddog_ = timer;
    timer->start();
    _startUpdate();
    return true;
}

void UpdateDeviceTokenOperation::stopGuarddog() {
    if (!updatePushTokenGuarddog_) return;
    updatePushTokenGuarddog_->stop();
    // deleteLater is used instead of delete because _startUpdate, the timer's own timeout slot,
    // calls this.
    updatePushTokenGuarddog_->deleteLater();
    updatePushTokenGuarddog_ = nullptr;
}

void UpdateDeviceTokenOperation::_startUpdate() {
    if (User::defaultUser()->toid().isEmpty()) return;  // not registered yet: the timer comes back
    stopGuarddog();
    startOperation();
}

std::unique_ptr<HTTPRequest> UpdateDeviceTokenOperation::genRequest() {
    const QString& pending = User::defaultUser()->newToken();
    const QString token = pending.isNull() || pending == QLatin1String(kInvalidToken) ? QString(QLatin1String("")) : pending;
    ParameterSet members;
    members[QStringLiteral("token")] = token;
    addMember(members, QStringLiteral("toid"), presentValue(User::defaultUser()->toid()));
    return genServiceRequest(QStringLiteral("Main.updatePushtoken"), members);
}

void UpdateDeviceTokenOperation::operationReturn(const std::optional<QByteArray>& data) {
    const RequestGenerator::Reply reply = RequestGenerator::decodePlainReply(data);
    // When the call is refused, only the common codes are handled: the account's token is not
    // replaced and nobody is told.
    if (reply.code != 0) {
        commonErrorCodeHandle(reply.code);
        return;
    }
    User* user = User::defaultUser();
    user->setToken(user->newToken());
}
