#pragma once

#include <QImage>
#include <QImageIOHandler>
#include <QRectF>
#include <QSize>
#include <QSizeF>

// A picture as the camera stored it plus the orientation it must be shown in, the way a photo
// arrives from the picker or from a JPEG with an EXIF orientation tag. `size()` is the size as
// shown (width and height swapped for the four sideways orientations); `pixels()` is the stored
// grid. The scaling primitives below always hand back an upright picture.
class OrientedImage {
public:
    // Same order and meaning as the phone platform's image orientations.
    enum Orientation {
        Up = 0,             // EXIF 1
        Down = 1,           // EXIF 3: turned half round
        Left = 2,           // EXIF 8: shown turned a quarter anticlockwise
        Right = 3,          // EXIF 6: shown turned a quarter clockwise
        UpMirrored = 4,     // EXIF 2
        DownMirrored = 5,   // EXIF 4
        LeftMirrored = 6,   // EXIF 5: transposed
        RightMirrored = 7,  // EXIF 7: transversed
    };

    // Same values as the platform's interpolation qualities. Default (0) is what every caller uses.
    enum InterpolationQuality {
        InterpolationDefault = 0,
        InterpolationNone = 1,
        InterpolationLow = 2,
        InterpolationHigh = 3,
        InterpolationMedium = 4,
    };

    // Content modes accepted by resizedImageWithContentMode (platform values; 0, "scale to fill",
    // is not one of them).
    enum ContentMode { ScaleAspectFit = 1, ScaleAspectFill = 2 };

    OrientedImage() = default;
    explicit OrientedImage(QImage pixels, Orientation orientation = Up);

    bool isNull() const { return pixels_.isNull(); }
    const QImage& pixels() const { return pixels_; }
    Orientation orientation() const { return orientation_; }
    // Size as shown, in pixels (one point is one pixel here).
    QSize size() const;

    static bool isTransposed(Orientation orientation);
    // EXIF orientation tag value (1..8) to orientation; anything else is Up.
    static Orientation orientationFromExif(int exifOrientation);
    // The transformation an image reader reports for a file, as an orientation.
    static Orientation orientationFromTransformation(QImageIOHandler::Transformations transformation);

    // Draws the picture upright into a new bitmap of `newSize` (rounded outward to whole pixels),
    // without alpha. Null when the picture is null or the size is empty.
    OrientedImage resizedImage(const QSizeF& newSize, InterpolationQuality quality) const;
    // Scales proportionally to fit (ScaleAspectFit) or fill (ScaleAspectFill) `bounds`, then
    // draws upright. Any other mode is a programming error: "Unsupported content mode: %d".
    OrientedImage resizedImageWithContentMode(int contentMode, const QSizeF& bounds, InterpolationQuality quality) const;
    // Cuts `rect` (rounded outward, clipped to the grid) out of the stored pixel grid, ignoring the
    // orientation; the result is upright as stored. Null when nothing of the rect is inside.
    OrientedImage croppedImage(const QRectF& rect) const;

    // The size resizedImageWithContentMode produces for a picture shown at `imageSize`.
    static QSizeF sizeWithContentMode(const QSizeF& imageSize, int contentMode, const QSizeF& bounds);
    // A size rounded outward to whole pixels. Sizes computed as "dimension × ratio" land a hair
    // above a whole number through floating-point error; that hair does not make another pixel.
    static QSize integralSize(const QSizeF& size);

    // The stored grid turned into the upright grid (a pure rearrangement of pixels, no resampling).
    static QImage applyOrientation(const QImage& stored, Orientation orientation);

private:
    QImage pixels_;
    Orientation orientation_ = Up;
};
