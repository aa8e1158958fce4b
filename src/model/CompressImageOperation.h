#pragma once

#include "lib/core/Error.h"
#include "lib/image/OrientedImage.h"
#include "platform/Operation.h"

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QObject;

// The one background job for picture work: re-encode a picture upright as JPEG, scale it down to
// fit a bounding size, or scale and crop it to fill a bounding size, and write the JPEG file.
// Inputs are set before the job is queued; outputs are read after it finished (on the main thread,
// in the completion). It touches no records and no network.
//
// Mode: compressionQuality > 0 re-encodes; otherwise croppedToBounds selects fill-and-crop, and
// its absence fit.
class CompressImageOperation : public Operation {
    Q_OBJECT
public:
    static inline const QString& kErrorDomain = kEnclosureErrorDomain;
    enum ErrorCode {
        ErrorFileSizeZero = -1001,        // part of the domain; no job produces it
        ErrorWriteFailed = -1002,         // the JPEG file could not be written (storage full)
        ErrorNoImage = -1003,             // no picture or no JPEG data could be produced
        ErrorOrientationFailed = -1004,   // the picture could not be turned upright
    };
    static Error makeError(int code);

    // Queues `job` on the CPU queue below the screens (low queue priority, low thread priority);
    // `done` runs on the calling thread when it ends, only while `target` lives and unless the job
    // was cancelled first.
    static void queueBelowScreens(const std::shared_ptr<CompressImageOperation>& job, QObject* target,
                                  std::function<void(std::shared_ptr<Operation>)> done);
    // Cancels the job held in `slot` without a call back and empties the slot; false when it was
    // empty.
    static bool stopJob(std::shared_ptr<CompressImageOperation>& slot);

    CompressImageOperation();
    ~CompressImageOperation() override;

    // Picture to work on; when null, the picture is decoded from path() (with its EXIF orientation).
    const OrientedImage& image() const { return image_; }
    void setImage(const OrientedImage& image) { image_ = image; }
    const QString& path() const { return path_; }
    void setPath(const QString& path) { path_ = path; }
    // Bounding size; 0 in one dimension means no bound in it.
    QSizeF thumbSize() const { return thumbSize_; }
    void setThumbSize(const QSizeF& size) { thumbSize_ = size; }
    // JPEG quality 0..1; above 0 selects re-encoding.
    float compressionQuality() const { return compressionQuality_; }
    void setCompressionQuality(float quality) { compressionQuality_ = quality; }
    bool croppedToBounds() const { return croppedToBounds_; }
    void setCroppedToBounds(bool cropped) { croppedToBounds_ = cropped; }
    // JPEG file to write; empty keeps the result in memory only. Fit mode sets it to path() when
    // the picture needs no scaling.
    const QString& resultPath() const { return resultPath_; }
    void setResultPath(const QString& path) { resultPath_ = path; }

    // Outputs.
    const OrientedImage& thumbImage() const { return thumbImage_; }
    bool genNewImage() const { return genNewImage_; }
    std::uint64_t fileSize() const { return fileSize_; }
    const OptionalError& error() const { return error_; }

protected:
    void main() override;
    // Writes the JPEG bytes to `path` as they are (not through a temporary file). Answers whether
    // every byte reached the file; a file that could only be written in part is removed again.
    virtual bool writeResultFile(const QByteArray& data, const QString& path);

private:
    void runFit();
    void runFillAndCrop();
    void runReencode();
    // Encodes the picture upright at `quality` (0..100), records fileSize and writes the file.
    void encodeAndWrite(const OrientedImage& picture, int quality);
    void writeAndSettle(const QByteArray& data);
    // The JPEG at path() re-encoded upright at compressionQuality; empty when it is not a JPEG this
    // fast road can take (the general road then decides).
    QByteArray transcodeJpegFile() const;
    void fail(int code) { error_ = makeError(code); }

    OrientedImage image_;
    QString path_;
    QSizeF thumbSize_;
    float compressionQuality_ = 0;
    bool croppedToBounds_ = false;
    QString resultPath_;

    OrientedImage thumbImage_;
    bool genNewImage_ = false;
    std::uint64_t fileSize_ = 0;
    OptionalError error_;
};
