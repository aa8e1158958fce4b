/*
 * Drives one attachment's three background jobs: the thumbnail download, the file download and the
 * screen-sized rendition of a downloaded picture. Each job has its own member, and the start
 * methods return early while that member is set. Each callback first checks that it was called for
 * that member, and each ends by stopping its job. A sealed attachment downloads to a ".sealed"
 * file beside the partial data. It is decrypted into the place chosen at start, which is kept in
 * thumbPlace_ or enclosurePlace_ for the callback.
 */
#include "model/AttachmentTransfers.h"

#include "model/CancelledDownloadReaper.h"
#include "model/CompressImageOperation.h"
#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/VxMessage.h"
#include "lib/seal/SealedFileDecryptor.h"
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

// Destruction stops everything without the deleting path, so requests are cancelled here rather
// than handed to the reaper.
AttachmentTransfers::~AttachmentTransfers() { stopAll(false); }

void AttachmentTransfers::stopAll(bool deleting) {
    stopDownload(thumbGetOperation_, deleting);
    stopDownload(enclosureGetOperation_, deleting);
    stopGenBigThumb();
}

void AttachmentTransfers::removePartialData() const {
    // Both partial downloads are removed, each with any ".sealed" file beside it. A path stays
    // empty until its download has started once.
    for (const QString& partial : {enclosureGetPath_, thumbGetPath_}) {
        if (partial.isEmpty()) continue;
        QFile::remove(partial);
        QFile::remove(partial + QStringLiteral(".sealed"));
    }
}

std::unique_ptr<HTTPRequest> AttachmentTransfers::makeDownload(const QString& url, const QString& partialPath,
                                                               const QString& destination,
                                                               void (AttachmentTransfers::*done)(HTTPRequest*),
                                                               void (AttachmentTransfers::*failed)(HTTPRequest*)) {
    // Resuming is allowed, with the caller's partial path as the temporary file, so a later start
    // can continue where a failed one stopped.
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
    // When deleting, the request loses its delegate and is handed to CancelledDownloadReaper.
    // Otherwise it is cancelled with its delegates cleared. Either way no callback reaches this
    // object afterwards. Returns whether a request was there.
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
    // Without a message, the file names are built from message id 0.
    const int64_t msgID = message ? message->msgID() : 0;
    thumbGetPath_ = PathMgr::getTempFilePath(PathMgr::thumbTempName(msgID));
    const QString place =
        PathMgr::getThumbAbusolutePath(PathMgr::thumbFileName(msgID, nowMilliseconds(), attachment_.title()));
    // A sealed thumbnail arrives encrypted beside the partial data and is opened into its place.
    thumbGetOperation_ = makeDownload(attachment_.thumburl(), thumbGetPath_,
                                      attachment_.isSealed() ? thumbGetPath_ + QStringLiteral(".sealed") : place,
                                      &AttachmentTransfers::thumbGetDone, &AttachmentTransfers::thumbGetFailed);
    // thumbPlace_ is set for both kinds of download, but only the sealed branch of thumbGetDone
    // reads it. For a plain download the destination path already is the place.
    thumbPlace_ = place;
    attachment_.setDownloadThumbFailed(false, false);
    thumbGetOperation_->startAsynchronous();
}

