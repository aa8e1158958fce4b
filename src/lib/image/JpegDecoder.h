#pragma once

#include "lib/image/JpegPlanes.h"
#include "lib/image/OrientedImage.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

// Full-size JPEG decoding straight on libjpeg that lays the rows down upright as they come out of
// the decompressor. Re-encoding a sideways photo thus holds exactly one full-size picture (the
// upright one) and never walks a second copy to turn it.
class JpegDecoder {
public:
    // The picture in `jpeg` turned by `orientation`, as Format_RGB32 (grey pictures too). Null when
    // the data is not a JPEG libjpeg can decode.
    static QImage decodeUpright(const QByteArray& jpeg, OrientedImage::Orientation orientation);

    // The pieces, for decoding a picture band by band on several threads:
    // the size of the stored grid (invalid when the header cannot be read),
    static QSize storedSize(const QByteArray& jpeg);
    // an uninitialised Format_RGB32 picture of `size`,
    static QImage allocateUpright(const QSize& size);
    // and upright output rows [outY0, outY1) decoded into the picture at `bits` (whose size is the
    // upright size of the stored grid). Only the stored rows or columns those rows come from are
    // decompressed. Bands on different threads write disjoint rows.
    static bool decodeUprightRows(const QByteArray& jpeg, OrientedImage::Orientation orientation, int outY0, int outY1,
                                  uchar* bits, qsizetype bytesPerLine);

    // The picture in `jpeg` turned by `orientation`, as the decompressor's own planes: no chroma
    // upsampling and no colour conversion, which makes a re-encode of a camera photo cheap. Only
    // for 4:2:0 YCbCr and grey JPEGs, and only when every side that the turn reverses is even:
    // reversing an odd side would move the chroma half a sample against the luma. Null otherwise
    // (and when the data cannot be decoded); the caller then takes the RGB road.
    static JpegPlanes decodeUprightPlanes(const QByteArray& jpeg, OrientedImage::Orientation orientation);
};
