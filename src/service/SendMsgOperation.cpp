/*
 * Commits a message to the service. It assembles the send members from the account and the
 * message's enclosure and sends them without an rtick; on reply code 0 it writes the service's id,
 * time and file addresses into the message before telling the delegate. A refused reply goes
 * through the common code handling and reports a failure with no error, and a permit mismatch also
 * starts a refresh of the account's info.
 */
#include "service/SendMsgOperation.h"

#include "model/Enclosure.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "net/HTTPRequest.h"
#include "protocol/Tools.h"
#include "service/UpdateUserInfoOperation.h"

namespace {
// Present only when non-empty: the service sends "" for an address it does not have.
QString nonEmptyText(const JsonValue& data, std::string_view key) {
    // An empty reply text becomes a null QString, so an address the service lacks stays null
    // rather than empty.
    QString text = data[key].toText();
    return text.isEmpty() ? QString() : text;
}
}  // namespace

ParameterSet SendMsgOperation::sendMsgMembers() const {
    ParameterSet members;
    User* user = User::defaultUser();
    const QString toid = user->toid();
    members[QStringLiteral("toid")] = toid;
    members[QStringLiteral("fromid")] = toid;
    // The password itself never travels, only its digest; none set means an empty value.
    const QString permit = user->permitcode();
    // An empty permit sends an empty value rather than the digest of the empty text, which would
    // be a fixed 32-digit string.
    members[QStringLiteral("permitcode")] = permit.isEmpty() ? QString(QLatin1String("")) : Tools::MD5Encode(permit);
    members[QStringLiteral("isupload")] = QStringLiteral("1");
    Enclosure* enclosure = msg_ ? msg_->enclosure() : nullptr;
    members[QStringLiteral("hasattach")] = enclosure ? QStringLiteral("1") : QStringLiteral("0");
    if (enclosure) {
        // A null hash or type is turned into an explicit empty text.
        members[QStringLiteral("filehash")] = enclosure->filehash().isNull() ? QString(QLatin1String("")) : enclosure->filehash();
        members[QStringLiteral("fileurl")] = RequestGenerator::genEncryptedField(enclosure->url());
        members[QStringLiteral("filename")] = RequestGenerator::genEncryptedField(enclosure->fileName());
        members[QStringLiteral("filetype")] = enclosure->type().isNull() ? QString(QLatin1String("")) : enclosure->type();
        members[QStringLiteral("filesize")] = QString::number(enclosure->fileSize());
    }
    members[QStringLiteral("content")] = QString(QLatin1String(""));
    members[QStringLiteral("flag")] = QStringLiteral("1");
    return members;
}

std::unique_ptr<HTTPRequest> SendMsgOperation::genRequest() {
    if (!msg_) return nullptr;
    // The commit is the one call that carries no rtick.
    return genServiceRequest(QStringLiteral("Main.sendMsg"), sendMsgMembers(), false);
}

void SendMsgOperation::storeMsg(const JsonValue& data) {
    if (!msg_) return;
    msg_->setMsgID(data["msgid"].toInt64());
    msg_->setCreateTime(data["createtime"].toDouble());
    // The message takes the account's current toid, the same value sent as toid and fromid.
    msg_->setToid(User::defaultUser()->toid());
    if (Enclosure* enclosure = msg_->enclosure()) {
        enclosure->setUrl(data["fileurl"].toText());
        enclosure->setShorturl(nonEmptyText(data, "fileshorturl"));
        enclosure->setThumburl(nonEmptyText(data, "filethumb"));
    }
}

void SendMsgOperation::operationReturn(const std::optional<QByteArray>& data) {
    const RequestGenerator::Reply reply = RequestGenerator::decodePlainReply(data);
    if (reply.code != 0) {
        // The password the service holds may have changed elsewhere: fetch it, so that the retry
        // sends the current one.
        if (reply.code == kPermitMismatchCode) UpdateUserInfoOperation::sharedOperation()->asynStartOperation();
        commonErrorCodeHandle(reply.code);
        if (SendMsgOperationDelegate* delegate = sendMsgDelegate_.get()) delegate->sendMsgFailed(std::nullopt);
        return;
    }
    // The message is updated before the delegate hears of success, so the delegate already sees
    // the service's id and addresses.
    storeMsg(reply.data());
    if (SendMsgOperationDelegate* delegate = sendMsgDelegate_.get()) delegate->sendMsgSucceed();
}

void SendMsgOperation::operationFailed(const OptionalError& error) {
    if (SendMsgOperationDelegate* delegate = sendMsgDelegate_.get()) delegate->sendMsgFailed(error);
}
