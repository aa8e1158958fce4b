#pragma once

#include "lib/core/Error.h"
#include "model/ManagedObject.h"
#include "lib/image/OrientedImage.h"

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
class Operation;
class ProgressRelay;
class VxMessage;

// The attachment of one message. Besides its stored attributes it carries state that the
// screens observe through the signals below: the stored "localPath" and "bigThumbLocalPath",
// and the non-stored "lastGetEnclosureError", "willRelease" and "downloadThumbFailed" (the
// non-stored ones are announced before and after they change).
//
// Path attributes hold bare file names; PathMgr joins them to their directory.
//
// The attachment drives its own files: it downloads its thumbnail and, on request, the file
// itself (both resumable), makes the screen-sized rendition of a picture on the CPU queue, and for
// a phone-made photo runs the re-encode, thumbnail and upload steps. Every operation is called on
// the main thread and is idempotent while its job runs; a stopped or cancelled job never calls
// back.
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
    // The screen-sized rendition is at most this wide.
    static constexpr double kBigThumbWidth = 960.0;
    // Re-encoding quality of a phone-made photo, and the bounds of its upload thumbnail.
    static constexpr float kOriginalImageQuality = 0.95f;
    static constexpr double kUploadThumbWidth = 300.0;
    static constexpr double kUploadThumbHeight = 200.0;
    // The message text of a photo whose upload thumbnail could not be written.
    static QString genThumbFailedText();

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
    bool isDownloading() const { return enclosureGetOperation_ != nullptr; }
    // A cancelled download is not a failure.
    bool isDownloadEnclosureFailed() const;
    bool isBigThumbGenerated() const { return !bigThumbLocalPath_.isNull(); }
    bool isGeneratingBigThumb() const { return genBigThumbOperation_ != nullptr; }
    // shorturl when present, else url.
    QString shareUrl() const;
    QString absuloteThumbPath() const;
    QString absuloteLocalPath() const;
    // The rendition decoded (upright); null when there is none or it cannot be read.
    QImage getBigThumbImage() const;

    // --- Downloads and the rendition. ---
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
    HTTPRequest* thumbGetOperation() const { return thumbGetOperation_.get(); }
    HTTPRequest* enclosureGetOperation() const { return enclosureGetOperation_.get(); }
    CompressImageOperation* genBigThumbOperation() const { return genBigThumbOperation_.get(); }

    // Completions of the transfers and the rendition job (main thread, current job only).
    void thumbGetDone(HTTPRequest* request);
    void thumbGetFailed(HTTPRequest* request);
    void enclosureGetDone(HTTPRequest* request);
    void enclosureGetFailed(HTTPRequest* request);
    void genBigThumbDone(std::shared_ptr<Operation> operation);

    // --- Phone-made photo: the pending-picture table and the upload steps. ---
    static void saveEnclosure(const OrientedImage& picture, const QString& key);
    // Takes the picture out of the table: each picture is handed out once.
    static std::optional<OrientedImage> fetchEnclosure(const QString& key);

    void startGenOriginalImage();
    void startGenThumbImage();
    void startUploadEnclosure();
    bool stopGenOriginalImage();
    bool stopGenThumbImage();
    bool stopUploadEnclosure();
    void doneGenOriginalImage(std::shared_ptr<Operation> operation);
    void doneGenThumbImage(std::shared_ptr<Operation> operation);
    void uploadEnclosureDone(HTTPRequest* request);
    void uploadEnclosureFailed(HTTPRequest* request);
    // Remembers `receiver` (an object with a `setProgress(float)` slot) and hands it the
    // progress of the running upload and of every later one.
    void setUploadEnclosureProgressDelegate(QObject* receiver);
    float uploadProgress() const { return uploadProgress_; }

    bool isGeneratingOriginalImage() const { return genOriginalImageOperation_ != nullptr; }
    bool isGeneratingThumbImage() const { return genThumbImageOperation_ != nullptr; }
    FormDataRequest* uploadEnclosureOperation() const { return uploadEnclosureOperation_.get(); }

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

    // Owning message (inverse of VxMessage::enclosure).
    VxMessage* message() const { return message_; }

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
    // Stops every transfer and image job that works on this attachment: the upload thumbnail,
    // the re-encoding, the upload, the thumbnail download, the attachment download and the
    // rendition, in that order. When `deleting`, the downloads are handed to a reaper that removes
    // their files once the request thread has let go of them.
    void stopAllJobs(bool deleting = false);

private:
    friend class CoredataMgr;
    friend class VxMessage;
    explicit Enclosure(int64_t objectID);
    void columns(RecordColumns& visit) override;
    // Sets the owning message and the stored key that refers to it.
    void setMessage(VxMessage* message);
    // Clears path attributes whose files are gone, without marking the row changed.
    void checkLocalFiles();
    void clearTransientState();
    // The message's state, redraw and deferred save: the steps of the photo upload end this way.
    void setMessageState(int32_t state, bool save = true);
    // The re-encoded photo is gone: the message can never be uploaded.
    void originalFileMiss();
    void setUploadProgress(float progress);
    bool stopDownload(std::unique_ptr<HTTPRequest>& slot, bool deleting);
    bool stopCPUJob(std::shared_ptr<CompressImageOperation>& slot);

    QString url_, thumburl_, thumbLocalPath_, bigThumbLocalPath_, title_, type_, shorturl_, localPath_, filehash_;
    int64_t fileSize_ = 0;
    VxMessage* message_ = nullptr;
    int64_t messageRowID_ = 0;  // the stored key of the owning message

    bool downloadThumbFailed_ = false;
    OptionalError lastGetEnclosureError_;
    bool willRelease_ = false;

    std::unique_ptr<HTTPRequest> thumbGetOperation_;
    QString thumbGetPath_;
    std::unique_ptr<HTTPRequest> enclosureGetOperation_;
    QString enclosureGetPath_;
    std::shared_ptr<CompressImageOperation> genBigThumbOperation_;

    std::shared_ptr<CompressImageOperation> genOriginalImageOperation_;
    std::shared_ptr<CompressImageOperation> genThumbImageOperation_;
    std::unique_ptr<FormDataRequest> uploadEnclosureOperation_;
    QPointer<QObject> uploadProgressDelegate_;
    ProgressRelay* uploadProgressRelay_ = nullptr;  // child of this object
    float uploadProgress_ = 0;
};
