/*
 * Drives one photo message through four stages: re-encoding the chosen picture into the attachment
 * directory, making an upload thumbnail, posting the file to the upload host and committing it as
 * a message. Each stage saves its state on the message, so start() resumes at the stage of the
 * last saved state. Each stage keeps its running job in its own member, which its start checks so
 * the stage does not run twice. The file stages clear that member on completion before starting
 * the next stage, and the commit is released through a posted call. attachment() follows the
 * message's current enclosure and stops the file stages when it signals willReleaseChanged.
 */
#include "model/PhotoUploadPipeline.h"

#include "model/CompressImageOperation.h"
#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/PendingPictureTable.h"
#include "model/ProgressRelay.h"
#include "model/VxMessage.h"
#include "net/FormDataRequest.h"
#include "net/HTTPRequest.h"
#include "platform/AppConfig.h"
#include "platform/MainThread.h"
#include "protocol/UploadReply.h"

#include <QFileInfo>

QString PhotoUploadPipeline::genThumbFailedText() {
    return tr("生成上传任务失败，您的磁盘空间可能已满，请清除些磁盘空间后重试!");
}

QString PhotoUploadPipeline::uploadSucceededText() {
    return tr("照片上传成功！您可以通过电脑访问:\n%1\n点击右上角的\"手机上传照片\"查看")
        .arg(AppConfig::webAddress());
}

// MsgStateOriginalMissing counts as failed, yet start() has no case for it, so such a message is
// not resumed.
bool PhotoUploadPipeline::isFailed(int32_t state) {
    switch (state) {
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

PhotoUploadPipeline::PhotoUploadPipeline(VxMessage& message) : message_(message) {}

PhotoUploadPipeline::~PhotoUploadPipeline() {
    // Neither the message nor the attachment is touched here: both may be half gone already.
    stopAttachmentSteps();
    stopCommitUpload();
}

void PhotoUploadPipeline::start() {
    PARCELO_CHECK_MAIN_THREAD();
    // Each stage's running and failed states both restart that stage, e.g. a message saved in
    // MsgStateUploadFileFailed uploads again; every other state does nothing.
    switch (message_.currentState()) {
    case MsgStateNew:
    case MsgStateGenOriginal:
    case MsgStateGenOriginalFailed:
        startGenOriginalImage();
        break;
    case MsgStateGenThumb:
    case MsgStateGenThumbFailed:
        startGenThumbImage();
        break;
    case MsgStateUploadFile:
    case MsgStateUploadFileFailed:
        startUploadEnclosure();
        break;
    case MsgStateCommit:
    case MsgStateCommitFailed:
        startCommitUpload();
        break;
    default:
        break;
    }
}

Enclosure* PhotoUploadPipeline::attachment() {
    Enclosure* current = message_.enclosure();
    // The enclosure is looked up again at every stage, so a replaced one is picked up and the old
    // one's release no longer stops these steps.
    if (current != watched_) {
        if (watched_) disconnect(watched_, nullptr, this, nullptr);
        watched_ = current;
        // An attachment that goes away takes its running steps with it: none of them may write
        // its files afterwards or call back into it.
        if (current) connect(current, &Enclosure::willReleaseChanged, this, &PhotoUploadPipeline::stopAttachmentSteps);
    }
    return current;
}

void PhotoUploadPipeline::setState(int32_t state) {
    // Every stage change is saved, so the state that start() resumes from is the last one set
    // here.
    message_.setCurrentState(state);
    message_.enableRedraw();
    message_.saveUpdate();
}

void PhotoUploadPipeline::stopAttachmentSteps() {
    // The commit is left running: it works on the message, not on the attachment's files.
    stopGenThumbImage();
    stopGenOriginalImage();
    stopUploadEnclosure();
}

// --- Re-encoding -------------------------------------------------------------------------------

void PhotoUploadPipeline::startGenOriginalImage() {
    PARCELO_CHECK_MAIN_THREAD();
    if (genOriginalImageOperation_) return;
    Enclosure* enclosure = attachment();
    if (!enclosure) return;
    const QString& localPath = enclosure->localPath();
    // fetch takes the picture out of the table, so only the first call finds it; any later call
    // ends in originalFileMiss.
    std::optional<OrientedImage> picture = localPath.isNull() ? std::nullopt : PendingPictureTable::fetch(localPath);
    if (!picture) {
        originalFileMiss();
        return;
    }
    auto job = std::make_shared<CompressImageOperation>();
    job->setImage(*picture);
    job->setCompressionQuality(kOriginalImageQuality);
    // The re-encoded file is written under the stored name in the attachment directory, where the
    // thumbnail and upload stages read it.
    job->setResultPath(PathMgr::getEnclosureAbusolutePath(localPath));
    genOriginalImageOperation_ = job;
    CompressImageOperation::queueBelowScreens(
        job, this, [this](std::shared_ptr<Operation> operation) { doneGenOriginalImage(std::move(operation)); });
    setState(MsgStateGenOriginal);
}

bool PhotoUploadPipeline::stopGenOriginalImage() { return CompressImageOperation::stopJob(genOriginalImageOperation_); }

void PhotoUploadPipeline::doneGenOriginalImage(std::shared_ptr<Operation> operation) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(genOriginalImageOperation_ != nullptr && operation.get() == genOriginalImageOperation_.get(),
                  "self.genOriginalImageOperation == operation");
    // Moving the job out empties the member, so a retry of this stage is not refused as already
    // running.
    std::shared_ptr<CompressImageOperation> job = std::move(genOriginalImageOperation_);
    if (job->error()) {
        setState(MsgStateGenOriginalFailed);
        return;
    }
    // If the attachment went away meanwhile, the thumbnail stage starts anyway and returns at its
    // own attachment check.
    if (Enclosure* enclosure = attachment()) enclosure->setFileSize(static_cast<int64_t>(job->fileSize()));
    startGenThumbImage();
}

// --- Upload thumbnail --------------------------------------------------------------------------

void PhotoUploadPipeline::startGenThumbImage() {
    PARCELO_CHECK_MAIN_THREAD();
    if (genThumbImageOperation_) return;
    Enclosure* enclosure = attachment();
    if (!enclosure) return;
    if (enclosure->localPath().isNull()) {
        originalFileMiss();
        return;
    }
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(PathMgr::getEnclosureAbusolutePath(enclosure->localPath()));
    job->setThumbSize(QSizeF(kUploadThumbWidth, kUploadThumbHeight));
    job->setCroppedToBounds(true);
    // The thumbnail's name comes from the attachment's file name, e.g. "x.jpg" gives "thumbx.jpg"
    // in the thumbnail directory.
    job->setResultPath(PathMgr::getThumbAbusolutePath(PathMgr::uploadThumbFileName(enclosure->fileName())));
    genThumbImageOperation_ = job;
    CompressImageOperation::queueBelowScreens(
        job, this, [this](std::shared_ptr<Operation> operation) { doneGenThumbImage(std::move(operation)); });
    setState(MsgStateGenThumb);
}

bool PhotoUploadPipeline::stopGenThumbImage() { return CompressImageOperation::stopJob(genThumbImageOperation_); }

void PhotoUploadPipeline::doneGenThumbImage(std::shared_ptr<Operation> operation) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(genThumbImageOperation_ != nullptr && operation.get() == genThumbImageOperation_.get(),
                  "self.genThumbImageOperation == operation");
    std::shared_ptr<CompressImageOperation> job = std::move(genThumbImageOperation_);
    if (job->error()) {
        message_.setContent(genThumbFailedText());
        setState(MsgStateGenThumbFailed);
        return;
    }
    // Only the bare file name is stored; the path is rebuilt against the thumbnail directory when
    // needed.
    if (Enclosure* enclosure = attachment()) enclosure->setThumbLocalPath(QFileInfo(job->resultPath()).fileName());
    message_.enableRedraw();
    message_.saveUpdate();
    startUploadEnclosure();
}

