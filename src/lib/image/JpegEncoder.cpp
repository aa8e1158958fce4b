#include "lib/image/JpegEncoder.h"

#include <QThread>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "lib/image/JpegErrorManager.h"

namespace {

using Orientation = OrientedImage::Orientation;

// Pictures shorter than this are one band without restart markers: not worth a thread.
constexpr int kMinRowsForBands = 256;
// Output rows rearranged at a time. For a sideways picture each block is one pass down the whole
// stored picture, so a taller block means fewer passes (and fewer page walks) over it.
#ifndef PARCELO_JPEG_BLOCK_ROWS
#define PARCELO_JPEG_BLOCK_ROWS 64
#endif
constexpr int kBlockRows = PARCELO_JPEG_BLOCK_ROWS;

// What the compressor reads: the stored grid and how to walk it upright.
struct Source {
    const QImage* image = nullptr;
    Orientation orientation = OrientedImage::Up;
    int bytesPerPixel = 4;
    int outWidth = 0;
    int outHeight = 0;
};

// Output row y' taken from a stored row (orientations that keep rows as rows).
int storedRowFor(const Source& s, int y) {
    const bool flipped = s.orientation == OrientedImage::Down || s.orientation == OrientedImage::DownMirrored;
    return flipped ? s.image->height() - 1 - y : y;
}
bool rowReversed(const Source& s) {
    return s.orientation == OrientedImage::Down || s.orientation == OrientedImage::UpMirrored;
}
// Sideways orientations: output row y' is stored column storedColumnFor(y'), and output column x'
// comes from stored row x' or (height - 1 - x').
int storedColumnFor(const Source& s, int y) {
    const bool fromLeft = s.orientation == OrientedImage::Right || s.orientation == OrientedImage::LeftMirrored;
    return fromLeft ? y : s.image->width() - 1 - y;
}
bool columnFromBottom(const Source& s) {
    return s.orientation == OrientedImage::Right || s.orientation == OrientedImage::RightMirrored;
}

template <class Pixel>
void gatherTransposed(const Source& s, int y0, int count, uchar* buffer) {
    const int storedHeight = s.image->height();
    const bool fromBottom = columnFromBottom(s);
    int columns[kBlockRows];
    for (int k = 0; k < count; ++k) columns[k] = storedColumnFor(s, y0 + k);
    const int stride = s.outWidth;
    auto* out = reinterpret_cast<Pixel*>(buffer);
    // One stored row at a time, taking the few neighbouring pixels this block of output rows
    // needs: the stored picture is read in order, a cache line at a time.
    for (int sy = 0; sy < storedHeight; ++sy) {
        const auto* row = reinterpret_cast<const Pixel*>(s.image->constScanLine(sy));
        const int x = fromBottom ? storedHeight - 1 - sy : sy;
        for (int k = 0; k < count; ++k) out[k * stride + x] = row[columns[k]];
    }
}

template <class Pixel>
void gatherReversed(const Source& s, int y0, int count, uchar* buffer) {
    const int width = s.outWidth;
    for (int k = 0; k < count; ++k) {
        const auto* row = reinterpret_cast<const Pixel*>(s.image->constScanLine(storedRowFor(s, y0 + k)));
        auto* out = reinterpret_cast<Pixel*>(buffer) + k * width;
        for (int x = 0; x < width; ++x) out[x] = row[width - 1 - x];
    }
}

// Points rows[0..count) at the upright output rows y0.. : straight into the stored picture when
// rows stay rows in order, else into `buffer` after rearranging.
void prepareRows(const Source& s, int y0, int count, uchar* buffer, JSAMPROW* rows) {
    const int rowBytes = s.outWidth * s.bytesPerPixel;
    if (OrientedImage::isTransposed(s.orientation)) {
        if (s.bytesPerPixel == 4) gatherTransposed<quint32>(s, y0, count, buffer);
        else gatherTransposed<quint8>(s, y0, count, buffer);
    } else if (rowReversed(s)) {
        if (s.bytesPerPixel == 4) gatherReversed<quint32>(s, y0, count, buffer);
        else gatherReversed<quint8>(s, y0, count, buffer);
    } else {
        for (int k = 0; k < count; ++k) {
            // libjpeg only reads through these pointers.
            rows[k] = const_cast<JSAMPROW>(s.image->constScanLine(storedRowFor(s, y0 + k)));
        }
        return;
    }
    for (int k = 0; k < count; ++k) rows[k] = buffer + k * rowBytes;
}

struct Band {
    int y0 = 0;
    int y1 = 0;
    QByteArray bytes;  // the band's JPEG
    bool ok = false;
};

// A destination that compresses straight into the band's byte array. It starts with room for a
// generous guess of the compressed size (pages are only touched as they are written) and doubles
// when that is not enough, so a large picture is neither copied while it grows nor afterwards.
struct ByteArrayDestination {
    jpeg_destination_mgr pub;
    QByteArray* bytes;
    qsizetype initialSize;
};

void startDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<ByteArrayDestination*>(info->dest);
    d->bytes->resize(d->initialSize);
    d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->bytes->data());
    d->pub.free_in_buffer = size_t(d->bytes->size());
}

