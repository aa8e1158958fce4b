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

// Stored rows [sy0, sy0 + count) in `strip` go to their upright places.
void placeStrip(const Target& t, const uchar* strip, int sy0, int count) {
    const int width = t.storedWidth;
    const int height = t.storedHeight;
    const auto* stripRows = reinterpret_cast<const quint32*>(strip);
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
        break;
    }
    // Sideways: stored column sx becomes output row f(sx); stored row sy becomes output column
    // g(sy). Each output row receives `count` neighbouring pixels: one cache line per row.
    const bool rowFromLeft = t.orientation == OrientedImage::Right || t.orientation == OrientedImage::LeftMirrored;
    const bool columnFromBottom = t.orientation == OrientedImage::Right || t.orientation == OrientedImage::RightMirrored;
    for (int sx = 0; sx < width; ++sx) {
        quint32* out = t.row(rowFromLeft ? sx : width - 1 - sx);
        if (columnFromBottom) {
            const int x0 = height - 1 - sy0;
            for (int r = 0; r < count; ++r) out[x0 - r] = stripRows[r * width + sx];
        } else {
            for (int r = 0; r < count; ++r) out[sy0 + r] = stripRows[r * width + sx];
        }
    }
}

// Only plain data lives in this frame, so leaving it by longjmp on a libjpeg error is safe.
bool decodeInto(const QByteArray* jpeg, Orientation orientation, QImage* out, std::vector<uchar>* strip) {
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
    info.out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&info);
        return false;  // left to the image reader, which knows about inverted Adobe CMYK
    }
    jpeg_start_decompress(&info);

    const int width = int(info.output_width);
    const int height = int(info.output_height);
    const bool sideways = OrientedImage::isTransposed(orientation);
    const int outWidth = sideways ? height : width;
    const int outHeight = sideways ? width : height;
    const size_t bytesPerLine = size_t(outWidth) * 4;
    uchar* bits = allocatePixels(bytesPerLine * size_t(outHeight));
    if (!bits) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    *out = QImage(bits, outWidth, outHeight, qsizetype(bytesPerLine), QImage::Format_RGB32, releasePixels, bits);

    Target target;
    target.bits = bits;
    target.bytesPerLine = qsizetype(bytesPerLine);
    target.storedWidth = width;
    target.storedHeight = height;
    target.orientation = orientation;
    if (sideways) strip->resize(size_t(kStripRows) * size_t(width) * 4);

    JSAMPROW rows[kStripRows];
    while (info.output_scanline < info.output_height) {
        const int sy0 = int(info.output_scanline);
        const int want = std::min(kStripRows, height - sy0);
        for (int r = 0; r < want; ++r) {
            if (sideways) {
                rows[r] = strip->data() + size_t(r) * size_t(width) * 4;
            } else {
                const bool flipped = orientation == OrientedImage::Down || orientation == OrientedImage::DownMirrored;
                rows[r] = reinterpret_cast<JSAMPROW>(target.row(flipped ? height - 1 - (sy0 + r) : sy0 + r));
            }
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
        placeStrip(target, sideways ? strip->data() : nullptr, sy0, got);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

QImage JpegDecoder::decodeUpright(const QByteArray& jpeg, OrientedImage::Orientation orientation) {
    if (jpeg.size() < 4) return QImage();
    QImage out;
    std::vector<uchar> strip;
    if (!decodeInto(&jpeg, orientation, &out, &strip)) return QImage();
    return out;
}