// --- Upload ------------------------------------------------------------------------------------

void PhotoUploadPipeline::startUploadEnclosure() {
    PARCELO_CHECK_MAIN_THREAD();
    if (uploadEnclosureOperation_) return;
    Enclosure* enclosure = attachment();
    if (!enclosure) return;
    if (enclosure->localPath().isNull()) {
        originalFileMiss();
        return;
    }
    const QString fileName = enclosure->fileName();
    auto request = FormDataRequest::requestWithURL(QUrl(AppConfig::url(AppConfig::Key::UploadHost, QStringLiteral("/msg/upload"))));
    request->setPostValue(fileName, QStringLiteral("Filename"));
    request->setPostValue(QStringLiteral("1"), QStringLiteral("mobile"));
    // The re-encoded file is sent as the "attach" part under the attachment's file name.
    request->setFile(PathMgr::getEnclosureAbusolutePath(enclosure->localPath()), fileName, QStringLiteral("image/jpeg"),
                     QStringLiteral("attach"));
    request->setTimeOutSeconds(Enclosure::kTransferTimeOutSeconds);
    request->setDelegate(this);
    request->setDidFinishSelector(&PhotoUploadPipeline::uploadEnclosureDone);
    request->setDidFailSelector(&PhotoUploadPipeline::uploadEnclosureFailed);
    if (!uploadProgressRelay_) {
        uploadProgressRelay_ = new ProgressRelay([this](float progress) { reportUploadProgress(progress); }, this);
    }
    request->setUploadProgressDelegate(uploadProgressRelay_);
    uploadEnclosureOperation_ = std::move(request);
    uploadEnclosureOperation_->startAsynchronous();

    message_.enableRedraw();
    // The state is written only when it differs, so a retry from MsgStateUploadFileFailed saves
    // the running state while a resume from MsgStateUploadFile saves nothing.
    if (message_.currentState() != MsgStateUploadFile) {
        message_.setCurrentState(MsgStateUploadFile);
        message_.saveUpdate();
    }
}

