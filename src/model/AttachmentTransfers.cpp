#include "model/AttachmentTransfers.h"

#include "model/CancelledDownloadReaper.h"
#include "model/CompressImageOperation.h"
#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/VxMessage.h"
#include "net/HTTPRequest.h"
#include "platform/MainThread.h"

#include <QDateTime>
#include <QFile>
#include <QImageReader>
#include <QFileInfo>

#include <algorithm>

namespace {
QString lastPathComponent(const QString& path) { return QFileInfo(path).fileName(); }

int64_t nowMilliseconds() { return QDateTime::currentMSecsSinceEpoch(); }
}  // namespace

AttachmentTransfers::AttachmentTransfers(Enclosure& attachment) : attachment_(attachment) {}

AttachmentTransfers::~AttachmentTransfers() { stopAll(false); }

void AttachmentTransfers::stopAll(bool deleting) {
    stopDownload(thumbGetOperation_, deleting);
    stopDownload(enclosureGetOperation_, deleting);
    stopGenBigThumb();
}

void AttachmentTransfers::removePartialData() const {
    if (!enclosureGetPath_.isEmpty()) QFile::remove(enclosureGetPath_);
    if (!thumbGetPath_.isEmpty()) QFile::remove(thumbGetPath_);
}

std::unique_ptr<HTTPRequest> AttachmentTransfers::makeDownload(const QString& url, const QString& partialPath,
                                                               const QString& destination,
                                                               void (AttachmentTransfers::*done)(HTTPRequest*),
                                                               void (AttachmentTransfers::*failed)(HTTPRequest*)) {
    auto request = HTTPRequest::requestWithURL(QUrl(url));
    request->setTimeOutSeconds(Enclosure::kTransferTimeOutSeconds);
    request->setAllowResumeForFileDownloads(true);
    request->setTemporaryFileDownloadPath(partialPath);
    request->setDownloadDestinationPath(destination);
    request->setDelegate(this);
    request->setDidFinishSelector(done);
    request->setDidFailSelector(failed);
    return request;
}

bool AttachmentTransfers::stopDownload(std::unique_ptr<HTTPRequest>& slot, bool deleting) {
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

// --- Thumbnail download ------------------------------------------------------------------------

void AttachmentTransfers::startDownloadThumb() {
    PARCELO_CHECK_MAIN_THREAD();
    if (thumbGetOperation_) return;
    const VxMessage* message = attachment_.message();
    const int64_t msgID = message ? message->msgID() : 0;
    thumbGetPath_ = PathMgr::getTempFilePath(PathMgr::thumbTempName(msgID));
    thumbGetOperation_ = makeDownload(
        attachment_.thumburl(), thumbGetPath_,
        PathMgr::getThumbAbusolutePath(PathMgr::thumbFileName(msgID, nowMilliseconds(), attachment_.title())),
        &AttachmentTransfers::thumbGetDone, &AttachmentTransfers::thumbGetFailed);
    attachment_.setDownloadThumbFailed(false, false);
    thumbGetOperation_->startAsynchronous();
}

void AttachmentTransfers::thumbGetDone(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == thumbGetOperation_.get(), "operation == self.thumbGetOperation");
    if (!QImageReader(request->downloadDestinationPath()).canRead()) {
        // Whatever arrived, it is no picture: a failed thumbnail, tried again like any other.
        QFile::remove(request->downloadDestinationPath());
        return thumbGetFailed(request);
    }
    attachment_.setThumbLocalPath(lastPathComponent(request->downloadDestinationPath()));
    if (VxMessage* message = attachment_.message()) {
        // The list redraws by the update time: with its fraction, and always later than before, so a
        // thumbnail that arrives within the second of the message's update time still marks the row.
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        message->setLastUpdateTime(std::max(now, message->lastUpdateTime() + 0.001));
        message->enableRedraw();
    }
    attachment_.saveUpdate();
    stopDownloadThumb();
}

void AttachmentTransfers::thumbGetFailed(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == thumbGetOperation_.get(), "operation == self.thumbGetOperation");
    attachment_.setDownloadThumbFailed(true);
    stopDownloadThumb();
}

