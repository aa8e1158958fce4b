#include "model/CompressImageOperation.h"

#include "lib/image/JpegDecoder.h"
#include "lib/image/JpegEncoder.h"
#include "net/NetworkManager.h"

#include <QFile>
#include <QSaveFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

// What the file's header tells before any pixel is decoded.
struct SourceHeader {
    QSize storedSize;
    OrientedImage::Orientation orientation = OrientedImage::Up;
    bool valid = false;

    QSize shownSize() const {
        return OrientedImage::isTransposed(orientation) ? storedSize.transposed() : storedSize;
    }
};

SourceHeader readHeader(QImageReader& reader) {
    SourceHeader header;
    // The orientation is applied by our own drawing, so the reader must hand over the stored grid.
    reader.setAutoTransform(false);
    header.storedSize = reader.size();
    if (!header.storedSize.isValid() || header.storedSize.isEmpty()) return header;
    header.orientation = OrientedImage::orientationFromTransformation(reader.transformation());
    header.valid = true;
    return header;
}

int divideRoundingUp(int value, int divisor) { return (value + divisor - 1) / divisor; }

// Decodes the file. When `shownTarget` is valid the picture is only needed at that size (as shown),
// and a JPEG is decoded at 1/2, 1/4 or 1/8 scale straight from its DCT coefficients, choosing the
// smallest scale that is still at least the target in both dimensions, so the final resampling
// always goes down and the full-size picture never exists in memory.
OrientedImage decodeSource(QImageReader& reader, const SourceHeader& header, const QSize& shownTarget) {
    if (!header.valid) return OrientedImage();
    if (shownTarget.isValid() && reader.format() == "jpeg") {
        const QSize storedTarget = OrientedImage::isTransposed(header.orientation) ? shownTarget.transposed() : shownTarget;
        const int width = header.storedSize.width();
        const int height = header.storedSize.height();
        for (int denominator : {8, 4, 2}) {
            const QSize reduced(divideRoundingUp(width, denominator), divideRoundingUp(height, denominator));
            if (reduced.width() >= storedTarget.width() && reduced.height() >= storedTarget.height()) {
                reader.setScaledSize(reduced);
                break;
            }
        }
    }
    QImage pixels = reader.read();
    if (pixels.isNull()) return OrientedImage();
    return OrientedImage(std::move(pixels), header.orientation);
}

int jpegQuality(float quality) { return std::clamp(int(std::lround(double(quality) * 100.0)), 0, 100); }

}  // namespace

CompressImageOperation::CompressImageOperation() = default;
CompressImageOperation::~CompressImageOperation() = default;

Error CompressImageOperation::makeError(int code) {
    QString description;
    switch (code) {
    case ErrorFileSizeZero: description = QStringLiteral("The file is 0 bytes long"); break;
    case ErrorWriteFailed: description = QStringLiteral("Writing the JPEG file failed"); break;
    case ErrorNoImage: description = QStringLiteral("No image or no JPEG data could be produced"); break;
    case ErrorOrientationFailed: description = QStringLiteral("Making the orientation upright failed"); break;
    default: break;
    }
    return Error{kErrorDomain, code, description};
}

void CompressImageOperation::queueBelowScreens(const std::shared_ptr<CompressImageOperation>& job, QObject* target,
                                               std::function<void(std::shared_ptr<Operation>)> done) {
    // Picture work must never slow the screens down.
    job->setThreadPriority(0.2);
    job->setQueuePriority(Operation::QueuePriority::Low);
    NetworkManager::sharedManager()->addCPUOperation(job, target, std::move(done));
}

bool CompressImageOperation::stopJob(std::shared_ptr<CompressImageOperation>& slot) {
    if (!slot) return false;
    std::shared_ptr<CompressImageOperation> job = std::move(slot);
    NetworkManager::sharedManager()->cancelOperation(job);
    return true;
}

void CompressImageOperation::main() {
    if (compressionQuality_ > 0) {
        runReencode();
    } else if (croppedToBounds_) {
        runFillAndCrop();
    } else {
        runFit();
    }
}

