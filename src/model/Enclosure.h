#pragma once

#include "lib/core/Error.h"
#include "lib/image/OrientedImage.h"
#include "lib/seal/SealEnvelope.h"
#include "model/AttachmentTransfers.h"
#include "model/ManagedObject.h"
#include "model/PhotoUploadPipeline.h"

#include <QImage>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class CompressImageOperation;
class FormDataRequest;
class HTTPRequest;
class JsonValue;
class VxMessage;

// The attachment of one message: the row the store saves, and the facade the screens call. Besides
// its stored attributes it carries state that the screens observe through the signals below: the
// stored "localPath" and "bigThumbLocalPath", the non-stored "lastGetEnclosureError", "willRelease"
// and "downloadThumbFailed" (the non-stored ones are announced before and after they change), and
// the progress of a photo's upload.
//
// Path attributes hold bare file names; PathMgr joins them to their directory.
//
// The work on the attachment's files lives in classes of its own: the downloads and the
// screen-sized rendition in AttachmentTransfers (owned here, made on first use), the steps of a
// phone-made photo in its message's PhotoUploadPipeline. The calls below hand over to them. Every
// call is made on the main thread and is idempotent while its job runs; a stopped or cancelled job
// never calls back.
class Enclosure : public ManagedObject {
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath NOTIFY localPathChanged)
    Q_PROPERTY(QString bigThumbLocalPath READ bigThumbLocalPath NOTIFY bigThumbLocalPathChanged)
    Q_PROPERTY(bool willRelease READ willRelease NOTIFY willReleaseChanged)
    Q_PROPERTY(bool downloadThumbFailed READ downloadThumbFailed NOTIFY downloadThumbFailedChanged)
    Q_PROPERTY(float uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)
public:
    // Inserts an attachment from one record of the new-message reply. Does not save.
    static Enclosure* insertEnclosureByJsonDic(const JsonValue& dic);

    // Time-out of every download and of the photo upload.
    static constexpr double kTransferTimeOutSeconds = 90.0;
    static constexpr double kBigThumbWidth = AttachmentTransfers::kBigThumbWidth;
    static constexpr float kOriginalImageQuality = PhotoUploadPipeline::kOriginalImageQuality;
    static constexpr double kUploadThumbWidth = PhotoUploadPipeline::kUploadThumbWidth;
    static constexpr double kUploadThumbHeight = PhotoUploadPipeline::kUploadThumbHeight;
    static QString genThumbFailedText() { return PhotoUploadPipeline::genThumbFailedText(); }

    // --- Derived queries. ---
    // Text after the last "." of the title, possibly empty.
    QString fileType() const;
    // The title, or "未命名" when it is empty.
    QString fileName() const;
    bool isImage() const;
    bool isGif() const;
    bool haveThumb() const { return !thumburl_.isNull() || !thumbLocalPath_.isNull(); }
    bool isThumbDownloaded() const { return !thumbLocalPath_.isNull(); }
    bool isDownloadThumbFailed() const { return downloadThumbFailed_; }
    bool isDownloaded() const { return !localPath_.isNull(); }
    bool isDownloading() const { return enclosureGetOperation() != nullptr; }
    // A cancelled download is not a failure.
    bool isDownloadEnclosureFailed() const;
    bool isBigThumbGenerated() const { return !bigThumbLocalPath_.isNull(); }
    bool isGeneratingBigThumb() const { return genBigThumbOperation() != nullptr; }
    // shorturl when present, else url.
    QString shareUrl() const;
    QString absuloteThumbPath() const;
    QString absuloteLocalPath() const;
    // The rendition decoded (upright); null when there is none or it cannot be read.
    QImage getBigThumbImage() const;

    // --- Downloads and the rendition (AttachmentTransfers). ---
    void startDownloadThumb();
    bool stopDownloadThumb();
    void startDownloadEnclosure();
    bool stopDownloadEnclosure();
    // Hands `receiver` (an object with a `setProgress(float)` slot; nullptr detaches) to the
    // running attachment download. Without a running download it does nothing.
    void setDownloadEnclosureProgressDelegate(QObject* receiver);
    void startGenBigThumb();
    bool stopGenBigThumb();

    // The running jobs, for the screens' tests and the command line.
    HTTPRequest* thumbGetOperation() const { return transfers_ ? transfers_->thumbGetOperation() : nullptr; }
    HTTPRequest* enclosureGetOperation() const { return transfers_ ? transfers_->enclosureGetOperation() : nullptr; }
    CompressImageOperation* genBigThumbOperation() const {
        return transfers_ ? transfers_->genBigThumbOperation() : nullptr;
    }

    // --- Phone-made photo: the pending-picture table and the upload steps (the message's
    // PhotoUploadPipeline; without a message they do nothing). ---
    static void saveEnclosure(const OrientedImage& picture, const QString& key);
    // Takes the picture out of the table: each picture is handed out once.
    static std::optional<OrientedImage> fetchEnclosure(const QString& key);

    void startGenOriginalImage();
    void startGenThumbImage();
    void startUploadEnclosure();
    bool stopGenOriginalImage();
    bool stopGenThumbImage();
    bool stopUploadEnclosure();
    bool isGeneratingOriginalImage() const;
    bool isGeneratingThumbImage() const;
    FormDataRequest* uploadEnclosureOperation() const;

    // Remembers `receiver` (an object with a `setProgress(float)` slot) and hands it the
    // progress of the running upload and of every later one.
    void setUploadEnclosureProgressDelegate(QObject* receiver);
    float uploadProgress() const { return uploadProgress_; }
    // The upload reports here; the value is announced and passed on to the receiver.
    void setUploadProgress(float progress);

    // Sets willRelease (announced) once; observers detach when they see it.
    void notifyWillRelease();
    // Removes every local file of the attachment (file, thumbnail, rendition, partial data),
    // ignoring errors.
    void removeLocalCache();

    // Stored attributes. A null QString is an absent value.
    const QString& url() const { return url_; }
    void setUrl(const QString& value);
    const QString& thumburl() const { return thumburl_; }
    void setThumburl(const QString& value);
    const QString& thumbLocalPath() const { return thumbLocalPath_; }
    void setThumbLocalPath(const QString& value);
    const QString& bigThumbLocalPath() const { return bigThumbLocalPath_; }
    void setBigThumbLocalPath(const QString& value);
    const QString& title() const { return title_; }
    void setTitle(const QString& value);
    const QString& type() const { return type_; }
    void setType(const QString& value);
    const QString& shorturl() const { return shorturl_; }
    void setShorturl(const QString& value);
    const QString& localPath() const { return localPath_; }
    void setLocalPath(const QString& value);
    int64_t fileSize() const { return fileSize_; }
    void setFileSize(int64_t value);
    const QString& filehash() const { return filehash_; }
    void setFilehash(const QString& value);
    // A sealed file's envelope as it came (base64 of its seal, possibly empty when the sender's
    // record had none); null for a file that was not sealed.
    const QString& envelope() const { return envelope_; }
    void setEnvelope(const QString& value);
    bool isSealed() const { return !envelope_.isNull(); }
    // The envelope opened with the device's key; nothing, with the reason, when it does not open.
    std::optional<SealEnvelope> openedEnvelope(Error* error) const;
    // Takes the file's name, type and size from the opened envelope; false when it does not open
    // (the attachment keeps what the record said, and its download fails with the reason).
    bool openEnvelope();

    // Owning message (inverse of VxMessage::enclosure).
    VxMessage* message() const { return message_; }
    // One side of the relationship: sets the owning message and the stored key that refers to it.
    // VxMessage::setEnclosure keeps both sides.
    void setMessage(VxMessage* message);

    // Non-stored state, cleared whenever the object is made.
    bool downloadThumbFailed() const { return downloadThumbFailed_; }
    // `announce` false changes the value without telling observers (a new start clears it).
    void setDownloadThumbFailed(bool value, bool announce = true);
    const OptionalError& lastGetEnclosureError() const { return lastGetEnclosureError_; }
    void setLastGetEnclosureError(const OptionalError& value, bool announce = true);
    bool willRelease() const { return willRelease_; }

