#include "model/Enclosure.h"

#include "lib/json/JsonReader.h"
#include "lib/json/JsonValue.h"
#include "model/CancelledDownloadReaper.h"
#include "model/CompressImageOperation.h"
#include "model/CoredataMgr.h"
#include "model/PathMgr.h"
#include "model/PendingPictureTable.h"
#include "model/ProgressRelay.h"
#include "model/RecordColumns.h"
#include "model/VxMessage.h"
#include "net/FormDataRequest.h"
#include "net/HTTPRequest.h"
#include "net/NetworkManager.h"
#include "platform/AppConfig.h"
#include "platform/MainThread.h"
#include "protocol/UploadReply.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringList>

#include <algorithm>

namespace {
QString nonEmptyText(const JsonValue& dic, std::string_view key) {
    QString text = dic[key].toText();
    return text.isEmpty() ? QString() : text;
}

QString lastPathComponent(const QString& path) { return QFileInfo(path).fileName(); }

int64_t nowMilliseconds() { return QDateTime::currentMSecsSinceEpoch(); }

// Image work runs below the screens: low queue priority, low thread priority.
void queueImageJob(const std::shared_ptr<CompressImageOperation>& job, Enclosure* target,
                   void (Enclosure::*action)(std::shared_ptr<Operation>)) {
    job->setThreadPriority(0.2);
    job->setQueuePriority(Operation::QueuePriority::Low);
    NetworkManager::sharedManager()->addCPUOperation(job, target, action);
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

Enclosure::Enclosure(int64_t objectID) : ManagedObject(Entity::Enclosure, objectID) {}

Enclosure::~Enclosure() {
    if (!willRelease_) notifyWillRelease();
    stopAllJobs();
}

QString Enclosure::genThumbFailedText() {
    return QStringLiteral("生成上传任务失败，您的磁盘空间可能已满，请清除些磁盘空间后重试!");
}

void Enclosure::notifyWillRelease() {
    if (willRelease_) return;
    emit willReleaseWillChange();
    willRelease_ = true;
    emit willReleaseChanged();
}

void Enclosure::stopAllJobs(bool deleting) {
    stopGenThumbImage();
    stopGenOriginalImage();
    stopUploadEnclosure();
    stopDownload(thumbGetOperation_, deleting);
    stopDownload(enclosureGetOperation_, deleting);
    stopGenBigThumb();
}

void Enclosure::removeLocalCache() {
    PathMgr::removeEnclosure(localPath_);
    PathMgr::removeThumb(thumbLocalPath_);
    PathMgr::removeEnclosure(bigThumbLocalPath_);
    if (message_) {
        QFile::remove(PathMgr::getTempFilePath(PathMgr::enclosureTempName(message_->msgID())));
        QFile::remove(PathMgr::getTempFilePath(PathMgr::thumbTempName(message_->msgID())));
    }
    // The partial data of the last transfers, should the message id have changed since.
    if (!enclosureGetPath_.isEmpty()) QFile::remove(enclosureGetPath_);
    if (!thumbGetPath_.isEmpty()) QFile::remove(thumbGetPath_);
}

// --- Derived queries -------------------------------------------------------------------------

QString Enclosure::fileType() const {
    const qsizetype dot = title_.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return QString(QLatin1String(""));
    return title_.mid(dot + 1);
}

QString Enclosure::fileName() const { return title_.isEmpty() ? QStringLiteral("未命名") : title_; }

bool Enclosure::isImage() const {
    if (type_.startsWith(QLatin1String("image/"))) return true;
    static const QStringList kImageTypes = {"jpg", "gif", "png", "bmp", "jpeg", "ico", "tif", "tiff"};
    return kImageTypes.contains(fileType().toLower());
}

bool Enclosure::isGif() const { return fileType().toLower() == QLatin1String("gif"); }

bool Enclosure::isDownloadEnclosureFailed() const {
    if (!lastGetEnclosureError_) return false;
    return !(lastGetEnclosureError_->domain == HTTPRequest::errorDomain() &&
             lastGetEnclosureError_->code == HTTPRequest::RequestCancelledErrorType);
}

QString Enclosure::shareUrl() const { return shorturl_.isNull() ? url_ : shorturl_; }

QString Enclosure::absuloteThumbPath() const { return PathMgr::getThumbAbusolutePath(thumbLocalPath_); }

QString Enclosure::absuloteLocalPath() const { return PathMgr::getEnclosureAbusolutePath(localPath_); }

QImage Enclosure::getBigThumbImage() const {
    if (bigThumbLocalPath_.isNull()) return QImage();
    QImageReader reader(PathMgr::getEnclosureAbusolutePath(bigThumbLocalPath_));
    reader.setAutoTransform(true);
    return reader.read();
}

// --- Thumbnail download ------------------------------------------------------------------------

void Enclosure::startDownloadThumb() {
    PARCELO_CHECK_MAIN_THREAD();
    if (thumbGetOperation_) return;
    const int64_t msgID = message_ ? message_->msgID() : 0;
    thumbGetPath_ = PathMgr::getTempFilePath(PathMgr::thumbTempName(msgID));
    auto request = HTTPRequest::requestWithURL(QUrl(thumburl_));
    request->setTimeOutSeconds(kTransferTimeOutSeconds);
    request->setAllowResumeForFileDownloads(true);
    request->setTemporaryFileDownloadPath(thumbGetPath_);
    request->setDownloadDestinationPath(
        PathMgr::getThumbAbusolutePath(PathMgr::thumbFileName(msgID, nowMilliseconds(), title_)));
    request->setDelegate(this);
    request->setDidFinishSelector(&Enclosure::thumbGetDone);
    request->setDidFailSelector(&Enclosure::thumbGetFailed);
    thumbGetOperation_ = std::move(request);
    setDownloadThumbFailed(false, false);
    thumbGetOperation_->startAsynchronous();
}

bool Enclosure::stopDownloadThumb() { return stopDownload(thumbGetOperation_, false); }

void Enclosure::thumbGetDone(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == thumbGetOperation_.get(), "operation == self.thumbGetOperation");
    if (!QImageReader(request->downloadDestinationPath()).canRead()) {
        // Whatever arrived, it is no picture: a failed thumbnail, tried again like any other.
        QFile::remove(request->downloadDestinationPath());
        return thumbGetFailed(request);
    }
    setThumbLocalPath(lastPathComponent(request->downloadDestinationPath()));
    if (message_) {
        // With its fraction, and always later than before: a thumbnail that arrives within the
        // second of the message's update time must still mark the row as changed.
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        message_->setLastUpdateTime(std::max(now, message_->lastUpdateTime() + 0.001));
        message_->enableRedraw();
    }
    saveUpdate();
    stopDownloadThumb();
}

void Enclosure::thumbGetFailed(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == thumbGetOperation_.get(), "operation == self.thumbGetOperation");
    setDownloadThumbFailed(true);
    stopDownloadThumb();
}

