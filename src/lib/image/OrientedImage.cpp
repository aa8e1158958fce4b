/*
 * Pairs a stored pixel grid with the orientation it must be shown in, and turns EXIF tag values
 * and image-reader transformations into that orientation. Sizes are reported as shown, with width
 * and height swapped for the sideways orientations. resizedImage scales in the stored grid, lays
 * any alpha over black through withoutAlpha, then rearranges the pixels upright with
 * applyOrientation and checks the result has the shown target size. resizedImageWithContentMode
 * first derives that target from sizeWithContentMode. croppedImage works on the stored grid alone
 * and drops the orientation.
 */
#include "lib/image/OrientedImage.h"

#include "lib/core/Check.h"

#include <QColorSpace>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

OrientedImage::OrientedImage(QImage pixels, Orientation orientation)
    : pixels_(std::move(pixels)), orientation_(orientation) {}

QSize OrientedImage::size() const {
    if (pixels_.isNull()) return QSize(0, 0);
    // For a sideways orientation the shown size is the stored size transposed: a 4000×3000 grid
    // stored with Right is shown as 3000×4000.
    return isTransposed(orientation_) ? pixels_.size().transposed() : pixels_.size();
}

bool OrientedImage::isTransposed(Orientation orientation) {
    switch (orientation) {
    case Left:
    case Right:
    case LeftMirrored:
    case RightMirrored:
        return true;
    default:
        return false;
    }
}

// Tag 1 and any value outside 2..8 fall to the default and come back as Up.
OrientedImage::Orientation OrientedImage::orientationFromExif(int exifOrientation) {
    switch (exifOrientation) {
    case 2: return UpMirrored;
    case 3: return Down;
    case 4: return DownMirrored;
    case 5: return LeftMirrored;
    case 6: return Right;
    case 7: return RightMirrored;
    case 8: return Left;
    default: return Up;
    }
}

OrientedImage::Orientation OrientedImage::orientationFromTransformation(
    QImageIOHandler::Transformations transformation) {
    // Switches on the integer because the reader reports a flags value; any combination not
    // listed, including no transformation, maps to Up.
    switch (int(transformation)) {
    case QImageIOHandler::TransformationMirror: return UpMirrored;
    case QImageIOHandler::TransformationRotate180: return Down;
    case QImageIOHandler::TransformationFlip: return DownMirrored;
    case QImageIOHandler::TransformationFlipAndRotate90: return LeftMirrored;
    case QImageIOHandler::TransformationRotate90: return Right;
    case QImageIOHandler::TransformationMirrorAndRotate90: return RightMirrored;
    case QImageIOHandler::TransformationRotate270: return Left;
    default: return Up;
    }
}

QSize OrientedImage::integralSize(const QSizeF& size) {
    auto outward = [](qreal v) -> int {
        if (!(v > 0)) return 0;
        return int(std::ceil(v - 1e-4));
    };
    return QSize(outward(size.width()), outward(size.height()));
}

QImage OrientedImage::applyOrientation(const QImage& stored, Orientation orientation) {
    // Quarter turns are exact 90-degree rotations, which the image library does as a pixel
    // rearrangement; mirrors are row or column reversals.
    switch (orientation) {
    case Up: return stored;
    case Down: return stored.mirrored(true, true);
    case Right: return stored.transformed(QTransform().rotate(90));
    case Left: return stored.transformed(QTransform().rotate(270));
    case UpMirrored: return stored.mirrored(true, false);
    case DownMirrored: return stored.mirrored(false, true);
    // A quarter turn followed by a horizontal mirror is the transpose; a null turn (allocation
    // failure) is passed on as a null image.
    case LeftMirrored: {
        const QImage turned = stored.transformed(QTransform().rotate(90));
        return turned.isNull() ? QImage() : turned.mirrored(true, false);
    }
    case RightMirrored: {
        const QImage turned = stored.transformed(QTransform().rotate(90));
        return turned.isNull() ? QImage() : turned.mirrored(false, true);
    }
    }
    // Reached only for values outside the enum, which give a null image.
    return QImage();
}