signals:
    void localPathChanged();
    void bigThumbLocalPathChanged();
    void lastGetEnclosureErrorWillChange();
    void lastGetEnclosureErrorChanged();
    void willReleaseWillChange();
    void willReleaseChanged();
    void downloadThumbFailedWillChange();
    void downloadThumbFailedChanged();
    void uploadProgressChanged(float progress);

public:
    // An attachment freed without being deleted (the store went away) announces willRelease and
    // stops its jobs, but keeps its files for the next load.
    ~Enclosure() override;

protected:
    void awakeFromFetch() override;
    void awakeFromInsert() override;
    // willRelease, stopAllJobs, then removeLocalCache.
    void prepareForDeletion() override;
    // Stops the downloads and the rendition. The message's upload steps on this attachment have
    // stopped already: they end when willRelease is announced. When `deleting`, the downloads are
    // handed to a reaper that removes their files once the request thread has let go of them.
    void stopAllJobs(bool deleting = false);

private:
    friend class CoredataMgr;
    explicit Enclosure(int64_t objectID);
    void columns(RecordColumns& visit) override;
    // Clears path attributes whose files are gone, without marking the row changed.
    void checkLocalFiles();
    void clearTransientState();
    AttachmentTransfers& transfers();
    // The upload pipeline of the owning message, when it has one.
    PhotoUploadPipeline* uploadPipeline() const;

    QString url_, thumburl_, thumbLocalPath_, bigThumbLocalPath_, title_, type_, shorturl_, localPath_, filehash_, envelope_;
    int64_t fileSize_ = 0;
    VxMessage* message_ = nullptr;
    int64_t messageRowID_ = 0;  // the stored key of the owning message

    bool downloadThumbFailed_ = false;
    OptionalError lastGetEnclosureError_;
    bool willRelease_ = false;

    std::unique_ptr<AttachmentTransfers> transfers_;
    QPointer<QObject> uploadProgressDelegate_;
    float uploadProgress_ = 0;
};
