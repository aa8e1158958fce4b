#include "lib/image/JpegDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "lib/image/JpegErrorManager.h"
#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

using Orientation = OrientedImage::Orientation;

constexpr int kStripRows = 16;
// iMCU rows decoded before they are laid down turned (see decodePlanes).
#ifndef PARCELO_JPEG_PLANE_STRIP
#define PARCELO_JPEG_PLANE_STRIP 4
#endif
constexpr int kPlaneStripMcuRows = PARCELO_JPEG_PLANE_STRIP;

void releasePixels(void* data) { std::free(data); }

// A zero-filled-on-demand buffer for the picture. Large ones are asked to live on huge pages: a
// 12-megapixel picture is 48 MiB, and faulting it in 4 KiB at a time costs more than the turn.
uchar* allocatePixels(size_t bytes) {
    constexpr size_t kHugePage = size_t(2) << 20;
    void* data = nullptr;
    const size_t alignment = bytes >= kHugePage ? kHugePage : 64;
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    if (posix_memalign(&data, alignment, rounded) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    if (alignment == kHugePage) madvise(data, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<uchar*>(data);
}

struct Target {
    uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    int storedWidth = 0;
    int storedHeight = 0;
    Orientation orientation = OrientedImage::Up;

    quint32* row(int y) const { return reinterpret_cast<quint32*>(bits + y * bytesPerLine); }
};

// Sideways: stored column sx becomes output row f(sx), stored row sy output column g(sy). The strip
// holds stored rows [sy0, sy0 + count) of the columns from stripX on; columns [first, last) are
// placed. Each output row receives `count` neighbouring pixels: one cache line per row.
void placeColumns(const Target& t, const uchar* strip, int stripWidth, int stripX, int first, int last, int sy0,
                  int count) {
    const int width = t.storedWidth;
    const int height = t.storedHeight;
    const auto* stripRows = reinterpret_cast<const quint32*>(strip);
    const bool rowFromLeft = t.orientation == OrientedImage::Right || t.orientation == OrientedImage::LeftMirrored;
    const bool columnFromBottom = t.orientation == OrientedImage::Right || t.orientation == OrientedImage::RightMirrored;
    for (int sx = first; sx < last; ++sx) {
        quint32* out = t.row(rowFromLeft ? sx : width - 1 - sx);
        const quint32* in = stripRows + (sx - stripX);
        if (columnFromBottom) {
            const int x0 = height - 1 - sy0;
            for (int r = 0; r < count; ++r) out[x0 - r] = in[r * stripWidth];
        } else {
            for (int r = 0; r < count; ++r) out[sy0 + r] = in[r * stripWidth];
        }
    }
}

// Rows that stay rows, decoded in place: only the mirrored ones need their pixels reversed.
void placeRows(const Target& t, int sy0, int count) {
    const int width = t.storedWidth;
    const int height = t.storedHeight;
    switch (t.orientation) {
    case OrientedImage::Up:
    case OrientedImage::DownMirrored:
        return;  // decoded in place
    case OrientedImage::Down:
    case OrientedImage::UpMirrored:
        // Decoded in place, reversed here.
        for (int r = 0; r < count; ++r) {
            const int y = t.orientation == OrientedImage::Down ? height - 1 - (sy0 + r) : sy0 + r;
            quint32* row = t.row(y);
            for (int a = 0, b = width - 1; a < b; ++a, --b) std::swap(row[a], row[b]);
        }
        return;
    default:
        return;  // sideways pictures go through placeColumns
    }
}

// Decodes the part of the stored picture that becomes output rows [outY0, outY1) and lays it down
// upright into `bits`. Rows that stay rows skip the stored rows before the part (entropy decoding
// only); sideways pictures decode only the stored columns of the part. Only plain data lives in
// this frame, so leaving it by longjmp on a libjpeg error is safe.
bool decodeRows(const QByteArray* jpeg, Orientation orientation, int outY0, int outY1, uchar* bits,
                qsizetype bytesPerLine, std::vector<uchar>* strip) {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = errors.attach();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg->constData()), static_cast<unsigned long>(jpeg->size()));
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return false;  // left to the image reader, which knows about inverted Adobe CMYK
    }
    info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    // A progressive picture cut short lacks its later scans, and libjpeg would smooth each block
    // with its neighbours to hide that. How it smooths depends on the columns cropped for a band,
    // so a picture put together from bands would show seams where they meet: blocks are shown as
    // they came.
    info.do_block_smoothing = FALSE;
    jpeg_start_decompress(&info);

    Target target;
    target.bits = bits;
    target.bytesPerLine = bytesPerLine;
    target.storedWidth = int(info.output_width);
    target.storedHeight = int(info.output_height);
    target.orientation = orientation;
    const int width = target.storedWidth;
    const int height = target.storedHeight;
    const bool sideways = OrientedImage::isTransposed(orientation);
    if (outY0 < 0 || outY1 > (sideways ? width : height) || outY0 >= outY1) {
        jpeg_destroy_decompress(&info);
        return false;
    }

    JSAMPROW rows[kStripRows];
    if (!sideways) {
        const bool flipped = orientation == OrientedImage::Down || orientation == OrientedImage::DownMirrored;
        const int first = flipped ? height - outY1 : outY0;
        const int last = flipped ? height - outY0 : outY1;
        while (int(info.output_scanline) < first) {
            if (jpeg_skip_scanlines(&info, JDIMENSION(first - int(info.output_scanline))) == 0) break;
        }
        while (int(info.output_scanline) < last) {
            const int sy0 = int(info.output_scanline);
            const int want = std::min(kStripRows, last - sy0);
            for (int r = 0; r < want; ++r) {
                rows[r] = reinterpret_cast<JSAMPROW>(target.row(flipped ? height - 1 - (sy0 + r) : sy0 + r));
            }
            int got = 0;
            while (got < want) {
                const int read = int(jpeg_read_scanlines(&info, rows + got, JDIMENSION(want - got)));
                if (read <= 0) break;
                got += read;
            }
            if (got == 0) {
                jpeg_destroy_decompress(&info);
                return false;
            }
            placeRows(target, sy0, got);
        }
        jpeg_destroy_decompress(&info);
        return true;
    }

    // Output rows [outY0, outY1) are stored columns [first, last).
    const bool rowFromLeft = orientation == OrientedImage::Right || orientation == OrientedImage::LeftMirrored;
    const int first = rowFromLeft ? outY0 : width - outY1;
    const int last = rowFromLeft ? outY1 : width - outY0;
    // Chroma upsampling smooths across neighbouring columns, so a cut edge comes out slightly
    // different from the same column in the whole picture: cut one MCU further out on both sides
    // than the columns wanted (libjpeg widens the cut to whole MCUs on top of that).
    const int margin = 16;
    const int cropFirst = std::max(0, first - margin);
    const int cropLast = std::min(width, last + margin);
    JDIMENSION cropX = JDIMENSION(cropFirst);
    JDIMENSION cropWidth = JDIMENSION(cropLast - cropFirst);
    if (cropFirst > 0 || cropLast < width) jpeg_crop_scanline(&info, &cropX, &cropWidth);
    const int stripWidth = int(info.output_width);
    strip->resize(size_t(kStripRows) * size_t(stripWidth) * 4);
    while (info.output_scanline < info.output_height) {
        const int sy0 = int(info.output_scanline);
        const int want = std::min(kStripRows, height - sy0);
        for (int r = 0; r < want; ++r) rows[r] = strip->data() + size_t(r) * size_t(stripWidth) * 4;
        int got = 0;
        while (got < want) {
            const int read = int(jpeg_read_scanlines(&info, rows + got, JDIMENSION(want - got)));
            if (read <= 0) break;
            got += read;
        }
        if (got == 0) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        placeColumns(target, strip->data(), stripWidth, int(cropX), first, last, sy0, got);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

// How a plane's stored samples move when the picture is turned: transposed or not, and which
// stored axes run backwards. Sideways, stored column sx becomes output row sx (or w - 1 - sx) and
// stored row sy output column sy (or h - 1 - sy).
struct Turn {
    bool transposed = false;
    bool reverseColumns = false;
    bool reverseRows = false;
};

Turn turnFor(Orientation orientation) {
    Turn t;
    t.transposed = OrientedImage::isTransposed(orientation);
    switch (orientation) {
    case OrientedImage::Up: break;
    case OrientedImage::UpMirrored: t.reverseColumns = true; break;
    case OrientedImage::Down: t.reverseColumns = t.reverseRows = true; break;
    case OrientedImage::DownMirrored: t.reverseRows = true; break;
    case OrientedImage::Right: t.reverseRows = true; break;
    case OrientedImage::Left: t.reverseColumns = true; break;
    case OrientedImage::LeftMirrored: break;
    case OrientedImage::RightMirrored: t.reverseColumns = t.reverseRows = true; break;
    }
    return t;
}

// Output row k gets column `column + k` of the eight input rows, in their order.
inline void transpose8x8(const uchar* const in[8], int column, uchar* const out[8]) {
#ifdef __SSE2__
    __m128i a[8];
    for (int j = 0; j < 8; ++j) a[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in[j] + column));
    const __m128i b0 = _mm_unpacklo_epi8(a[0], a[1]);
    const __m128i b1 = _mm_unpacklo_epi8(a[2], a[3]);
    const __m128i b2 = _mm_unpacklo_epi8(a[4], a[5]);
    const __m128i b3 = _mm_unpacklo_epi8(a[6], a[7]);
    const __m128i c0 = _mm_unpacklo_epi16(b0, b1);
    const __m128i c1 = _mm_unpackhi_epi16(b0, b1);
    const __m128i c2 = _mm_unpacklo_epi16(b2, b3);
    const __m128i c3 = _mm_unpackhi_epi16(b2, b3);
    const __m128i d[4] = {_mm_unpacklo_epi32(c0, c2), _mm_unpackhi_epi32(c0, c2), _mm_unpacklo_epi32(c1, c3),
                          _mm_unpackhi_epi32(c1, c3)};
    for (int k = 0; k < 4; ++k) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * k]), d[k]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2 * k + 1]), _mm_unpackhi_epi64(d[k], d[k]));
    }