// --- Attachment download -----------------------------------------------------------------------

void Enclosure::startDownloadEnclosure() {
    PARCELO_CHECK_MAIN_THREAD();
    if (enclosureGetOperation_) return;
    const int64_t msgID = message_ ? message_->msgID() : 0;
    enclosureGetPath_ = PathMgr::getTempFilePath(PathMgr::enclosureTempName(msgID));
    const QUrl url(url_);
    auto request = HTTPRequest::requestWithURL(url);
    if (isImage()) {
        // Picture hosts refuse hot-linked downloads without a page of their own as referer.
        request->addRequestHeader(QStringLiteral("referer"), QStringLiteral("%1://%2/").arg(url.scheme(), url.host()));
    }
    request->setTimeOutSeconds(kTransferTimeOutSeconds);
    request->setAllowResumeForFileDownloads(true);
    request->setExpectedDownloadSize(fileSize_ > 0 ? fileSize_ : -1);  // a file is not what it says it is
    request->setTemporaryFileDownloadPath(enclosureGetPath_);
    request->setDownloadDestinationPath(
        PathMgr::getEnclosureAbusolutePath(PathMgr::enclosureFileName(msgID, nowMilliseconds(), title_)));
    request->setDelegate(this);
    request->setDidFinishSelector(&Enclosure::enclosureGetDone);
    request->setDidFailSelector(&Enclosure::enclosureGetFailed);
    enclosureGetOperation_ = std::move(request);
    setLastGetEnclosureError(std::nullopt, false);
    enclosureGetOperation_->startAsynchronous();
}

bool Enclosure::stopDownloadEnclosure() { return stopDownload(enclosureGetOperation_, false); }

void Enclosure::setDownloadEnclosureProgressDelegate(QObject* receiver) {
    PARCELO_CHECK_MAIN_THREAD();
    if (enclosureGetOperation_) enclosureGetOperation_->setDownloadProgressDelegate(receiver);
}

void Enclosure::enclosureGetDone(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == enclosureGetOperation_.get(), "operation == self.enclosureGetOperation");
    setLocalPath(lastPathComponent(request->downloadDestinationPath()));
    saveUpdate();
    if (isImage()) {
        if (isGif()) {
            // An animation is shown as it is.
            setBigThumbLocalPath(localPath_);
            saveUpdate();
        } else {
            startGenBigThumb();
        }
    }
    stopDownloadEnclosure();
}

