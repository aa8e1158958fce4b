#pragma once

#include "lib/image/OrientedImage.h"
#include "model/ManagedObject.h"
#include "model/PhotoUploadPipeline.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class Enclosure;
class JsonValue;

// One message row (entity "Message"), received from the service or made on the phone: the row the
// store saves, and the facade the screens call.
//
// A phone-made photo message carries its upload through the states of MsgState: re-encode, upload
// thumbnail, upload, then the commit with the service, each step saving the state so that a failed
// step can be retried from where it stopped. The state machine itself is the message's
// PhotoUploadPipeline, made on first use.
class VxMessage : public ManagedObject {
    Q_OBJECT
public:
    // Ids a phone-made message carries until the service assigns one: far above any service id,
    // so they sort first, and each message its own (creation milliseconds above the floor, kept
    // above every phone-made id already stored), so a newer photo sorts before an older one and
    // a message can always be named by its id.
    static constexpr int64_t kPhoneMadeMsgIDFloor = 9'000'000'000'000'000'000;
    static constexpr int64_t kPhoneMadeMsgID = INT64_MAX;  // the highest of them
    static bool isPhoneMadeMsgID(int64_t id) { return id >= kPhoneMadeMsgIDFloor; }
    // The id for a phone-made message created now. Main thread only.
    static int64_t nextPhoneMadeMsgID();
    // Title of a phone-made photo message.
    static QString uploadMsgTitle();
    // The message text of a photo that reached the service: three lines, the middle one the web
    // front end's address.
    static QString uploadSucceededText() { return PhotoUploadPipeline::uploadSucceededText(); }

    // A phone-made photo message with its attachment, named `name` (made unique if another photo
    // of this process or a file already has it), with the picture waiting in the pending-picture
    // table. Nothing starts yet; the message is saved on the next turn. Main thread only.
    static VxMessage* createOneMsgByImage(const OrientedImage& picture, const QString& name);
    // The name of a photo chosen now: the local time to the second, ".jpg".
    static QString photoNameForNow();

    // Advances or retries the upload from the current state; harmless while a step runs.
    void startUpload();
    // The commit step.
    void startCommitUpload();
    void stopCommitUpload();
    // The running commit (through the registered PhotoCommitter), or nullptr.
    PhotoCommitter::Commit* sendMsgOperation() const {
        return uploadPipeline_ ? uploadPipeline_->commitOperation() : nullptr;
    }
    // The upload's state machine, made on first use; or nullptr while none was made.
    PhotoUploadPipeline& uploadPipeline();
    PhotoUploadPipeline* uploadPipelineIfAny() const { return uploadPipeline_.get(); }

    // Inserts a message (and its attachment when "fileurl" is non-empty) from one record of the
    // new-message reply. Does not save. Main thread only.
    static VxMessage* insertMsgByJsonDic(const JsonValue& dic);

    // Deletes the row (and its attachment with its files) from the context without saving.
    void deleteMySelf();
    // deleteMySelf, then saves the store, ignoring the result.
    void deleteLocalMsg();
    // Saves the store now (what saveUpdate does on the next turn).
    void asynSaveUpdate();

    // Text for copying and sharing: content + "\n" when present, then "附件地址:" with the
    // attachment's shorturl, else its url.
    QString shareContent() const;

    bool needUpload() const { return PhotoUploadPipeline::needsUpload(currentState_); }
    bool uploadFailed() const { return PhotoUploadPipeline::isFailed(currentState_); }
    bool originalImageMiss() const { return currentState_ == MsgStateOriginalMissing; }
    bool haveEnclosure() const { return enclosure_ != nullptr; }
    bool needRedraw() const { return !lastHeightForView_.has_value(); }
    void enableRedraw() { lastHeightForView_.reset(); }

    // Not stored: the laid-out height of the row, cached by the message list.
    std::optional<double> lastHeightForView() const { return lastHeightForView_; }
    void setLastHeightForView(std::optional<double> value) { lastHeightForView_ = value; }

    // Stored attributes. A null QString is an absent value.
    const QString& title() const { return title_; }
    // The title as the window shows it: a phone-made photo's stored title in the window's language.
    QString displayTitle() const { return title_ == uploadMsgTitle() ? tr("上传助手") : title_; }
    void setTitle(const QString& value);
    const QString& content() const { return content_; }
    void setContent(const QString& value);
    int64_t msgID() const { return msgID_; }
    void setMsgID(int64_t value);
    double lastUpdateTime() const { return lastUpdateTime_; }
    void setLastUpdateTime(double value);
    double createTime() const { return createTime_; }
    void setCreateTime(double value);
    const QString& toid() const { return toid_; }
    void setToid(const QString& value);
    const QString& signature() const { return signature_; }
    void setSignature(const QString& value);
    int32_t currentState() const { return currentState_; }
    void setCurrentState(int32_t value);
    // Sealed by the sender's page to this device: opened (the text and the file's envelope are
    // this device's to read) or not (its key is gone or the seal is broken).
    enum Sealed : int32_t { NotSealed = 0, SealedOpened = 1, SealedUnopenable = 2 };
    int32_t sealed() const { return sealed_; }
    void setSealed(int32_t value);
    bool isSealed() const { return sealed_ != NotSealed; }
    // What a sealed message this device cannot open shows instead of its text.
    static QString unopenableText();

    // To-one relationship; setting it also sets the attachment's message (inverse).
    Enclosure* enclosure() const { return enclosure_; }
    void setEnclosure(Enclosure* value);
    // One side of the relationship: the attachment went away or moved to another message, so the
    // message forgets it (when it is its attachment) without touching it.
    void forgetEnclosure(const Enclosure* value);

    ~VxMessage() override;

protected:
    void prepareForDeletion() override;

private:
    friend class CoredataMgr;
    explicit VxMessage(int64_t objectID);
    void columns(RecordColumns& visit) override;

    QString title_, content_, toid_, signature_;
    int64_t msgID_ = 0;
    double lastUpdateTime_ = 0;
    double createTime_ = 0;
    int32_t currentState_ = 0;
    int32_t sealed_ = NotSealed;
    Enclosure* enclosure_ = nullptr;
    std::optional<double> lastHeightForView_;
    std::unique_ptr<PhotoUploadPipeline> uploadPipeline_;
};
