#include "service/RegistDeviceOperation.h"

#include "model/User.h"
#include "net/HTTPRequest.h"
#include "service/UpdatePubkeyOperation.h"

RegistDeviceOperation* RegistDeviceOperation::sharedOperation() {
    static RegistDeviceOperation* const instance = new RegistDeviceOperation;
    return instance;
}

std::unique_ptr<HTTPRequest> RegistDeviceOperation::genRequest() {
    return genServiceRequest(QStringLiteral("Main.regDevice"), {});
}

void RegistDeviceOperation::operationReturn(const std::optional<QByteArray>& data) {
    const RequestGenerator::Reply reply = RequestGenerator::decodePlainReply(data);
    if (reply.code != 0) {
        commonErrorCodeHandle(reply.code);
        operationFailed(std::nullopt);
        return;
    }
    const JsonValue body = reply.data();
    const QString toid = body["toid"].toText();
    if (toid.isEmpty()) {
        // A "success" without an express number is of no use; the account stays as it was.
        commonErrorCodeHandle(reply.code);
        operationFailed(std::nullopt);
        return;
    }
    User* user = User::defaultUser();
    user->setToid(toid);
    const QString tokey = body["tokey"].toText();
    user->setTokey(tokey.isEmpty() ? QString() : tokey);
    // The number exists now: the page may seal to this device from its first message on.
    UpdatePubkeyOperation::shareOperation()->publish();
    if (auto* delegate = delegate_.get()) delegate->registDeviceSucceed();
}

void RegistDeviceOperation::operationFailed(const OptionalError& error) {
    if (auto* delegate = delegate_.get()) delegate->registDeviceFailed(error);
}
