/*
 * Fetches the device record ("Main.getDevice") for the account's number and copies its permitcode
 * and tokey into the account record in memory. A nonzero reply code is passed to the shared
 * error-code handling and otherwise dropped, so the record keeps its old values.
 */
#include "service/UpdateUserInfoOperation.h"

#include "lib/core/Check.h"
#include "model/User.h"
#include "net/HTTPRequest.h"

UpdateUserInfoOperation* UpdateUserInfoOperation::sharedOperation() {
    static UpdateUserInfoOperation* const instance = new UpdateUserInfoOperation;
    return instance;
}

std::unique_ptr<HTTPRequest> UpdateUserInfoOperation::genRequest() {
    const QString& toid = User::defaultUser()->toid();
    // The account must already have a number; before registration there is nothing to ask about.
    PARCELO_CHECK(!toid.isNull(), "toid != nil");
    ParameterSet members;
    members[QStringLiteral("toid")] = toid;
    return genServiceRequest(QStringLiteral("Main.getDevice"), members);
}

void UpdateUserInfoOperation::operationReturn(const std::optional<QByteArray>& data) {
    const RequestGenerator::Reply reply = RequestGenerator::decodePlainReply(data);
    if (reply.code != 0) {
        commonErrorCodeHandle(reply.code);
        return;
    }
    const JsonValue body = reply.data();
    User* user = User::defaultUser();
    const QString permitcode = body["permitcode"].toText();
    // An empty text is stored as a null QString, not an empty one, so the record holds the same
    // value for "none" whichever way the service sends it.
    user->setPermitcode(permitcode.isEmpty() ? QString() : permitcode);
    const QString tokey = body["tokey"].toText();
    user->setTokey(tokey.isEmpty() ? QString() : tokey);
}