void Enclosure::enclosureGetFailed(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == enclosureGetOperation_.get(), "operation == self.enclosureGetOperation");
    // The partial data stays: the next start resumes from it.
    setLastGetEnclosureError(request->error());
    stopDownloadEnclosure();
}

bool Enclosure::stopDownload(std::unique_ptr<HTTPRequest>& slot, bool deleting) {
    if (!slot) return false;
    std::unique_ptr<HTTPRequest> request = std::move(slot);
    if (deleting) {
        request->setDelegate(nullptr);
        CancelledDownloadReaper::reap(std::move(request));
    } else {
        request->clearDelegatesAndCancel();
    }
    return true;
}

// --- Screen-sized rendition --------------------------------------------------------------------

void Enclosure::startGenBigThumb() {
    PARCELO_CHECK_MAIN_THREAD();
    if (genBigThumbOperation_) return;
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(PathMgr::getEnclosureAbusolutePath(localPath_));
    job->setThumbSize(QSizeF(kBigThumbWidth, 0));
    job->setCompressionQuality(0);
    job->setCroppedToBounds(false);
    job->setResultPath(PathMgr::getEnclosureAbusolutePath(PathMgr::bigThumbFileName(localPath_)));
    genBigThumbOperation_ = job;
    queueImageJob(job, this, &Enclosure::genBigThumbDone);
}

bool Enclosure::stopGenBigThumb() { return stopCPUJob(genBigThumbOperation_); }

void Enclosure::genBigThumbDone(std::shared_ptr<Operation> operation) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(genBigThumbOperation_ != nullptr && operation.get() == genBigThumbOperation_.get(),
                  "self.genBigThumbOperation == operation");
    const CompressImageOperation& job = *genBigThumbOperation_;
    if (job.error()) {
        setLastGetEnclosureError(job.error());
    } else {
        setBigThumbLocalPath(job.genNewImage() ? lastPathComponent(job.resultPath()) : localPath_);
        saveUpdate();
    }
    stopGenBigThumb();
}

bool Enclosure::stopCPUJob(std::shared_ptr<CompressImageOperation>& slot) {
    if (!slot) return false;
    std::shared_ptr<CompressImageOperation> job = std::move(slot);
    NetworkManager::sharedManager()->cancelOperation(job);
    return true;
}

// --- Phone-made photo ---------------------------------------------------------------------------

void Enclosure::saveEnclosure(const OrientedImage& picture, const QString& key) { PendingPictureTable::save(picture, key); }

std::optional<OrientedImage> Enclosure::fetchEnclosure(const QString& key) { return PendingPictureTable::fetch(key); }

void Enclosure::setMessageState(int32_t state, bool save) {
    if (!message_) return;
    message_->setCurrentState(state);
    message_->enableRedraw();
    if (save) message_->saveUpdate();
}

void Enclosure::originalFileMiss() { setMessageState(MsgStateOriginalMissing); }

void Enclosure::startGenOriginalImage() {
    PARCELO_CHECK_MAIN_THREAD();
    if (genOriginalImageOperation_) return;
    std::optional<OrientedImage> picture = localPath_.isNull() ? std::nullopt : fetchEnclosure(localPath_);
    if (!picture) {
        originalFileMiss();
        return;
    }
    auto job = std::make_shared<CompressImageOperation>();
    job->setImage(*picture);
    job->setCompressionQuality(kOriginalImageQuality);
    job->setResultPath(PathMgr::getEnclosureAbusolutePath(localPath_));
    genOriginalImageOperation_ = job;
    queueImageJob(job, this, &Enclosure::doneGenOriginalImage);
    setMessageState(MsgStateGenOriginal);
}

bool Enclosure::stopGenOriginalImage() { return stopCPUJob(genOriginalImageOperation_); }

void Enclosure::doneGenOriginalImage(std::shared_ptr<Operation> operation) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(genOriginalImageOperation_ != nullptr && operation.get() == genOriginalImageOperation_.get(),
                  "self.genOriginalImageOperation == operation");
    std::shared_ptr<CompressImageOperation> job = std::move(genOriginalImageOperation_);
    if (job->error()) {
        setMessageState(MsgStateGenOriginalFailed);
        return;
    }
    setFileSize(static_cast<int64_t>(job->fileSize()));
    startGenThumbImage();
}

void Enclosure::startGenThumbImage() {
    PARCELO_CHECK_MAIN_THREAD();
    if (genThumbImageOperation_) return;
    if (localPath_.isNull()) {
        originalFileMiss();
        return;
    }
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(PathMgr::getEnclosureAbusolutePath(localPath_));
    job->setThumbSize(QSizeF(kUploadThumbWidth, kUploadThumbHeight));
    job->setCroppedToBounds(true);
    job->setResultPath(PathMgr::getThumbAbusolutePath(PathMgr::uploadThumbFileName(fileName())));
    genThumbImageOperation_ = job;
    queueImageJob(job, this, &Enclosure::doneGenThumbImage);
    setMessageState(MsgStateGenThumb);
}