boolean growDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<ByteArrayDestination*>(info->dest);
    const qsizetype used = d->bytes->size();  // libjpeg calls this only on a full buffer
    d->bytes->resize(used * 2);
    d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->bytes->data() + used);
    d->pub.free_in_buffer = size_t(d->bytes->size() - used);
    return TRUE;
}

void finishDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<ByteArrayDestination*>(info->dest);
    d->bytes->resize(d->bytes->size() - qsizetype(d->pub.free_in_buffer));
}

// `samplesPerRow`: luma and chroma samples the compressor takes per picture row.
void useByteArrayDestination(jpeg_compress_struct* info, ByteArrayDestination* d, Band* band, int samplesPerRow) {
    d->bytes = &band->bytes;
    // Half a byte per sample: far above what photos compress to even at quality 100.
    d->initialSize = qsizetype(samplesPerRow) * qsizetype(band->y1 - band->y0) / 2 + 4096;
    d->pub.init_destination = startDestination;
    d->pub.empty_output_buffer = growDestination;
    d->pub.term_destination = finishDestination;
    info->dest = &d->pub;
}

// Compresses output rows [band.y0, band.y1) as a JPEG of its own. Only plain data lives in this
// frame, so leaving it by longjmp on a libjpeg error is safe.
void encodeBand(const Source* s, int quality, bool restartEveryRow, Band* band, uchar* buffer) {
    jpeg_compress_struct info;
    JpegErrorManager errors;
    info.err = errors.attach();
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        band->ok = false;
        return;
    }
    jpeg_create_compress(&info);
    ByteArrayDestination destination;
    useByteArrayDestination(&info, &destination, band, s->bytesPerPixel == 4 ? s->outWidth * 3 / 2 : s->outWidth);
    info.image_width = JDIMENSION(s->outWidth);
    info.image_height = JDIMENSION(band->y1 - band->y0);
    if (s->bytesPerPixel == 1) {
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
    } else {
        info.input_components = 4;
        // QImage::Format_RGB32 is 0xffRRGGBB in a native 32-bit word.
        info.in_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    }
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (restartEveryRow) info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[kBlockRows];
    while (info.next_scanline < info.image_height) {
        const int y = band->y0 + int(info.next_scanline);
        const int count = std::min(kBlockRows, band->y1 - y);
        prepareRows(*s, y, count, buffer, rows);
        jpeg_write_scanlines(&info, rows, JDIMENSION(count));
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    band->ok = true;
}