namespace {
// The drawing target has no alpha: the stored pixels end up as opaque RGBX. A picture with
// transparency is laid over the black of a fresh bitmap, as drawing into one would do.
QImage withoutAlpha(const QImage& image) {
    // Already opaque 32-bit pixels are handed back as they are; other formats without alpha only
    // need a format conversion.
    if (image.format() == QImage::Format_RGB32) return image;
    if (!image.hasAlphaChannel()) return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull()) return QImage();
    // The flat copy takes the source's colour space so that drawing into it does not convert
    // colours.
    flat.setColorSpace(image.colorSpace());
    flat.fill(Qt::black);
    QPainter painter(&flat);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}
}  // namespace

OrientedImage OrientedImage::resizedImage(const QSizeF& newSize, InterpolationQuality quality) const {
    const QSize target = integralSize(newSize);
    if (pixels_.isNull() || target.isEmpty()) return OrientedImage();
    // Scale in the stored grid first (the sideways orientations are drawn transposed), then turn:
    // the turn is a rearrangement at the small size instead of a resampling pass with a rotation.
    const QSize storedTarget = isTransposed(orientation_) ? target.transposed() : target;
    QImage scaled = pixels_;
    // When the grid already has the stored target size, the resampling pass is skipped altogether.
    if (scaled.size() != storedTarget) {
        const Qt::TransformationMode mode =
            quality == InterpolationNone ? Qt::FastTransformation : Qt::SmoothTransformation;
        scaled = scaled.scaled(storedTarget, Qt::IgnoreAspectRatio, mode);
        if (scaled.isNull()) return OrientedImage();
    }
    scaled = withoutAlpha(scaled);
    if (scaled.isNull()) return OrientedImage();
    QImage upright = applyOrientation(scaled, orientation_);
    // Any failure on the way, or a turned size that does not equal the target, gives a null
    // picture rather than a wrong-sized one.
    if (upright.isNull() || upright.size() != target) return OrientedImage();
    return OrientedImage(std::move(upright), Up);
}

// Worked example: a 400×300 picture in 200×200 bounds has ratios 0.5 and 0.667; fit takes the
// smaller, giving 200×150, fill takes the larger, giving about 266.67×200, which integralSize
// later makes 267×200.
QSizeF OrientedImage::sizeWithContentMode(const QSizeF& imageSize, int contentMode, const QSizeF& bounds) {
    if (contentMode != ScaleAspectFit && contentMode != ScaleAspectFill) {
        const QByteArray text = QStringLiteral("Unsupported content mode: %1").arg(contentMode).toUtf8();
        Check::fail(text.constData(), "contentMode == ScaleAspectFit || contentMode == ScaleAspectFill", __FILE__, __LINE__);
    }
    // A picture with no area scales to 0×0, which resizedImage turns into a null result.
    if (imageSize.width() <= 0 || imageSize.height() <= 0) return QSizeF(0, 0);
    const qreal horizontalRatio = bounds.width() / imageSize.width();
    const qreal verticalRatio = bounds.height() / imageSize.height();
    const qreal ratio = contentMode == ScaleAspectFit ? std::min(horizontalRatio, verticalRatio)
                                                      : std::max(horizontalRatio, verticalRatio);
    return QSizeF(imageSize.width() * ratio, imageSize.height() * ratio);
}

OrientedImage OrientedImage::resizedImageWithContentMode(int contentMode, const QSizeF& bounds,
                                                         InterpolationQuality quality) const {
    // Uses the shown size, so the fit or fill ratios are computed against the picture as
    // displayed, not as stored.
    const QSizeF newSize = sizeWithContentMode(QSizeF(size()), contentMode, bounds);
    return resizedImage(newSize, quality);
}

OrientedImage OrientedImage::croppedImage(const QRectF& rect) const {
    if (pixels_.isNull()) return OrientedImage();
    // toAlignedRect rounds outward, so (0.5, 0.5, 10×10) covers (0, 0, 11×11) before being clipped
    // to the grid.
    const QRect grid = rect.toAlignedRect().intersected(pixels_.rect());
    if (grid.isEmpty()) return OrientedImage();
    QImage piece = pixels_.copy(grid);
    if (piece.isNull()) return OrientedImage();
    return OrientedImage(std::move(piece), Up);
}
