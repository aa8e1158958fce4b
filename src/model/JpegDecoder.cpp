#include "model/JpegDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <sys/mman.h>

namespace {

using Orientation = OrientedImage::Orientation;

constexpr int kStripRows = 16;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void onOutputMessage(j_common_ptr) {}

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
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onError;
    errors.pub.output_message = onOutputMessage;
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

}  // namespace

QSize JpegDecoder::storedSize(const QByteArray& jpeg) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = onError;
    errors.pub.output_message = onOutputMessage;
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