// Compresses output rows [band.y0, band.y1) of `planes` as a JPEG of its own, the planes read in
// place. Only plain data lives in this frame, so leaving it by longjmp on a libjpeg error is safe.
void encodePlanesBand(const JpegPlanes* planes, int quality, bool restartEveryRow, Band* band) {
    jpeg_compress_struct info;
    JpegErrorManager errors;
    info.err = errors.attach();
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        band->ok = false;
        return;
    }
    jpeg_create_compress(&info);
    ByteArrayDestination destination;
    useByteArrayDestination(&info, &destination, band, planes->isGrey() ? planes->size().width() : planes->size().width() * 3 / 2);
    const int components = planes->components();
    info.image_width = JDIMENSION(planes->size().width());
    info.image_height = JDIMENSION(band->y1 - band->y0);
    info.input_components = components;
    info.in_color_space = planes->isGrey() ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // The planes' own layout, whatever the library's defaults are.
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = planes->isGrey() ? 1 : 2;
    for (int c = 1; c < components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    info.raw_data_in = TRUE;
    if (restartEveryRow) info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    const int mcu = planes->mcuHeight();
    JSAMPROW rows[3][16];
    JSAMPARRAY data[3];
    for (int c = 0; c < components; ++c) data[c] = rows[c];
    while (info.next_scanline < info.image_height) {
        const int y = band->y0 + int(info.next_scanline);
        for (int c = 0; c < components; ++c) {
            const int s = planes->subsampling(c);
            // libjpeg only reads through these pointers.
            for (int r = 0; r < mcu / s; ++r) rows[c][r] = const_cast<JSAMPROW>(planes->row(c, y / s + r));
        }
        if (jpeg_write_raw_data(&info, data, JDIMENSION(mcu)) == 0) break;
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    band->ok = true;
}

// Offsets in one band's JPEG: the frame header's height field and where the scan's entropy-coded
// data starts (it ends right before the closing EOI marker).
struct Layout {
    int heightField = -1;
    int scanData = -1;
};

Layout parseLayout(const unsigned char* data, unsigned long size) {
    Layout layout;
    unsigned long at = 2;  // after SOI
    while (at + 4 <= size && data[at] == 0xff) {
        const unsigned char marker = data[at + 1];
        const unsigned length = (unsigned(data[at + 2]) << 8) | data[at + 3];
        if (marker == 0xc0 || marker == 0xc1) layout.heightField = int(at + 5);
        if (marker == 0xda) {
            layout.scanData = int(at + 2 + length);
            break;
        }
        at += 2 + length;
    }
    return layout;
}

QByteArray joinBands(std::vector<Band>& bands, int totalHeight, int mcuHeight) {
    QByteArray out;
    qsizetype total = 0;
    for (const Band& band : bands) total += band.bytes.size();
    out.reserve(total + 16);
    int intervalsBefore = 0;  // restart intervals (MCU rows) written so far
    for (size_t b = 0; b < bands.size(); ++b) {
        Band& band = bands[b];
        const unsigned long size = static_cast<unsigned long>(band.bytes.size());
        auto* data = reinterpret_cast<unsigned char*>(band.bytes.data());
        const Layout layout = parseLayout(data, size);
        if (layout.scanData < 0 || size < 2 || data[size - 2] != 0xff ||
            data[size - 1] != 0xd9 || (b == 0 && layout.heightField < 0)) {
            return QByteArray();
        }
        const unsigned long end = size - 2;
        if (b == 0) {
            data[layout.heightField] = uchar((totalHeight >> 8) & 0xff);
            data[layout.heightField + 1] = uchar(totalHeight & 0xff);
            out.append(reinterpret_cast<const char*>(data), qsizetype(end));
        } else {
            // The marker that closes the previous band's last interval, then this band's data with
            // its markers numbered on from there.
            out.append(char(0xff));
            out.append(char(0xd0 + ((intervalsBefore - 1) & 7)));
            const qsizetype from = out.size();
            out.append(reinterpret_cast<const char*>(data + layout.scanData), qsizetype(end) - layout.scanData);
            int local = 0;
            char* p = out.data();
            for (qsizetype i = from; i + 1 < out.size(); ++i) {
                if (uchar(p[i]) == 0xff && uchar(p[i + 1]) >= 0xd0 && uchar(p[i + 1]) <= 0xd7) {
                    p[i + 1] = char(0xd0 + ((intervalsBefore + local) & 7));
                    ++local;
                    ++i;
                }
            }
        }
        intervalsBefore += (band.y1 - band.y0 + mcuHeight - 1) / mcuHeight;
    }
    out.append(char(0xff));
    out.append(char(0xd9));
    return out;
}

// Splits `height` rows into bands of whole MCU rows, compresses each on its own thread (the first
// on this one) and joins them. `encode` fills in a band's data and ok.
template <class EncodeBand>
QByteArray encodeInBands(int height, int mcuHeight, int bands, const EncodeBand& encode) {
    const int mcuRows = (height + mcuHeight - 1) / mcuHeight;
    const bool restartEveryRow = height >= kMinRowsForBands;
    int count = bands > 0 ? bands : (restartEveryRow ? JpegEncoder::maxBands() : 1);
    count = std::clamp(count, 1, std::max(1, mcuRows));
    if (!restartEveryRow) count = 1;

    std::vector<Band> parts(static_cast<size_t>(count));
    const int rowsPerBand = (mcuRows + count - 1) / count * mcuHeight;
    for (int b = 0; b < count; ++b) {
        parts[size_t(b)].y0 = std::min(b * rowsPerBand, height);
        parts[size_t(b)].y1 = std::min((b + 1) * rowsPerBand, height);
    }
    parts.erase(std::remove_if(parts.begin(), parts.end(), [](const Band& b) { return b.y1 <= b.y0; }), parts.end());

    auto runBand = [&](size_t b) { encode(&parts[b], restartEveryRow); };
    std::vector<std::thread> helpers;
    for (size_t b = 1; b < parts.size(); ++b) helpers.emplace_back(runBand, b);
    runBand(0);
    for (std::thread& helper : helpers) helper.join();

    QByteArray result;
    const bool allOk = std::all_of(parts.begin(), parts.end(), [](const Band& b) { return b.ok; });
    if (allOk) {
        if (parts.size() == 1) {
            result = std::move(parts[0].bytes);
        } else {
            result = joinBands(parts, height, mcuHeight);
        }
    }
    return result;
}

}  // namespace

