/*
 * Builds the "Main.updateTokey" request from the account's number and the pending express number,
 * then turns the reply into an account update or a delegate callback. The caller must set tokey
 * before the operation runs, and genRequest checks that it did. A nonzero reply code first goes
 * through the shared error-code handling. It then takes the same operationFailed path a transport
 * error takes, so the delegate hears every failure through updateToKeyFailed.
 */
#include "service/UpdateToKeyOperation.h"

#include "lib/core/Check.h"
#include "model/User.h"
#include "net/HTTPRequest.h"
#include "protocol/ErrorCode.h"

UpdateToKeyOperation* UpdateToKeyOperation::shareOperation() {
    // Created on first use and never deleted, so the returned pointer stays valid for the rest of
    // the process.
    static UpdateToKeyOperation* const instance = new UpdateToKeyOperation;
    return instance;
}

std::unique_ptr<HTTPRequest> UpdateToKeyOperation::genRequest() {
    PARCELO_CHECK(tokey_.has_value(), "_tokey != nil");
    ParameterSet members;
    addMember(members, QStringLiteral("toid"), presentValue(User::defaultUser()->toid()));
    addMember(members, QStringLiteral("tokey"), tokey_);
    return genServiceRequest(QStringLiteral("Main.updateTokey"), members);
}

void UpdateToKeyOperation::operationReturn(const std::optional<QByteArray>& data) {
    const RequestGenerator::Reply reply = RequestGenerator::decodePlainReply(data);
    if (reply.code != 0) {
        const Error error{kServerErrorDomain, reply.code, QString()};
        commonErrorCodeHandle(reply.code);
        operationFailed(error);
        return;
    }
    User* user = User::defaultUser();
    // The new number is stored only after a zero reply code, and saved at once.
    user->setTokey(tokey_.value_or(QString()));
    user->saveUpdate();
    if (auto* delegate = delegate_.get()) delegate->updateToKeySucceed();
}

void UpdateToKeyOperation::operationFailed(const OptionalError& error) {
    if (auto* delegate = delegate_.get()) delegate->updateToKeyFailed(error);
}
