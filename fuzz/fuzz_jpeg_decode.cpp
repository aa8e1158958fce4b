// The JPEG decoder that turns senders' pictures upright for renditions. Input: one byte whose low
// three bits choose the orientation, then the JPEG. Every way in (whole RGB, codec planes, bands
// of rows) must fail cleanly or give a picture of the upright size; the bands, decoded apart, must
// put together the whole picture. libjpeg leaves a failing decode by longjmp: ASan and LSan see
// whether that path leaks or touches anything it should not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/image/JpegDecoder.h"

namespace {

#define require(condition)                                                                 \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "property failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// Pictures beyond this many pixels are only measured: decoding them would take the fuzzer's time
// and memory without reaching other code.
constexpr qint64 kMaxPixels = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto orientation = static_cast<OrientedImage::Orientation>(data[0] & 7);
    const QByteArray jpeg(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QSize stored = JpegDecoder::storedSize(jpeg);
    if (stored.isEmpty() || qint64(stored.width()) * stored.height() > kMaxPixels) return 0;
    const QSize upright = OrientedImage::isTransposed(orientation) ? stored.transposed() : stored;

    const QImage whole = JpegDecoder::decodeUpright(jpeg, orientation);
    if (!whole.isNull()) require(whole.size() == upright && whole.format() == QImage::Format_RGB32);

    const JpegPlanes planes = JpegDecoder::decodeUprightPlanes(jpeg, orientation);
    if (!planes.isNull()) require(planes.size() == upright);

    QImage bands = JpegDecoder::allocateUpright(upright);
    require(!bands.isNull());
    uchar* bits = bands.bits();
    const int middle = upright.height() / 2;
    bool ok = true;
    if (middle > 0)
        ok = JpegDecoder::decodeUprightRows(jpeg, orientation, 0, middle, bits, bands.bytesPerLine());
    ok = ok && JpegDecoder::decodeUprightRows(jpeg, orientation, middle, upright.height(), bits,
                                              bands.bytesPerLine());
    // Rows out of the picture are refused, not written.
    require(!JpegDecoder::decodeUprightRows(jpeg, orientation, 0, upright.height() + 1, bits,
                                            bands.bytesPerLine()));
    require(ok == !whole.isNull());
    if (ok) {
        for (int y = 0; y < upright.height(); ++y)
            require(std::memcmp(bands.constScanLine(y), whole.constScanLine(y),
                                size_t(upright.width()) * 4) == 0);
    }
    return 0;
}