int JpegEncoder::maxBands() {
    // Bands only pay on cores nobody else is using: on a busy machine the extra thread waits for a
    // core and the second pass over the entropy-coded data is pure cost. Image work is background
    // work, so it takes the cores that are idle and no more.
    const int cores = std::clamp(QThread::idealThreadCount(), 1, 4);
    double load = 0;
    if (getloadavg(&load, 1) != 1) return cores;
    return std::clamp(cores - int(load + 0.5) + 1, 1, cores);
}

QByteArray JpegEncoder::encode(const QImage& stored, OrientedImage::Orientation orientation, int quality, int bands) {
    return encode(stored, orientation, quality, bands, BandPreparer());
}

QByteArray JpegEncoder::encode(const QImage& stored, OrientedImage::Orientation orientation, int quality, int bands,
                               const BandPreparer& prepareBand) {
    if (stored.isNull()) return QByteArray();
    QImage pixels = stored;
    const bool grey = pixels.format() == QImage::Format_Grayscale8;
    if (!grey && pixels.format() != QImage::Format_RGB32) {
        // Transparency is laid over black, as in every other drawing of ours.
        pixels = OrientedImage(pixels).resizedImage(QSizeF(pixels.size()), OrientedImage::InterpolationNone).pixels();
        if (pixels.isNull()) return QByteArray();
    }

    Source source;
    source.image = &pixels;
    source.orientation = orientation;
    source.bytesPerPixel = grey ? 1 : 4;
    const QSize out = OrientedImage::isTransposed(orientation) ? pixels.size().transposed() : pixels.size();
    source.outWidth = out.width();
    source.outHeight = out.height();
    if (source.outWidth > 65535 || source.outHeight > 65535) return QByteArray();

    const int mcuHeight = grey ? 8 : 16;
    const size_t bufferBytes = size_t(kBlockRows) * size_t(source.outWidth) * size_t(source.bytesPerPixel);
    return encodeInBands(source.outHeight, mcuHeight, bands, [&](Band* band, bool restartEveryRow) {
        if (prepareBand && !prepareBand(band->y0, band->y1)) return;  // stays not ok
        std::vector<uchar> buffer(bufferBytes);
        encodeBand(&source, quality, restartEveryRow, band, buffer.data());
    });
}

QByteArray JpegEncoder::encodePlanes(const JpegPlanes& planes, int quality, int bands) {
    if (planes.isNull()) return QByteArray();
    return encodeInBands(planes.size().height(), planes.mcuHeight(), bands, [&](Band* band, bool restartEveryRow) {
        encodePlanesBand(&planes, quality, restartEveryRow, band);
    });
}