void CompressImageOperation::runFit() {
    if (isCancelled()) return;
    QImageReader reader;
    SourceHeader header;
    QSize shown;
    if (!image_.isNull()) {
        shown = image_.size();
    } else {
        reader.setFileName(path_);
        header = readHeader(reader);
        // A picture that cannot be read is a failure, not "small enough to use as it is".
        if (!header.valid) return fail(ErrorNoImage);
        shown = header.shownSize();
    }

    const qreal boundWidth = thumbSize_.width();
    const qreal boundHeight = thumbSize_.height();
    const bool tooWide = boundWidth != 0 && shown.width() > boundWidth;
    const bool tooTall = boundHeight != 0 && shown.height() > boundHeight;
    if (!tooWide && !tooTall) {
        resultPath_ = path_;
        genNewImage_ = false;
        return;
    }

    qreal factor;
    if (boundWidth != 0 && boundHeight != 0) {
        factor = std::min(boundWidth / shown.width(), boundHeight / shown.height());
    } else if (boundWidth != 0) {
        factor = boundWidth / shown.width();
    } else {
        factor = boundHeight / shown.height();
    }
    const QSizeF newSize(shown.width() * factor, shown.height() * factor);

    if (isCancelled()) return;
    if (image_.isNull()) {
        const OrientedImage source = decodeSource(reader, header, OrientedImage::integralSize(newSize));
        thumbImage_ = source.resizedImage(newSize, OrientedImage::InterpolationDefault);
    } else {
        thumbImage_ = image_.resizedImage(newSize, OrientedImage::InterpolationDefault);
    }
    if (thumbImage_.isNull()) return fail(ErrorNoImage);

    genNewImage_ = true;
    if (resultPath_.isEmpty() || isCancelled()) return;
    encodeAndWrite(thumbImage_, 100);
}

void CompressImageOperation::runFillAndCrop() {
    if (isCancelled()) return;
    if (!image_.isNull()) {
        thumbImage_ = image_.resizedImageWithContentMode(OrientedImage::ScaleAspectFill, thumbSize_,
                                                         OrientedImage::InterpolationDefault);
    } else {
        // Same as filling the full picture, but the size is worked out from the header so that the
        // picture can be decoded at a reduced scale and still come out at exactly that size.
        QImageReader reader(path_);
        const SourceHeader header = readHeader(reader);
        if (header.valid) {
            const QSizeF newSize = OrientedImage::sizeWithContentMode(QSizeF(header.shownSize()),
                                                                      OrientedImage::ScaleAspectFill, thumbSize_);
            const QSize target = OrientedImage::integralSize(newSize);
            if (!target.isEmpty()) {
                const OrientedImage source = decodeSource(reader, header, target);
                thumbImage_ = source.resizedImage(newSize, OrientedImage::InterpolationDefault);
            }
        }
    }

    const qreal boundHeight = thumbSize_.height();
    if (!thumbImage_.isNull() && thumbImage_.size().height() > boundHeight) {
        // Only the height is cut, around the middle. The offset is taken in whole rows so that the
        // cut is exactly the bound's height even when the surplus is odd.
        const int surplus = thumbImage_.size().height() - int(std::ceil(boundHeight - 1e-4));
        const QRectF rect(0, std::floor(surplus / 2.0), thumbSize_.width(), boundHeight);
        thumbImage_ = thumbImage_.croppedImage(rect);
    }
    if (thumbImage_.isNull()) return fail(ErrorNoImage);

    genNewImage_ = true;
    if (resultPath_.isEmpty() || isCancelled()) return;
    encodeAndWrite(thumbImage_, 100);
}

