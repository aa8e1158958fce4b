/*
 * Implements the attachment record. It is filled from a service JSON dictionary and answers
 * derived facts from its stored title, type and local paths. Downloads and rendition work go to an
 * AttachmentTransfers created on first start, while upload steps go to the owning message's
 * pipeline. Transient state (failure flag, last error, release mark) lives outside the columns and
 * is cleared on insert and on load. prepareForDeletion stops jobs, removes local files and
 * detaches from the message.
 */
#include "model/Enclosure.h"

#include "platform/SealingKey.h"

#include "lib/json/JsonValue.h"
#include "model/CoredataMgr.h"
#include "model/PathMgr.h"
#include "model/PendingPictureTable.h"
#include "model/RecordColumns.h"
#include "model/VxMessage.h"
#include "net/HTTPRequest.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QImageReader>
#include <QStringList>

#include <algorithm>

namespace {
// Both a missing key and an empty value come back as a null QString, which later isNull tests such
// as shareUrl's treat as absent.
QString nonEmptyText(const JsonValue& dic, std::string_view key) {
    QString text = dic[key].toText();
    return text.isEmpty() ? QString() : text;
}
}  // namespace

Enclosure* Enclosure::insertEnclosureByJsonDic(const JsonValue& dic) {
    PARCELO_CHECK_MAIN_THREAD();
    Enclosure* enclosure = CoredataMgr::shareCoreDataMgr()->insertNewEnclosure();
    PARCELO_CHECK(enclosure != nullptr, "enclosure != nil");
    // fileurl is stored as given, without the null normalisation the other texts get.
    enclosure->setUrl(dic["fileurl"].toText());
    enclosure->setThumburl(nonEmptyText(dic, "filethumb"));
    enclosure->setShorturl(nonEmptyText(dic, "fileshorturl"));
    enclosure->setTitle(nonEmptyText(dic, "filename"));
    enclosure->setType(nonEmptyText(dic, "filetype"));
    JsonValue size = dic["filesize"];
    // A blank or missing filesize is stored as 0 rather than whatever toInt64 makes of it.
    enclosure->setFileSize(size.toText().isEmpty() ? 0 : size.toInt64());
    if (dic["sealed"].toText() == QLatin1String("1")) {
        // Sealed even without an envelope: such a file is never taken for a plain one.
        const QString envelope = dic["envelope"].toText();
        // A null envelope becomes an empty, non-null string, so the sealed mark is kept where a
        // null would read as no envelope.
        enclosure->setEnvelope(envelope.isNull() ? QString(QLatin1String("")) : envelope);
    }
    return enclosure;
}

Enclosure::Enclosure(int64_t objectID) : ManagedObject(Entity::Enclosure, objectID) {}

Enclosure::~Enclosure() {
    // Announces the release unless prepareForDeletion already did, then stops any running transfer
    // before transfers_ is destroyed with the record.
    if (!willRelease_) notifyWillRelease();
    stopAllJobs();
}

void Enclosure::notifyWillRelease() {
    // The flag makes the announcement one-shot: the WillChange/Changed pair is emitted at most
    // once between calls to clearTransientState.
    if (willRelease_) return;
    emit willReleaseWillChange();
    willRelease_ = true;
    emit willReleaseChanged();
}

void Enclosure::stopAllJobs(bool deleting) {
    if (transfers_) transfers_->stopAll(deleting);
}

void Enclosure::removeLocalCache() {
    PathMgr::removeEnclosure(localPath_);
    PathMgr::removeThumb(thumbLocalPath_);
    PathMgr::removeEnclosure(bigThumbLocalPath_);
    // Temporary files and copies are named by the message id, so without a message only the three
    // stored paths are removed.
    if (message_) {
        QFile::remove(PathMgr::getTempFilePath(PathMgr::enclosureTempName(message_->msgID())));
        QFile::remove(PathMgr::getTempFilePath(PathMgr::thumbTempName(message_->msgID())));
        // The copies made for the mail program and the office preview go with the file.
        PathMgr::removeCopies(message_->msgID());
    }
    // Partial downloads are cleaned only if a transfers object was ever created.
    if (transfers_) transfers_->removePartialData();
}

// --- Derived queries -------------------------------------------------------------------------

QString Enclosure::fileType() const {
    // Takes the text after the last dot: "report.tar.gz" gives "gz", and "README" gives an empty,
    // non-null string.
    const qsizetype dot = title_.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return QString(QLatin1String(""));
    return title_.mid(dot + 1);
}

QString Enclosure::fileName() const {
    // An empty or null title falls back to a translated placeholder, which is used for display
    // only; fileType still sees the empty title.
    return title_.isEmpty() ? tr("未命名") : title_;
}

