#pragma once

#include "lib/image/JpegPlanes.h"
#include "lib/image/OrientedImage.h"

#include <QByteArray>
#include <QImage>

#include <functional>

// JPEG encoding straight on libjpeg, for two things the image writer cannot do:
// - turning the picture upright while its rows are fed to the compressor, so that re-encoding a
//   sideways photo never holds a second, turned full-size copy;
// - compressing a large picture as several horizontal bands at once, one per core. Each band is
//   a run of whole MCU rows with a restart marker after every MCU row, so the bands' entropy-coded
//   data join into one baseline stream (the restart markers renumbered) that is exactly what a
//   single compressor with the same restart interval writes.
class JpegEncoder {
public:
    // `stored` turned by `orientation`, at `quality` 0..100 (4:2:0 colour, or grey for a greyscale
    // picture). `bands` 0 picks the number of bands from the picture and the cores; pictures under
    // 256 rows are always one band without restart markers. Empty on failure.
    static QByteArray encode(const QImage& stored, OrientedImage::Orientation orientation, int quality, int bands = 0);

    // Called on each band's thread, before that band is read, with its upright rows [y0, y1): lets
    // the caller fill the picture band by band in parallel. Answering false fails the encoding.
    using BandPreparer = std::function<bool(int y0, int y1)>;
    static QByteArray encode(const QImage& stored, OrientedImage::Orientation orientation, int quality, int bands,
                             const BandPreparer& prepareBand);

    // The planes as they are (already upright), at `quality`, read by the compressor without any
    // colour conversion or chroma resampling: 4:2:0 colour or grey like the planes. Bands as above.
    static QByteArray encodePlanes(const JpegPlanes& planes, int quality, int bands = 0);

    // Bands (threads) used for one large picture: the cores that are idle right now, at least one.
    static int maxBands();
};
