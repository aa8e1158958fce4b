#pragma once

#include "model/PhotoCommitter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

class CompressImageOperation;
class Enclosure;
class FormDataRequest;
class HTTPRequest;
class Operation;
class ProgressRelay;
class VxMessage;

// Upload state of a phone-made message (its stored currentState).
enum MsgState : int32_t {
    MsgStateNormal = 0,
    MsgStateNew = -100,
    MsgStateGenOriginal = -200,
    MsgStateGenOriginalFailed = -201,
    MsgStateOriginalMissing = -202,
    MsgStateGenThumb = -300,
    MsgStateGenThumbFailed = -301,
    MsgStateUploadFile = -400,
    MsgStateUploadFileFailed = -401,
    MsgStateCommit = -500,
    MsgStateCommitFailed = -501,
};

// The upload of a phone-made photo message, as one state machine: re-encode the chosen picture
// into the attachment's file, write the upload thumbnail, upload the file to the upload host, then
// commit the message with the service. Each step records its state in the message (saved with the
// next save), so after a failure or a restart start() takes up the road where it stopped; the
// picture itself lives in memory only, so a message that still needed it ends as missing.
//
// The message owns its pipeline. The steps on the attachment stop by themselves when the attachment
// announces willRelease (deleted, or freed with the store); every step stops silently when the
// pipeline goes. Every call is made on the main thread.
class PhotoUploadPipeline : public QObject {
    Q_OBJECT
public:
    // Re-encoding quality of the photo, and the bounds of its upload thumbnail.
    static constexpr float kOriginalImageQuality = 0.95f;
    static constexpr double kUploadThumbWidth = 300.0;
    static constexpr double kUploadThumbHeight = 200.0;

    // The message text of a photo whose upload thumbnail could not be written.
    static QString genThumbFailedText();
    // The message text of a photo that reached the service: three lines, the middle one the web
    // front end's address.
    static QString uploadSucceededText();

    // What a state means for the screens.
    static bool needsUpload(int32_t state) { return state != MsgStateNormal; }
    static bool isFailed(int32_t state);

    explicit PhotoUploadPipeline(VxMessage& message);
    ~PhotoUploadPipeline() override;

    // Advances or retries the upload from the message's current state; harmless while a step runs.
    void start();

    // The steps. A start while its step runs does nothing; a stopped step never calls back.
    void startGenOriginalImage();
    bool stopGenOriginalImage();
    void startGenThumbImage();
    bool stopGenThumbImage();
    void startUploadEnclosure();
    bool stopUploadEnclosure();
    void startCommitUpload();
    bool stopCommitUpload();
    // The three steps that work on the attachment's files.
    void stopAttachmentSteps();

    bool isGeneratingOriginalImage() const { return genOriginalImageOperation_ != nullptr; }
    bool isGeneratingThumbImage() const { return genThumbImageOperation_ != nullptr; }
    FormDataRequest* uploadEnclosureOperation() const { return uploadEnclosureOperation_.get(); }
    PhotoCommitter::Commit* commitOperation() const { return commit_.get(); }

private:
    void doneGenOriginalImage(std::shared_ptr<Operation> operation);
    void doneGenThumbImage(std::shared_ptr<Operation> operation);
    void uploadEnclosureDone(HTTPRequest* request);
    void uploadEnclosureFailed(HTTPRequest* request);
    void commitEnded(bool succeeded);
    // Lets go of the finished commit on the next turn of the main loop.
    void releaseCommitSoon();

    // The message's attachment, watched for its willRelease from now on; nullptr when it has none.
    Enclosure* attachment();
    // The message's state, redraw and deferred save: every step ends this way.
    void setState(int32_t state);
    // The re-encoded photo is gone: the message can never be uploaded.
    void originalFileMiss() { setState(MsgStateOriginalMissing); }
    void reportUploadProgress(float progress);

    VxMessage& message_;
    QPointer<Enclosure> watched_;  // the attachment whose willRelease stops the steps
    std::shared_ptr<CompressImageOperation> genOriginalImageOperation_;
    std::shared_ptr<CompressImageOperation> genThumbImageOperation_;
    std::unique_ptr<FormDataRequest> uploadEnclosureOperation_;
    ProgressRelay* uploadProgressRelay_ = nullptr;  // child of this object
    std::unique_ptr<PhotoCommitter::Commit> commit_;
};