void AttachmentTransfers::thumbGetDone(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == thumbGetOperation_.get(), "operation == self.thumbGetOperation");
    QString place = request->downloadDestinationPath();
    if (attachment_.isSealed()) {
        // The request's destination was the encrypted ".sealed" file. An envelope that does not
        // open counts the same as a decryption that fails.
        const QString encrypted = place;
        place = thumbPlace_;
        Error error;
        const auto envelope = attachment_.openedEnvelope(&error);
        const OptionalError failed =
            envelope ? SealedFileDecryptor::decryptThumbnail(encrypted, place, *envelope) : OptionalError(error);
        // The encrypted copy is deleted whether or not it opened, so a failed thumbnail is
        // downloaded afresh next time.
        QFile::remove(encrypted);
        if (failed) return thumbGetFailed(request);
    }
    if (!QImageReader(place).canRead()) {
        // Whatever arrived, it is no picture: a failed thumbnail, tried again like any other.
        QFile::remove(place);
        return thumbGetFailed(request);
    }
    attachment_.setThumbLocalPath(lastPathComponent(place));
    if (VxMessage* message = attachment_.message()) {
        // The list redraws by the update time: with its fraction, and always later than before, so a
        // thumbnail that arrives within the second of the message's update time still marks the row.
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // Example: an update time of 1000.5 with a clock reading of 1000.2 gives 1000.501.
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
    const QString place =
        PathMgr::getEnclosureAbusolutePath(PathMgr::enclosureFileName(msgID, nowMilliseconds(), attachment_.title()));
    // A stated size of zero or below is passed on as -1. A sealed file instead expects its
    // encrypted size, which counts a tag on every piece.
    int64_t expected = attachment_.fileSize() > 0 ? attachment_.fileSize() : -1;
    enclosurePlace_ = place;
    // The envelope from an earlier start is dropped, so enclosureGetDone decrypts only when this
    // start is for a sealed file.
    sealedEnvelope_.reset();
    if (attachment_.isSealed()) {
        // A sealed file that this device cannot open is not worth a byte of the download.
        Error error;
        sealedEnvelope_ = attachment_.openedEnvelope(&error);
        if (!sealedEnvelope_) {
            attachment_.setLastGetEnclosureError(error);
            return;
        }
        expected = sealedEnvelope_->encryptedSize();
    }
    // A sealed file arrives encrypted beside the partial data, resumable like any other, and is
    // opened into its place once whole.
    auto request = makeDownload(attachment_.url(), enclosureGetPath_,
                                sealedEnvelope_ ? enclosureGetPath_ + QStringLiteral(".sealed") : place,
                                &AttachmentTransfers::enclosureGetDone, &AttachmentTransfers::enclosureGetFailed);
    // A file is not what it says it is when it ends shorter or longer than its stated size.
    request->setExpectedDownloadSize(expected);
    if (attachment_.isImage()) {
        // Picture hosts refuse hot-linked downloads without a page of their own as referer.
        const QUrl url = request->url();
        // The referer is the download's scheme and host followed by a slash, with no path.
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
    QString place = request->downloadDestinationPath();
    if (sealedEnvelope_) {
        const QString encrypted = place;
        // The ciphertext went to the ".sealed" path. The decrypted file goes to enclosurePlace_,
        // which was chosen when the download started.
        place = enclosurePlace_;
        const OptionalError failed = SealedFileDecryptor::decryptFile(encrypted, place, *sealedEnvelope_);
        // Whole or not: an encrypted file that did not open would not open the next time either.
        QFile::remove(encrypted);
        if (failed) {
            // The decryption failure becomes the attachment's last error, and localPath is not
            // updated.
            attachment_.setLastGetEnclosureError(failed);
            stopDownloadEnclosure();
            return;
        }
    }
    // Only the file's name is stored. startGenBigThumb rebuilds the full path through PathMgr.
    attachment_.setLocalPath(lastPathComponent(place));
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
    // The rendition reads the downloaded file and writes into the same enclosure directory, under
    // the name that bigThumbFileName derives from the local path.
    job->setPath(PathMgr::getEnclosureAbusolutePath(localPath));
    job->setThumbSize(QSizeF(kBigThumbWidth, 0));
    job->setCompressionQuality(0);
    job->setCroppedToBounds(false);
    job->setResultPath(PathMgr::getEnclosureAbusolutePath(PathMgr::bigThumbFileName(localPath)));
    genBigThumbOperation_ = job;
    // genBigThumbOperation_ is set before the job is queued, so the check in genBigThumbDone finds
    // it when the callback arrives.
    CompressImageOperation::queueBelowScreens(
        job, this, [this](std::shared_ptr<Operation> operation) { genBigThumbDone(std::move(operation)); });
}

bool AttachmentTransfers::stopGenBigThumb() { return CompressImageOperation::stopJob(genBigThumbOperation_); }

void AttachmentTransfers::genBigThumbDone(std::shared_ptr<Operation> operation) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(genBigThumbOperation_ != nullptr && operation.get() == genBigThumbOperation_.get(),
                  "self.genBigThumbOperation == operation");
    const CompressImageOperation& job = *genBigThumbOperation_;
    // A failed rendition is recorded as the attachment's download error, while the downloaded file
    // stays where it is.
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