// --- File download -----------------------------------------------------------------------------

void AttachmentTransfers::startDownloadEnclosure() {
    PARCELO_CHECK_MAIN_THREAD();
    if (enclosureGetOperation_) return;
    const VxMessage* message = attachment_.message();
    const int64_t msgID = message ? message->msgID() : 0;
    enclosureGetPath_ = PathMgr::getTempFilePath(PathMgr::enclosureTempName(msgID));
    auto request = makeDownload(
        attachment_.url(), enclosureGetPath_,
        PathMgr::getEnclosureAbusolutePath(PathMgr::enclosureFileName(msgID, nowMilliseconds(), attachment_.title())),
        &AttachmentTransfers::enclosureGetDone, &AttachmentTransfers::enclosureGetFailed);
    // A file is not what it says it is when it ends shorter or longer than its stated size.
    request->setExpectedDownloadSize(attachment_.fileSize() > 0 ? attachment_.fileSize() : -1);
    if (attachment_.isImage()) {
        // Picture hosts refuse hot-linked downloads without a page of their own as referer.
        const QUrl url = request->url();
        request->addRequestHeader(QStringLiteral("referer"), QStringLiteral("%1://%2/").arg(url.scheme(), url.host()));
    }
    enclosureGetOperation_ = std::move(request);
    attachment_.setLastGetEnclosureError(std::nullopt, false);
    enclosureGetOperation_->startAsynchronous();
}

void AttachmentTransfers::setDownloadProgressDelegate(QObject* receiver) {
    PARCELO_CHECK_MAIN_THREAD();
    if (enclosureGetOperation_) enclosureGetOperation_->setDownloadProgressDelegate(receiver);
}

void AttachmentTransfers::enclosureGetDone(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == enclosureGetOperation_.get(), "operation == self.enclosureGetOperation");
    attachment_.setLocalPath(lastPathComponent(request->downloadDestinationPath()));
    attachment_.saveUpdate();
    if (attachment_.isImage()) {
        if (attachment_.isGif()) {
            // An animation is shown as it is.
            attachment_.setBigThumbLocalPath(attachment_.localPath());
            attachment_.saveUpdate();
        } else {
            startGenBigThumb();
        }
    }
    stopDownloadEnclosure();
}

void AttachmentTransfers::enclosureGetFailed(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == enclosureGetOperation_.get(), "operation == self.enclosureGetOperation");
    // The partial data stays: the next start resumes from it.
    attachment_.setLastGetEnclosureError(request->error());
    stopDownloadEnclosure();
}

// --- Screen-sized rendition --------------------------------------------------------------------

void AttachmentTransfers::startGenBigThumb() {
    PARCELO_CHECK_MAIN_THREAD();
    if (genBigThumbOperation_) return;
    const QString& localPath = attachment_.localPath();
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(PathMgr::getEnclosureAbusolutePath(localPath));
    job->setThumbSize(QSizeF(kBigThumbWidth, 0));
    job->setCompressionQuality(0);
    job->setCroppedToBounds(false);
    job->setResultPath(PathMgr::getEnclosureAbusolutePath(PathMgr::bigThumbFileName(localPath)));
    genBigThumbOperation_ = job;
    CompressImageOperation::queueBelowScreens(
        job, this, [this](std::shared_ptr<Operation> operation) { genBigThumbDone(std::move(operation)); });
}

bool AttachmentTransfers::stopGenBigThumb() { return CompressImageOperation::stopJob(genBigThumbOperation_); }

void AttachmentTransfers::genBigThumbDone(std::shared_ptr<Operation> operation) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(genBigThumbOperation_ != nullptr && operation.get() == genBigThumbOperation_.get(),
                  "self.genBigThumbOperation == operation");
    const CompressImageOperation& job = *genBigThumbOperation_;
    if (job.error()) {
        attachment_.setLastGetEnclosureError(job.error());
    } else {
        // A picture no wider than the screen is its own rendition.
        attachment_.setBigThumbLocalPath(job.genNewImage() ? lastPathComponent(job.resultPath())
                                                           : attachment_.localPath());
        attachment_.saveUpdate();
    }
    stopGenBigThumb();
}
