#include "model/Enclosure.h"

#include "lib/json/JsonValue.h"
#include "model/CoredataMgr.h"
#include "model/PathMgr.h"
#include "model/SqlStatement.h"
#include "model/VxMessage.h"
#include "platform/MainThread.h"

#include <QFile>

namespace {
QString nonEmptyText(const JsonValue& dic, std::string_view key) {
    QString text = dic[key].toText();
    return text.isEmpty() ? QString() : text;
}
}  // namespace

Enclosure* Enclosure::insertEnclosureByJsonDic(const JsonValue& dic) {
    PARCELO_CHECK_MAIN_THREAD();
    Enclosure* enclosure = CoredataMgr::shareCoreDataMgr()->insertNewEnclosure();
    PARCELO_CHECK(enclosure != nullptr, "enclosure != nil");
    enclosure->setUrl(dic["fileurl"].toText());
    enclosure->setThumburl(nonEmptyText(dic, "filethumb"));
    enclosure->setShorturl(nonEmptyText(dic, "fileshorturl"));
    enclosure->setTitle(nonEmptyText(dic, "filename"));
    enclosure->setType(nonEmptyText(dic, "filetype"));
    JsonValue size = dic["filesize"];
    enclosure->setFileSize(size.toText().isEmpty() ? 0 : size.toInt64());
    return enclosure;
}

Enclosure::~Enclosure() {
    if (!willRelease_) notifyWillRelease();
    stopAllJobs();
}

void Enclosure::notifyWillRelease() {
    if (willRelease_) return;
    emit willReleaseWillChange();
    willRelease_ = true;
    emit willReleaseChanged();
}

void Enclosure::stopAllJobs() {
    // Nothing runs on an attachment yet.
}

void Enclosure::removeLocalCache() {
    PathMgr::removeEnclosure(localPath_);
    PathMgr::removeThumb(thumbLocalPath_);
    PathMgr::removeEnclosure(bigThumbLocalPath_);
    int64_t msgID = message_ ? message_->msgID() : 0;
    if (message_) {
        QFile::remove(PathMgr::getTempFilePath(PathMgr::enclosureTempName(msgID)));
        QFile::remove(PathMgr::getTempFilePath(PathMgr::thumbTempName(msgID)));
    }
}

void Enclosure::saveUpdate() {
    if (CoredataMgr* store = managedObjectContext()) store->save();
}

void Enclosure::prepareForDeletion() {
    notifyWillRelease();
    stopAllJobs();
    removeLocalCache();
    // The message stays without an attachment unless it is going away itself.
    if (message_ && !message_->isDeleted() && message_->enclosure_ == this) message_->enclosure_ = nullptr;
}

void Enclosure::awakeFromInsert() { clearTransientState(); }

void Enclosure::awakeFromFetch() {
    clearTransientState();
    checkLocalFiles();
}

void Enclosure::clearTransientState() {
    downloadThumbFailed_ = false;
    lastGetEnclosureError_.reset();
    willRelease_ = false;
}

void Enclosure::checkLocalFiles() {
    // A file removed behind our back counts as not downloaded again. The row itself is not
    // marked changed: the check repeats on every load until the next write of the row.
    if (!localPath_.isNull() && !PathMgr::enclosureExist(localPath_)) localPath_ = QString();
    if (!bigThumbLocalPath_.isNull() && !PathMgr::enclosureExist(bigThumbLocalPath_)) bigThumbLocalPath_ = QString();
    if (!thumbLocalPath_.isNull() && !PathMgr::thumbExist(thumbLocalPath_)) thumbLocalPath_ = QString();
}

void Enclosure::setMessage(VxMessage* message) {
    message_ = message;
    setAttribute(messageRowID_, message ? message->objectID() : int64_t{0});
}

void Enclosure::setDownloadThumbFailed(bool value, bool announce) {
    if (announce) emit downloadThumbFailedWillChange();
    downloadThumbFailed_ = value;
    if (announce) emit downloadThumbFailedChanged();
}

void Enclosure::setLastGetEnclosureError(const OptionalError& value, bool announce) {
    if (announce) emit lastGetEnclosureErrorWillChange();
    lastGetEnclosureError_ = value;
    if (announce) emit lastGetEnclosureErrorChanged();
}

void Enclosure::setUrl(const QString& value) { setAttribute(url_, value); }
void Enclosure::setThumburl(const QString& value) { setAttribute(thumburl_, value); }
void Enclosure::setThumbLocalPath(const QString& value) { setAttribute(thumbLocalPath_, value); }
void Enclosure::setBigThumbLocalPath(const QString& value) {
    if (setAttribute(bigThumbLocalPath_, value)) emit bigThumbLocalPathChanged();
}
void Enclosure::setTitle(const QString& value) { setAttribute(title_, value); }
void Enclosure::setType(const QString& value) { setAttribute(type_, value); }
void Enclosure::setShorturl(const QString& value) { setAttribute(shorturl_, value); }
void Enclosure::setLocalPath(const QString& value) {
    if (setAttribute(localPath_, value)) emit localPathChanged();
}
void Enclosure::setFileSize(int64_t value) { setAttribute(fileSize_, value); }
void Enclosure::setFilehash(const QString& value) { setAttribute(filehash_, value); }

void Enclosure::bindColumns(SqlStatement& s, int i) const {
    if (messageRowID_ != 0)
        s.bind(i, messageRowID_);
    else
        s.bindNull(i);
    s.bind(i + 1, url_);
    s.bind(i + 2, thumburl_);
    s.bind(i + 3, thumbLocalPath_);
    s.bind(i + 4, bigThumbLocalPath_);
    s.bind(i + 5, title_);
    s.bind(i + 6, type_);
    s.bind(i + 7, shorturl_);
    s.bind(i + 8, localPath_);
    s.bind(i + 9, fileSize_);
    s.bind(i + 10, filehash_);
}

void Enclosure::readColumns(SqlStatement& s, int c) {
    messageRowID_ = s.isNull(c) ? 0 : s.int64(c);
    url_ = s.text(c + 1);
    thumburl_ = s.text(c + 2);
    thumbLocalPath_ = s.text(c + 3);
    bigThumbLocalPath_ = s.text(c + 4);
    title_ = s.text(c + 5);
    type_ = s.text(c + 6);
    shorturl_ = s.text(c + 7);
    localPath_ = s.text(c + 8);
    fileSize_ = s.int64(c + 9);
    filehash_ = s.text(c + 10);
}