void CompressImageOperation::runReencode() {
    if (isCancelled()) return;
    if (image_.isNull() && !resultPath_.isEmpty()) {
        // A JPEG file goes straight from decompressor to compressor with one full-size picture in
        // memory, never turned as a second copy: as the codec's own planes when it can (camera
        // photos), else as RGB band by band on the idle cores, each band's thread decoding just
        // the stored rows or columns that become its upright rows.
        QByteArray data = transcodeJpegFile();
        if (!data.isEmpty()) {
            genNewImage_ = true;
            if (isCancelled()) return;
            fileSize_ = std::uint64_t(data.size());
            return writeAndSettle(data);
        }
        if (isCancelled()) return;
    }

    OrientedImage source = image_;
    if (source.isNull()) {
        QImageReader reader(path_);
        const SourceHeader header = readHeader(reader);
        source = decodeSource(reader, header, QSize());
    }
    if (source.isNull()) return fail(ErrorNoImage);

    if (source.orientation() != OrientedImage::Up && !resultPath_.isEmpty()) {
        // The encoder takes the stored rows in upright order itself: same pixels as redrawing
        // first, without a second full-size copy of the picture.
        genNewImage_ = true;
        if (isCancelled()) return;
        encodeAndWrite(source, jpegQuality(compressionQuality_));
        return;
    }
    if (source.orientation() != OrientedImage::Up) {
        OrientedImage upright = source.resizedImage(QSizeF(source.size()), OrientedImage::InterpolationDefault);
        // The stored picture is no longer needed: keep one full-size copy, not two.
        source = OrientedImage();
        if (upright.isNull()) return fail(ErrorOrientationFailed);
        source = std::move(upright);
    }

    genNewImage_ = true;
    if (resultPath_.isEmpty() || isCancelled()) return;
    encodeAndWrite(source, jpegQuality(compressionQuality_));
}

QByteArray CompressImageOperation::transcodeJpegFile() const {
    QImageReader reader(path_);
    const SourceHeader header = readHeader(reader);
    if (!header.valid || reader.format() != "jpeg") return QByteArray();
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    const QByteArray jpeg = file.readAll();
    file.close();
    if (JpegDecoder::storedSize(jpeg) != header.storedSize) return QByteArray();
    const int quality = jpegQuality(compressionQuality_);
    {
        // Camera photos (4:2:0 colour) and grey pictures stay in the codec's own planes from
        // decompressor to compressor: a third of the memory, no colour conversion either way.
        const JpegPlanes planes = JpegDecoder::decodeUprightPlanes(jpeg, header.orientation);
        if (!planes.isNull()) return isCancelled() ? QByteArray() : JpegEncoder::encodePlanes(planes, quality);
    }
    if (isCancelled()) return QByteArray();
    QImage upright = JpegDecoder::allocateUpright(header.shownSize());
    if (upright.isNull()) return QByteArray();
    // Taken before the picture is shared with the encoder; the bands write disjoint rows.
    uchar* bits = upright.bits();
    const qsizetype bytesPerLine = upright.bytesPerLine();
    const OrientedImage::Orientation orientation = header.orientation;
    return JpegEncoder::encode(upright, OrientedImage::Up, quality, 0,
                               [&](int y0, int y1) {
                                   return !isCancelled() &&
                                          JpegDecoder::decodeUprightRows(jpeg, orientation, y0, y1, bits, bytesPerLine);
                               });
}

void CompressImageOperation::encodeAndWrite(const OrientedImage& picture, int quality) {
    const QByteArray data = JpegEncoder::encode(picture.pixels(), picture.orientation(), quality);
    fileSize_ = std::uint64_t(data.size());
    if (data.isEmpty()) return fail(ErrorNoImage);
    if (isCancelled()) return;
    writeAndSettle(data);
}

void CompressImageOperation::writeAndSettle(const QByteArray& data) {
    if (!writeResultFile(data, resultPath_)) return fail(ErrorWriteFailed);
    // Cancelled while writing: whoever cancelled will not hear of this file, so it must not stay.
    if (isCancelled()) QFile::remove(resultPath_);
}

bool CompressImageOperation::writeResultFile(const QByteArray& data, const QString& path) {
    // Written beside the result and renamed into place when whole: a process killed while writing
    // leaves no half JPEG under the result's name, which a later run would take for the picture.
    // Only ever a regular file: never a device or pipe named as the result.
    std::error_code ignored;
    const std::filesystem::path target(QFile::encodeName(path).toStdString());
    if (std::filesystem::exists(target, ignored) && !std::filesystem::is_regular_file(target, ignored)) return false;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A short write (a full disk) can surface only when the buffer is flushed: judge both before
    // the rename.
    if (file.write(data) != data.size() || !file.flush() || file.error() != QFileDevice::NoError) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