bool Enclosure::isImage() const {
    // The MIME type is checked first; otherwise the extension decides, ignoring case. So
    // "Photo.JPG" with type "application/octet-stream" still counts as an image.
    if (type_.startsWith(QLatin1String("image/"))) return true;
    static const QStringList kImageTypes = {"jpg", "gif", "png", "bmp", "jpeg", "ico", "tif", "tiff"};
    return kImageTypes.contains(fileType().toLower());
}

// Only the title's extension is checked, so a record typed "image/gif" whose title lacks ".gif"
// answers false.
bool Enclosure::isGif() const { return fileType().toLower() == QLatin1String("gif"); }

bool Enclosure::isDownloadEnclosureFailed() const {
    // A cancelled request, recognised by HTTPRequest's domain and cancel code, is not a failure;
    // any other recorded error is.
    if (!lastGetEnclosureError_) return false;
    return !(lastGetEnclosureError_->domain == HTTPRequest::errorDomain() &&
             lastGetEnclosureError_->code == HTTPRequest::RequestCancelledErrorType);
}

// shorturl_ is null when the service sent none (see nonEmptyText), and the full url is shared
// then.
QString Enclosure::shareUrl() const { return shorturl_.isNull() ? url_ : shorturl_; }

QString Enclosure::absuloteThumbPath() const { return PathMgr::getThumbAbusolutePath(thumbLocalPath_); }

QString Enclosure::absuloteLocalPath() const { return PathMgr::getEnclosureAbusolutePath(localPath_); }

QImage Enclosure::getBigThumbImage() const {
    // A null path means no rendition exists; an unreadable file also gives a null QImage from
    // read().
    if (bigThumbLocalPath_.isNull()) return QImage();
    QImageReader reader(PathMgr::getEnclosureAbusolutePath(bigThumbLocalPath_));
    // Applies the orientation recorded in the image file, so the rendition comes out upright.
    reader.setAutoTransform(true);
    return reader.read();
}

// --- Downloads and the rendition ----------------------------------------------------------------

AttachmentTransfers& Enclosure::transfers() {
    // Only the start methods create the transfers object; the stop methods and the progress setter
    // test transfers_ and never create it.
    if (!transfers_) transfers_ = std::make_unique<AttachmentTransfers>(*this);
    return *transfers_;
}

void Enclosure::startDownloadThumb() { transfers().startDownloadThumb(); }
bool Enclosure::stopDownloadThumb() { return transfers_ && transfers_->stopDownloadThumb(); }
void Enclosure::startDownloadEnclosure() { transfers().startDownloadEnclosure(); }
bool Enclosure::stopDownloadEnclosure() { return transfers_ && transfers_->stopDownloadEnclosure(); }

void Enclosure::setDownloadEnclosureProgressDelegate(QObject* receiver) {
    PARCELO_CHECK_MAIN_THREAD();
    // With no transfers object the receiver is dropped, so it must be set after a download has
    // started.
    if (transfers_) transfers_->setDownloadProgressDelegate(receiver);
}

void Enclosure::startGenBigThumb() { transfers().startGenBigThumb(); }
bool Enclosure::stopGenBigThumb() { return transfers_ && transfers_->stopGenBigThumb(); }

// --- Phone-made photo ---------------------------------------------------------------------------

void Enclosure::saveEnclosure(const OrientedImage& picture, const QString& key) { PendingPictureTable::save(picture, key); }

std::optional<OrientedImage> Enclosure::fetchEnclosure(const QString& key) { return PendingPictureTable::fetch(key); }

// The stop and query methods below go through this lookup, while the start methods call
// message_->uploadPipeline(). Without a message, all of them do nothing or answer false or
// nullptr.
PhotoUploadPipeline* Enclosure::uploadPipeline() const { return message_ ? message_->uploadPipelineIfAny() : nullptr; }

void Enclosure::startGenOriginalImage() {
    if (message_) message_->uploadPipeline().startGenOriginalImage();
}
void Enclosure::startGenThumbImage() {
    if (message_) message_->uploadPipeline().startGenThumbImage();
}
void Enclosure::startUploadEnclosure() {
    if (message_) message_->uploadPipeline().startUploadEnclosure();
}
bool Enclosure::stopGenOriginalImage() { return uploadPipeline() && uploadPipeline()->stopGenOriginalImage(); }
bool Enclosure::stopGenThumbImage() { return uploadPipeline() && uploadPipeline()->stopGenThumbImage(); }
bool Enclosure::stopUploadEnclosure() { return uploadPipeline() && uploadPipeline()->stopUploadEnclosure(); }
bool Enclosure::isGeneratingOriginalImage() const {
    return uploadPipeline() && uploadPipeline()->isGeneratingOriginalImage();
}
bool Enclosure::isGeneratingThumbImage() const { return uploadPipeline() && uploadPipeline()->isGeneratingThumbImage(); }
FormDataRequest* Enclosure::uploadEnclosureOperation() const {
    return uploadPipeline() ? uploadPipeline()->uploadEnclosureOperation() : nullptr;
}