bool Enclosure::stopGenThumbImage() { return stopCPUJob(genThumbImageOperation_); }

void Enclosure::doneGenThumbImage(std::shared_ptr<Operation> operation) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(genThumbImageOperation_ != nullptr && operation.get() == genThumbImageOperation_.get(),
                  "self.genThumbImageOperation == operation");
    std::shared_ptr<CompressImageOperation> job = std::move(genThumbImageOperation_);
    if (job->error()) {
        if (message_) message_->setContent(genThumbFailedText());
        setMessageState(MsgStateGenThumbFailed);
        return;
    }
    setThumbLocalPath(lastPathComponent(job->resultPath()));
    if (message_) {
        message_->enableRedraw();
        message_->saveUpdate();
    }
    startUploadEnclosure();
}

void Enclosure::startUploadEnclosure() {
    PARCELO_CHECK_MAIN_THREAD();
    if (uploadEnclosureOperation_) return;
    if (localPath_.isNull()) {
        originalFileMiss();
        return;
    }
    auto request = FormDataRequest::requestWithURL(QUrl(QStringLiteral("http://%1/msg/upload").arg(AppConfig::uploadHost())));
    request->setPostValue(fileName(), QStringLiteral("Filename"));
    request->setPostValue(QStringLiteral("1"), QStringLiteral("mobile"));
    request->setFile(PathMgr::getEnclosureAbusolutePath(localPath_), fileName(), QStringLiteral("image/jpeg"),
                     QStringLiteral("attach"));
    request->setTimeOutSeconds(kTransferTimeOutSeconds);
    request->setDelegate(this);
    request->setDidFinishSelector(&Enclosure::uploadEnclosureDone);
    request->setDidFailSelector(&Enclosure::uploadEnclosureFailed);
    if (!uploadProgressRelay_) {
        uploadProgressRelay_ = new ProgressRelay([this](float progress) { setUploadProgress(progress); }, this);
    }
    request->setUploadProgressDelegate(uploadProgressRelay_);
    uploadEnclosureOperation_ = std::move(request);
    uploadEnclosureOperation_->startAsynchronous();

    if (message_) {
        message_->enableRedraw();
        if (message_->currentState() != MsgStateUploadFile) {
            message_->setCurrentState(MsgStateUploadFile);
            message_->saveUpdate();
        }
    }
}

bool Enclosure::stopUploadEnclosure() {
    if (!uploadEnclosureOperation_) return false;
    std::unique_ptr<FormDataRequest> request = std::move(uploadEnclosureOperation_);
    request->clearDelegatesAndCancel();
    return true;
}

void Enclosure::setUploadEnclosureProgressDelegate(QObject* receiver) {
    PARCELO_CHECK_MAIN_THREAD();
    // The running request keeps reporting to our relay, which passes every value on.
    uploadProgressDelegate_ = receiver;
}

void Enclosure::setUploadProgress(float progress) {
    uploadProgress_ = progress;
    emit uploadProgressChanged(progress);
    if (QObject* receiver = uploadProgressDelegate_.data()) {
        if (receiver->metaObject()->indexOfMethod("setProgress(float)") >= 0)
            QMetaObject::invokeMethod(receiver, "setProgress", Qt::DirectConnection, Q_ARG(float, progress));
    }
}

void Enclosure::uploadEnclosureDone(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == uploadEnclosureOperation_.get(), "operation == self.uploadEnclosureOperation");
    const std::optional<UploadReply> reply = UploadReply::decode(request->responseData());
    if (!reply) {
        uploadEnclosureFailed(request);
        return;
    }
    setFilehash(reply->filehash);
    setUrl(reply->fileurl);
    if (message_) {
        // Saved at once: after a restart the photo resumes at the commit, not at a second upload.
        message_->setCurrentState(MsgStateCommit);
        message_->enableRedraw();
        message_->saveUpdate();
    }
    // Forget the request before the commit starts: nothing of it is needed any more.
    std::unique_ptr<FormDataRequest> finished = std::move(uploadEnclosureOperation_);
    finished->clearDelegatesAndCancel();
    if (message_) message_->startCommitUpload();
}

void Enclosure::uploadEnclosureFailed(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == uploadEnclosureOperation_.get(), "operation == self.uploadEnclosureOperation");
    setUploadProgress(0);
    setMessageState(MsgStateUploadFileFailed);
    stopUploadEnclosure();
}

void Enclosure::prepareForDeletion() {
    notifyWillRelease();
    stopAllJobs(true);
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

void Enclosure::columns(RecordColumns& visit) {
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
}