#else
    for (int k = 0; k < 8; ++k) {
        for (int j = 0; j < 8; ++j) out[k][j] = in[j][column + k];
    }
#endif
}

// Lays stored rows [sy0, sy0 + count) of one plane of w × h samples, held in `strip`, down
// turned into plane `component` of `out`. Sideways each output row receives `count` neighbouring
// samples per strip, so the writes stay within a few cache lines per row.
void placeStrip(JpegPlanes* out, int component, const uchar* strip, qsizetype stripStride, int sy0, int count, int w,
                int h, const Turn& t) {
    if (!t.transposed) {
        for (int r = 0; r < count; ++r) {
            const int sy = sy0 + r;
            uchar* dst = out->row(component, t.reverseRows ? h - 1 - sy : sy);
            const uchar* src = strip + qsizetype(r) * stripStride;
            if (t.reverseColumns) {
                for (int x = 0; x < w; ++x) dst[x] = src[w - 1 - x];
            } else {
                std::memcpy(dst, src, size_t(w));
            }
        }
        return;
    }
    const int x0 = t.reverseRows ? h - 1 - sy0 : sy0;
    // Sideways, whole 8 × 8 tiles are turned in registers; what is left at the edges goes sample
    // by sample.
    const int tileRows = count / 8 * 8;
    const int tileColumns = w / 8 * 8;
    // Column tiles outside, row tiles inside: the eight output rows of a column tile are filled
    // along a whole strip's height while their cache lines are at hand.
    const uchar* in[kPlaneStripMcuRows * 16];
    for (int r = 0; r < tileRows; ++r) {
        // Rows fed bottom first when the stored rows run backwards: the turned rows come out
        // reversed, and each tile lands right before the previous one.
        in[r] = strip + qsizetype(t.reverseRows ? (r / 8 * 8) + 7 - (r % 8) : r) * stripStride;
    }
    for (int sx = 0; sx < tileColumns; sx += 8) {
        uchar* outRows[8];
        for (int k = 0; k < 8; ++k) outRows[k] = out->row(component, t.reverseColumns ? w - 1 - (sx + k) : sx + k);
        for (int r = 0; r < tileRows; r += 8) {
            const int at = t.reverseRows ? x0 - r - 7 : x0 + r;
            uchar* const tileOut[8] = {outRows[0] + at, outRows[1] + at, outRows[2] + at, outRows[3] + at,
                                       outRows[4] + at, outRows[5] + at, outRows[6] + at, outRows[7] + at};
            transpose8x8(in + r, sx, tileOut);
        }
    }
    for (int sx = 0; sx < w; ++sx) {
        uchar* dst = out->row(component, t.reverseColumns ? w - 1 - sx : sx);
        const uchar* src = strip + sx;
        const int from = sx < tileColumns ? tileRows : 0;
        if (t.reverseRows) {
            for (int r = from; r < count; ++r) dst[x0 - r] = src[qsizetype(r) * stripStride];
        } else {
            for (int r = from; r < count; ++r) dst[x0 + r] = src[qsizetype(r) * stripStride];
        }
    }
}