bool PhotoUploadPipeline::stopUploadEnclosure() {
    if (!uploadEnclosureOperation_) return false;
    // Moving the request out first leaves the member empty, so the upload can be started again
    // afterwards.
    std::unique_ptr<FormDataRequest> request = std::move(uploadEnclosureOperation_);
    request->clearDelegatesAndCancel();
    return true;
}

// Reads the watched attachment directly instead of calling attachment(), so a progress report
// never rewires the release connection.
void PhotoUploadPipeline::reportUploadProgress(float progress) {
    // The attachment keeps the value the screens observe and passes it on to their receiver.
    if (Enclosure* enclosure = watched_.data()) enclosure->setUploadProgress(progress);
}

void PhotoUploadPipeline::uploadEnclosureDone(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == uploadEnclosureOperation_.get(), "operation == self.uploadEnclosureOperation");
    const std::optional<UploadReply> reply = UploadReply::decode(request->responseData());
    // A reply that does not decode is handled like a failed transfer and ends in
    // MsgStateUploadFileFailed, open to a retry.
    if (!reply) {
        uploadEnclosureFailed(request);
        return;
    }
    // Without an attachment the hash and address are lost, but the commit still starts.
    if (Enclosure* enclosure = attachment()) {
        enclosure->setFilehash(reply->filehash);
        enclosure->setUrl(reply->fileurl);
    }
    // Saved before the commit starts: after a restart the photo resumes at the commit, not at a
    // second upload.
    message_.setCurrentState(MsgStateCommit);
    message_.enableRedraw();
    message_.saveUpdate();
    // Forget the request before the commit starts: nothing of it is needed any more.
    std::unique_ptr<FormDataRequest> finished = std::move(uploadEnclosureOperation_);
    finished->clearDelegatesAndCancel();
    startCommitUpload();
}

void PhotoUploadPipeline::uploadEnclosureFailed(HTTPRequest* request) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(request == uploadEnclosureOperation_.get(), "operation == self.uploadEnclosureOperation");
    reportUploadProgress(0);
    setState(MsgStateUploadFileFailed);
    stopUploadEnclosure();
}

// --- Commit ------------------------------------------------------------------------------------

void PhotoUploadPipeline::startCommitUpload() {
    PARCELO_CHECK_MAIN_THREAD();
    if (commit_) return;
    Enclosure* enclosure = attachment();
    // A missing attachment does not stop the commit; only an attachment without a local file leads
    // to originalFileMiss.
    if (enclosure && enclosure->localPath().isNull()) {
        originalFileMiss();
        return;
    }
    // The completion captures this; destroying the pipeline destroys the commit, which by its
    // contract then never calls back.
    commit_ = PhotoCommitter::registered().startCommit(&message_, [this](bool succeeded) { commitEnded(succeeded); });
    if (message_.currentState() != MsgStateCommit) {
        message_.setCurrentState(MsgStateCommit);
        message_.saveUpdate();
    }
}

bool PhotoUploadPipeline::stopCommitUpload() {
    if (!commit_) return false;
    // Destroying the commit stops it without a call back.
    std::unique_ptr<PhotoCommitter::Commit> commit = std::move(commit_);
    return true;
}

void PhotoUploadPipeline::commitEnded(bool succeeded) {
    if (succeeded) {
        // On success the content becomes the upload notice with the web address; on failure the
        // content stays and start() can retry the commit.
        message_.setCurrentState(MsgStateNormal);
        message_.setContent(uploadSucceededText());
    } else {
        message_.setCurrentState(MsgStateCommitFailed);
    }
    message_.enableRedraw();
    message_.saveUpdate();
    releaseCommitSoon();
}

void PhotoUploadPipeline::releaseCommitSoon() {
    // Never from inside the commit's own callback: it still runs its finish step after us.
    PhotoCommitter::Commit* finished = commit_.get();
    MainThread::postTo(this, [this, finished] {
        // The pointer taken before posting is compared, so a commit started again before the post
        // runs is not dropped.
        if (commit_.get() == finished) stopCommitUpload();
    });
}
