#include "model/VxMessage.h"

#include "lib/json/JsonValue.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/HtmlEntityDecoder.h"
#include "model/SqlStatement.h"
#include "model/User.h"
#include "platform/MainThread.h"

namespace {
// The member's text when it is non-empty, else the absent value.
QString nonEmptyText(const JsonValue& dic, std::string_view key) {
    QString text = dic[key].toText();
    return text.isEmpty() ? QString() : text;
}
}  // namespace

VxMessage* VxMessage::insertMsgByJsonDic(const JsonValue& dic) {
    PARCELO_CHECK_MAIN_THREAD();
    // No lookup of an existing row: the fetch only asks for ids above lastmsgid.
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    QString toid = User::defaultUser()->toid();
    VxMessage* message = store->insertNewMessage();

    QString content = dic["content"].toText();
    if (!content.isEmpty()) message->setContent(HtmlEntityDecoder::decode(content));
    message->setTitle(nonEmptyText(dic, "title"));
    message->setMsgID(dic["msgid"].toInt64());
    message->setSignature(nonEmptyText(dic, "signature"));
    message->setCreateTime(static_cast<double>(dic["createtime"].toInt64()));
    message->setLastUpdateTime(static_cast<double>(dic["updatetime"].toInt64()));
    message->setToid(toid);
    if (!dic["fileurl"].toText().isEmpty()) message->setEnclosure(Enclosure::insertEnclosureByJsonDic(dic));
    return message;
}

void VxMessage::deleteMySelf() {
    if (CoredataMgr* store = managedObjectContext()) store->deleteObject(this);
}

void VxMessage::deleteLocalMsg() {
    CoredataMgr* store = managedObjectContext();
    deleteMySelf();
    if (store) store->save();
}

bool VxMessage::saveUpdate() {
    if (CoredataMgr* store = managedObjectContext()) store->saveSoon();
    return true;
}

void VxMessage::asynSaveUpdate() {
    if (CoredataMgr* store = managedObjectContext()) store->save();
}

QString VxMessage::shareContent() const {
    QString text;
    if (!content_.isNull()) text += content_ + "\n";
    if (enclosure_) {
        if (!enclosure_->shorturl().isNull())
            text += QStringLiteral("附件地址:%1").arg(enclosure_->shorturl());
        else if (!enclosure_->url().isNull())
            text += QStringLiteral("附件地址:%1").arg(enclosure_->url());
    }
    return text;
}

bool VxMessage::uploadFailed() const {
    switch (currentState_) {
    case MsgStateCommitFailed:
    case MsgStateUploadFileFailed:
    case MsgStateGenThumbFailed:
    case MsgStateOriginalMissing:
    case MsgStateGenOriginalFailed:
        return true;
    default:
        return false;
    }
}

void VxMessage::setTitle(const QString& value) { setAttribute(title_, value); }
void VxMessage::setContent(const QString& value) { setAttribute(content_, value); }
void VxMessage::setMsgID(int64_t value) { setAttribute(msgID_, value); }
void VxMessage::setLastUpdateTime(double value) { setAttribute(lastUpdateTime_, value); }
void VxMessage::setCreateTime(double value) { setAttribute(createTime_, value); }
void VxMessage::setToid(const QString& value) { setAttribute(toid_, value); }
void VxMessage::setSignature(const QString& value) { setAttribute(signature_, value); }
void VxMessage::setCurrentState(int32_t value) { setAttribute(currentState_, value); }

void VxMessage::setEnclosure(Enclosure* value) {
    if (enclosure_ == value) return;
    if (enclosure_) enclosure_->setMessage(nullptr);
    if (value) {
        if (value->message_ && value->message_ != this) value->message_->enclosure_ = nullptr;
        value->setMessage(this);
    }
    enclosure_ = value;
}

void VxMessage::prepareForDeletion() {
    // The photo upload stops its commit request here before the row goes.
    if (enclosure_ && !enclosure_->isDeleted()) {
        if (CoredataMgr* store = managedObjectContext()) store->deleteObject(enclosure_);
    }
}

void VxMessage::bindColumns(SqlStatement& s, int i) const {
    s.bind(i, title_);
    s.bind(i + 1, content_);
    s.bind(i + 2, msgID_);
    s.bind(i + 3, lastUpdateTime_);
    s.bind(i + 4, createTime_);
    s.bind(i + 5, toid_);
    s.bind(i + 6, signature_);
    s.bind(i + 7, static_cast<int64_t>(currentState_));
}

void VxMessage::readColumns(SqlStatement& s, int c) {
    title_ = s.text(c);
    content_ = s.text(c + 1);
    msgID_ = s.int64(c + 2);
    lastUpdateTime_ = s.real(c + 3);
    createTime_ = s.real(c + 4);
    toid_ = s.text(c + 5);
    signature_ = s.text(c + 6);
    currentState_ = static_cast<int32_t>(s.int64(c + 7));
}