// Decodes the whole picture in raw (planar, still subsampled) form and lays it down turned into
// `out`. Only plain data lives in this frame (`out` and `strip` belong to the caller), so leaving
// it by longjmp on a libjpeg error is safe.
bool decodePlanes(const QByteArray* jpeg, Orientation orientation, JpegPlanes* out, std::vector<uchar>* strip) {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = errors.attach();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg->constData()), static_cast<unsigned long>(jpeg->size()));
    jpeg_read_header(&info, TRUE);
    const jpeg_component_info* comp = info.comp_info;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1 && comp[0].h_samp_factor == 1 &&
                      comp[0].v_samp_factor == 1;
    const bool colour = info.jpeg_color_space == JCS_YCbCr && info.num_components == 3 && comp[0].h_samp_factor == 2 &&
                        comp[0].v_samp_factor == 2 && comp[1].h_samp_factor == 1 && comp[1].v_samp_factor == 1 &&
                        comp[2].h_samp_factor == 1 && comp[2].v_samp_factor == 1;
    const Turn turn = turnFor(orientation);
    const int width = int(info.image_width);
    const int height = int(info.image_height);
    if ((!grey && !colour) || (colour && ((turn.reverseColumns && width % 2) || (turn.reverseRows && height % 2)))) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.raw_data_out = TRUE;
    info.out_color_space = info.jpeg_color_space;
    jpeg_start_decompress(&info);

    const int components = grey ? 1 : 3;
    *out = JpegPlanes::allocate(turn.transposed ? QSize(height, width) : QSize(width, height), components);
    if (out->isNull()) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // The strip takes a few iMCU rows of every component, as wide as the stored MCUs reach. Turned
    // sideways, each strip lands as a short run in every output row; a taller strip makes the runs
    // whole cache lines instead of pieces of them that are fetched again for the next strip.
    const int mcu = out->mcuHeight();
    const int stripRows = kPlaneStripMcuRows * mcu;
    const qsizetype lumaStride = (width + mcu - 1) / mcu * mcu;
    qsizetype strides[3];
    qsizetype offsets[3];
    qsizetype total = 0;
    for (int c = 0; c < components; ++c) {
        strides[c] = lumaStride / out->subsampling(c);
        offsets[c] = total;
        total += strides[c] * (stripRows / out->subsampling(c));
    }
    strip->resize(size_t(total));
    while (info.output_scanline < info.output_height) {
        const int sy0 = int(info.output_scanline);
        for (int m = 0; m < kPlaneStripMcuRows && info.output_scanline < info.output_height; ++m) {
            JSAMPROW rows[3][16];
            JSAMPARRAY planes[3];
            for (int c = 0; c < components; ++c) {
                const int perMcu = mcu / out->subsampling(c);
                for (int r = 0; r < perMcu; ++r) {
                    rows[c][r] = strip->data() + offsets[c] + (m * perMcu + r) * strides[c];
                }
                planes[c] = rows[c];
            }
            if (jpeg_read_raw_data(&info, planes, JDIMENSION(mcu)) == 0) {
                jpeg_destroy_decompress(&info);
                return false;
            }
        }
        const int decoded = int(info.output_scanline) - sy0;
        for (int c = 0; c < components; ++c) {
            const int s = out->subsampling(c);
            const int w = (width + s - 1) / s;
            const int h = (height + s - 1) / s;
            const int first = sy0 / s;
            const int count = std::min(decoded / s, h - first);
            if (count > 0) placeStrip(out, c, strip->data() + offsets[c], strides[c], first, count, w, h, turn);
        }
    }
    jpeg_destroy_decompress(&info);
    out->padEdges();
    return true;
}

}  // namespace

