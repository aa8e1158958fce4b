#pragma once

#include "model/OrientedImage.h"

#include <QByteArray>
#include <QImage>

// Full-size JPEG decoding straight on libjpeg that lays the rows down upright as they come out of
// the decompressor. Re-encoding a sideways photo thus holds exactly one full-size picture (the
// upright one) and never walks a second copy to turn it.
class JpegDecoder {
public:
    // The picture in `jpeg` turned by `orientation`, as Format_RGB32 (grey pictures too). Null when
    // the data is not a JPEG libjpeg can decode.
    static QImage decodeUpright(const QByteArray& jpeg, OrientedImage::Orientation orientation);
};
