/*
 * Creates and manages message records. insertMsgByJsonDic turns a fetched service entry into a
 * stored message and opens sealed content with the device key. createOneMsgByImage saves a chosen
 * picture and builds a phone-made message in MsgStateNew with an image attachment. Each message
 * creates its PhotoUploadPipeline on first use; prepareForDeletion stops it, and the destructor
 * destroys it. The message and its enclosure point at each other, and setEnclosure keeps both
 * pointers in step.
 */
#include "model/VxMessage.h"

#include "lib/json/JsonValue.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/PendingPictureTable.h"
#include "model/RecordColumns.h"
#include "model/User.h"
#include "lib/seal/SealBase64.h"
#include "platform/MainThread.h"
#include "platform/SealingKey.h"
#include "protocol/HtmlEntityDecoder.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>

namespace {
// The member's text when it is non-empty, else the absent value.
QString nonEmptyText(const JsonValue& dic, std::string_view key) {
    // An empty member becomes a null QString, so it is stored as absent rather than as an empty
    // string.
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
    // Only the exact text "1" marks a sealed message; any other value is handled as plain text.
    const bool sealed = dic["sealed"].toText() == QLatin1String("1");
    if (sealed) {
        // Opened now, once: the device is the end the seal is for, and keeps the text.
        message->setSealed(SealedOpened);
        if (!content.isEmpty()) {
            const SealKeyPair* key = SealingKey::pair();
            // The content is entity-decoded first, and its Latin-1 bytes are the base64 text.
            const QByteArray cipher = HtmlEntityDecoder::decode(content).toLatin1();
            const auto bytes = SealBase64::decode(std::string_view(cipher.constData(), static_cast<size_t>(cipher.size())));
            // A missing key or bad base64 gives nullopt, the same result as a failed open.
            const auto plain = key && bytes ? key->open(*bytes) : std::nullopt;
            if (plain) {
                message->setContent(QString::fromUtf8(*plain));
            } else {
                message->setSealed(SealedUnopenable);
                message->setContent(unopenableText());
            }
        }
    } else if (!content.isEmpty()) {
        message->setContent(HtmlEntityDecoder::decode(content));
    }
    message->setTitle(nonEmptyText(dic, "title"));
    message->setMsgID(dic["msgid"].toInt64());
    message->setSignature(nonEmptyText(dic, "signature"));
    // createtime is read as an integer and converted, while updatetime is read directly as a
    // double.
    message->setCreateTime(static_cast<double>(dic["createtime"].toInt64()));
    message->setLastUpdateTime(dic["updatetime"].toDouble());
    message->setToid(toid);
    // An enclosure is made only when fileurl is non-empty.
    if (!dic["fileurl"].toText().isEmpty()) {
        Enclosure* enclosure = Enclosure::insertEnclosureByJsonDic(dic);
        message->setEnclosure(enclosure);
        // A sealed message can end up unopenable because of its enclosure's envelope, even when
        // its text opened.
        if (sealed && !enclosure->openEnvelope()) message->setSealed(SealedUnopenable);
    }
    return message;
}

VxMessage::VxMessage(int64_t objectID) : ManagedObject(Entity::Message, objectID) {}

VxMessage::~VxMessage() {
    // Stops every step before the message stops being one.
    uploadPipeline_.reset();
}

QString VxMessage::uploadMsgTitle() { return QStringLiteral("上传助手"); }

int64_t VxMessage::nextPhoneMadeMsgID() {
    // Worked example: with the floor F and the current time t, two messages made in the same
    // millisecond get F+t and then F+t+1, because the second sees the first at the top of the
    // list.
    int64_t id = kPhoneMadeMsgIDFloor + QDateTime::currentMSecsSinceEpoch();
    // The list is ordered by id, highest first: its first row holds the highest id in use.
    FetchedResultsController* messages = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    if (messages->numberOfObjects() > 0) {
        const VxMessage* first = messages->objectAtIndex(0);
        if (first && isPhoneMadeMsgID(first->msgID()) && first->msgID() >= id) id = first->msgID() + 1;
    }
    // The result never exceeds kPhoneMadeMsgID.
    return std::min(id, kPhoneMadeMsgID);
}

QString VxMessage::photoNameForNow() { return PathMgr::photoFileName(QDateTime::currentDateTime()); }

VxMessage* VxMessage::createOneMsgByImage(const OrientedImage& picture, const QString& name) {
    PARCELO_CHECK_MAIN_THREAD();
    // Two photos chosen within one second would share a name, and the second would replace the
    // first in the table and on disk.
    const QString fileName = PendingPictureTable::uniqueName(name);
    // The picture file is written before any record refers to it.
    Enclosure::saveEnclosure(picture, fileName);

    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    VxMessage* message = store->insertNewMessage();
    message->setTitle(uploadMsgTitle());
    // MsgStateNew makes the pipeline's start() begin from its first step.
    message->setCurrentState(MsgStateNew);
    message->setMsgID(nextPhoneMadeMsgID());
    message->setCreateTime(now);
    message->setLastUpdateTime(now);
    message->setToid(User::defaultUser()->toid());

    Enclosure* enclosure = store->insertNewEnclosure();
    enclosure->setLocalPath(fileName);
    enclosure->setTitle(fileName);
    enclosure->setType(QStringLiteral("image/jpeg"));
    // url and thumburl are set to empty strings, not null ones.
    enclosure->setUrl(QString(QLatin1String("")));
    enclosure->setThumburl(QString(QLatin1String("")));
    message->setEnclosure(enclosure);
    // The new message and its enclosure are saved now, not on a later deferred save.
    message->saveUpdate();
    return message;
}

PhotoUploadPipeline& VxMessage::uploadPipeline() {
    // Created on first use, one per message, and owned by the message.
    if (!uploadPipeline_) uploadPipeline_ = std::make_unique<PhotoUploadPipeline>(*this);
    return *uploadPipeline_;
}

void VxMessage::startUpload() { uploadPipeline().start(); }

void VxMessage::startCommitUpload() { uploadPipeline().startCommitUpload(); }

void VxMessage::stopCommitUpload() {
    // Stopping does not create a pipeline when none exists.
    if (uploadPipeline_) uploadPipeline_->stopCommitUpload();
}

void VxMessage::deleteMySelf() {
    if (CoredataMgr* store = managedObjectContext()) store->deleteObject(this);
}

void VxMessage::deleteLocalMsg() {
    // The store is fetched before the delete and saved after it, so the deletion is written at
    // once.
    CoredataMgr* store = managedObjectContext();
    deleteMySelf();
    if (store) store->save();
}

void VxMessage::asynSaveUpdate() {
    if (CoredataMgr* store = managedObjectContext()) store->save();
}

QString VxMessage::shareContent() const {
    QString text;
    // A null content is left out. The enclosure's shorturl is preferred over its url.
    if (!content_.isNull()) text += content_ + "\n";
    if (enclosure_) {
        if (!enclosure_->shorturl().isNull())
            text += tr("附件地址:%1").arg(enclosure_->shorturl());
        else if (!enclosure_->url().isNull())
            text += tr("附件地址:%1").arg(enclosure_->url());
    }
    return text;
}

void VxMessage::setTitle(const QString& value) { setAttribute(title_, value); }
void VxMessage::setContent(const QString& value) { setAttribute(content_, value); }
void VxMessage::setMsgID(int64_t value) { setAttribute(msgID_, value); }
void VxMessage::setLastUpdateTime(double value) { setAttribute(lastUpdateTime_, value); }
void VxMessage::setCreateTime(double value) { setAttribute(createTime_, value); }
void VxMessage::setToid(const QString& value) { setAttribute(toid_, value); }
void VxMessage::setSignature(const QString& value) { setAttribute(signature_, value); }
void VxMessage::setCurrentState(int32_t value) { setAttribute(currentState_, value); }
void VxMessage::setSealed(int32_t value) { setAttribute(sealed_, value); }

QString VxMessage::unopenableText() { return QCoreApplication::translate("VxMessage", "无法打开的加密消息"); }

void VxMessage::setEnclosure(Enclosure* value) {
    // Setting the same enclosure again is a no-op, which keeps its back pointer untouched.
    if (enclosure_ == value) return;
    // The old enclosure stops pointing at this message.
    if (enclosure_) enclosure_->setMessage(nullptr);
    if (value) {
        // An enclosure taken from another message is dropped from that message first, so two
        // messages never hold the same enclosure.
        if (VxMessage* previous = value->message(); previous && previous != this) previous->forgetEnclosure(value);
        value->setMessage(this);
    }
    enclosure_ = value;
}

void VxMessage::forgetEnclosure(const Enclosure* value) {
    if (enclosure_ == value) enclosure_ = nullptr;
}

void VxMessage::prepareForDeletion() {
    // The message and its attachment go away: no step may write a file or call back after this.
    if (uploadPipeline_) {
        uploadPipeline_->stopAttachmentSteps();
        uploadPipeline_->stopCommitUpload();
    }
    // The enclosure is deleted along with the message, unless it is already deleted.
    if (enclosure_ && !enclosure_->isDeleted()) {
        if (CoredataMgr* store = managedObjectContext()) store->deleteObject(enclosure_);
    }
}

// The order here fixes the message table's column positions for the store's statements.
void VxMessage::columns(RecordColumns& visit) {
    visit.column("title", title_);
    visit.column("content", content_);
    visit.column("msgID", msgID_);
    visit.column("lastUpdateTime", lastUpdateTime_);
    visit.column("createTime", createTime_);
    visit.column("toid", toid_);
    visit.column("signature", signature_);
    visit.column("currentState", currentState_);
    visit.column("sealed", sealed_);
}