JpegPlanes JpegDecoder::decodeUprightPlanes(const QByteArray& jpeg, OrientedImage::Orientation orientation) {
    if (jpeg.size() < 4) return JpegPlanes();
    JpegPlanes planes;
    std::vector<uchar> strip;
    if (!decodePlanes(&jpeg, orientation, &planes, &strip)) return JpegPlanes();
    return planes;
}

QSize JpegDecoder::storedSize(const QByteArray& jpeg) {
    jpeg_decompress_struct info;
    JpegErrorManager errors;
    info.err = errors.attach();
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return QSize();
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    const QSize size(int(info.image_width), int(info.image_height));
    jpeg_destroy_decompress(&info);
    return size;
}

QImage JpegDecoder::allocateUpright(const QSize& size) {
    if (size.isEmpty()) return QImage();
    const size_t bytesPerLine = size_t(size.width()) * 4;
    uchar* bits = allocatePixels(bytesPerLine * size_t(size.height()));
    if (!bits) return QImage();
    return QImage(bits, size.width(), size.height(), qsizetype(bytesPerLine), QImage::Format_RGB32, releasePixels, bits);
}

bool JpegDecoder::decodeUprightRows(const QByteArray& jpeg, OrientedImage::Orientation orientation, int outY0,
                                    int outY1, uchar* bits, qsizetype bytesPerLine) {
    if (jpeg.size() < 4 || !bits) return false;
    std::vector<uchar> strip;
    return decodeRows(&jpeg, orientation, outY0, outY1, bits, bytesPerLine, &strip);
}

QImage JpegDecoder::decodeUpright(const QByteArray& jpeg, OrientedImage::Orientation orientation) {
    if (jpeg.size() < 4) return QImage();
    const QSize stored = storedSize(jpeg);
    if (stored.isEmpty()) return QImage();
    QImage out = allocateUpright(OrientedImage::isTransposed(orientation) ? stored.transposed() : stored);
    if (out.isNull()) return QImage();
    // Written through the raw pointer: `out` is not shared yet, and bits() would not detach it.
    if (!decodeUprightRows(jpeg, orientation, 0, out.height(), out.bits(), out.bytesPerLine())) return QImage();
    return out;
}
