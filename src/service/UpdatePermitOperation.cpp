/*
 * Builds the set-or-clear request for the send password and applies the answer to the account. A
 * non-empty permitCode_ sends needpermit 1 with the enciphered password; otherwise it sends
 * needpermit 0 with an empty permitcode. On a zero reply code the account stores the password,
 * also as the last one when setting, and saves before the delegate hears of success. A non-zero
 * code becomes a server-domain error.
 */
#include "service/UpdatePermitOperation.h"

#include "model/User.h"
#include "net/HTTPRequest.h"
#include "protocol/ErrorCode.h"

UpdatePermitOperation* UpdatePermitOperation::shareOperation() {
    static UpdatePermitOperation* const instance = new UpdatePermitOperation;
    return instance;
}

QString UpdatePermitOperation::des_base64OfNSString(const QString& text) { return RequestGenerator::genEncryptedField(text); }

std::unique_ptr<HTTPRequest> UpdatePermitOperation::genRequest() {
    ParameterSet members;
    addMember(members, QStringLiteral("toid"), presentValue(User::defaultUser()->toid()));
    if (settingPassword()) {
        members[QStringLiteral("needpermit")] = QStringLiteral("1");
        members[QStringLiteral("permitcode")] = des_base64OfNSString(*permitCode_);
    } else {
        members[QStringLiteral("needpermit")] = QStringLiteral("0");
        members[QStringLiteral("permitcode")] = QString(QLatin1String(""));
    }
    return genServiceRequest(QStringLiteral("Main.updatePermit"), members);
}

void UpdatePermitOperation::operationReturn(const std::optional<QByteArray>& data) {
    const RequestGenerator::Reply reply = RequestGenerator::decodePlainReply(data);
    if (reply.code != 0) {
        const Error error{kServerErrorDomain, reply.code, QString()};
        // Common handling runs before the delegate is told, so a 1001 has already marked the time
        // stale if the delegate retries.
        commonErrorCodeHandle(reply.code);
        operationFailed(error);
        return;
    }
    User* user = User::defaultUser();
    if (settingPassword()) {
        user->setPermitcode(*permitCode_);
        user->setLastpermitcode(*permitCode_);
    } else {
        user->setPermitcode(QString());
    }
    user->saveUpdate();
    if (auto* delegate = delegate_.get()) delegate->updatePermitSucceed();
}

void UpdatePermitOperation::operationFailed(const OptionalError& error) {
    if (auto* delegate = delegate_.get()) delegate->updatePermitFailed(error);
}
