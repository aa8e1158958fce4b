#pragma once

#include "lib/seal/SealEnvelope.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class CompressImageOperation;
class Enclosure;
class HTTPRequest;
class Operation;

// The files of one received attachment on their way in: the thumbnail download, the download of
// the file itself (both resumable from their partial data) and the screen-sized rendition of a
// picture, made on the CPU queue. Each kind has one slot; a start while its job runs does nothing,
// and a stopped job never calls back. The results land in the attachment's attributes, which the
// screens observe; the attachment owns this object and stops it before it goes.
//
// Every call is made on the main thread.
class AttachmentTransfers : public QObject {
    Q_OBJECT
public:
    // The screen-sized rendition is at most this wide.
    static constexpr double kBigThumbWidth = 960.0;

    explicit AttachmentTransfers(Enclosure& attachment);
    // Stops every job without a call back; the attachment is not touched.
    ~AttachmentTransfers() override;

    void startDownloadThumb();
    bool stopDownloadThumb() { return stopDownload(thumbGetOperation_, false); }
    void startDownloadEnclosure();
    bool stopDownloadEnclosure() { return stopDownload(enclosureGetOperation_, false); }
    // Hands `receiver` to the running file download; without one it does nothing.
    void setDownloadProgressDelegate(QObject* receiver);
    void startGenBigThumb();
    bool stopGenBigThumb();

    // Stops the thumbnail download, the file download and the rendition, in that order. When
    // `deleting`, the downloads go to a reaper that removes their files once the request thread has
    // let go of them.
    void stopAll(bool deleting);
    // Removes the partial data of the last downloads (their temporary names follow the message id,
    // which may have changed since they started).
    void removePartialData() const;

    HTTPRequest* thumbGetOperation() const { return thumbGetOperation_.get(); }
    HTTPRequest* enclosureGetOperation() const { return enclosureGetOperation_.get(); }
    CompressImageOperation* genBigThumbOperation() const { return genBigThumbOperation_.get(); }

private:
    void thumbGetDone(HTTPRequest* request);
    void thumbGetFailed(HTTPRequest* request);
    void enclosureGetDone(HTTPRequest* request);
    void enclosureGetFailed(HTTPRequest* request);
    void genBigThumbDone(std::shared_ptr<Operation> operation);
    // A resumable download of `url` into `destination`, its partial data kept at `partialPath`, with
    // this object as its delegate.
    std::unique_ptr<HTTPRequest> makeDownload(const QString& url, const QString& partialPath,
                                              const QString& destination,
                                              void (AttachmentTransfers::*done)(HTTPRequest*),
                                              void (AttachmentTransfers::*failed)(HTTPRequest*));
    static bool stopDownload(std::unique_ptr<HTTPRequest>& slot, bool deleting);

    Enclosure& attachment_;
    std::unique_ptr<HTTPRequest> thumbGetOperation_;
    QString thumbGetPath_;
    std::unique_ptr<HTTPRequest> enclosureGetOperation_;
    QString enclosureGetPath_;
    // Where a sealed download is opened into, and what opens it (none for a plain file).
    QString enclosurePlace_, thumbPlace_;
    std::optional<SealEnvelope> sealedEnvelope_;
    std::shared_ptr<CompressImageOperation> genBigThumbOperation_;
};