void Enclosure::setUploadEnclosureProgressDelegate(QObject* receiver) {
    PARCELO_CHECK_MAIN_THREAD();
    // Held here rather than on the request: it hears the running upload and every later one.
    uploadProgressDelegate_ = receiver;
}

void Enclosure::setUploadProgress(float progress) {
    uploadProgress_ = progress;
    emit uploadProgressChanged(progress);
    // The receiver is called only if its meta-object lists setProgress(float). The call is direct,
    // so it runs at once on the caller's thread, while the signal above reaches every listener.
    if (QObject* receiver = uploadProgressDelegate_.data()) {
        if (receiver->metaObject()->indexOfMethod("setProgress(float)") >= 0)
            QMetaObject::invokeMethod(receiver, "setProgress", Qt::DirectConnection, Q_ARG(float, progress));
    }
}

void Enclosure::prepareForDeletion() {
    // The announcement also stops the message's upload steps on this attachment.
    notifyWillRelease();
    // Jobs are stopped before the files are removed, and deleting is passed as true to tell this
    // stop apart from the destructor's.
    stopAllJobs(true);
    removeLocalCache();
    // The message stays without an attachment unless it is going away itself.
    if (message_ && !message_->isDeleted()) message_->forgetEnclosure(this);
}

void Enclosure::awakeFromInsert() { clearTransientState(); }

void Enclosure::awakeFromFetch() {
    clearTransientState();
    checkLocalFiles();
}

// These members are not among the columns, so they are reset by hand on insert and on load;
// resetting willRelease_ lets a reloaded record announce its release again.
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
    // The reference column holds the message's row key, or 0 for none; message_ is only the
    // in-memory pointer.
    setAttribute(messageRowID_, message ? message->objectID() : int64_t{0});
}

void Enclosure::setDownloadThumbFailed(bool value, bool announce) {
    // Without announce, the flag changes with no signal pair around it.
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
    // The change signal follows only when setAttribute answers true, as with setLocalPath below.
    if (setAttribute(bigThumbLocalPath_, value)) emit bigThumbLocalPathChanged();
}
void Enclosure::setTitle(const QString& value) { setAttribute(title_, value); }
void Enclosure::setType(const QString& value) { setAttribute(type_, value); }
void Enclosure::setShorturl(const QString& value) { setAttribute(shorturl_, value); }
void Enclosure::setLocalPath(const QString& value) {
    if (setAttribute(localPath_, value)) emit localPathChanged();
}
void Enclosure::setFileSize(int64_t value) { setAttribute(fileSize_, value); }
void Enclosure::setEnvelope(const QString& value) { setAttribute(envelope_, value); }

std::optional<SealEnvelope> Enclosure::openedEnvelope(Error* error) const {
    const SealKeyPair* key = SealingKey::pair();
    // Without a key pair on this device, the error carries SealingKey::problem() and nothing is
    // opened. error must point somewhere, since it is written through unchecked.
    if (!key) {
        *error = Error{kSealingErrorDomain, 1,
                       QStringLiteral("this device has no sealing key to open the file with: %1").arg(SealingKey::problem())};
        return std::nullopt;
    }
    const QByteArray sealed = envelope_.toLatin1();
    return SealEnvelope::open(std::string_view(sealed.constData(), static_cast<size_t>(sealed.size())), *key, error);
}

bool Enclosure::openEnvelope() {
    Error error;
    const auto opened = openedEnvelope(&error);
    // On failure the error is dropped, and the stored title, type and size stay as they were.
    if (!opened) return false;
    // The sender's own name for the file; the file layout makes it safe where it becomes a path.
    setTitle(opened->name.left(255));
    // Name and type are cut to 255 characters; the size is taken as the envelope states it.
    setType(opened->type.left(255));
    setFileSize(opened->size);
    return true;
}
void Enclosure::setFilehash(const QString& value) { setAttribute(filehash_, value); }

// Lists every stored column in the table's order. A member not visited here is neither written nor
// read, and each name must match the table.
void Enclosure::columns(RecordColumns& visit) {
    // A reference rather than a column: the message is stored by its row key, not as text.
    visit.reference("message", messageRowID_);
    visit.column("url", url_);
    visit.column("thumburl", thumburl_);
    visit.column("thumbLocalPath", thumbLocalPath_);
    visit.column("bigThumbLocalPath", bigThumbLocalPath_);
    visit.column("title", title_);
    visit.column("type", type_);
    visit.column("shorturl", shorturl_);
    visit.column("localPath", localPath_);
    visit.column("fileSize", fileSize_);
    visit.column("filehash", filehash_);
    visit.column("envelope", envelope_);
}
