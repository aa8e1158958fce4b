/*
 * Tests the JPEG code behind CompressImageOperation. JpegEncoder turns and encodes a QImage in
 * bands, JpegDecoder decodes upright whole or by row bands, and a plane road passes decoded YCbCr
 * planes straight to encodePlanes. The tests demand byte-equal output for one band and several,
 * and pixel-equal results for banded and whole decodes, with Qt's reader as the independent
 * decoder. Helpers build a detailed picture, write a 4:4:4 JPEG through libjpeg, and read sampling
 * factors and quantisation tables from the markers. The last tests run the whole job on a file.
 */
#include "model/CompressImageOperation.h"
#include "lib/image/JpegDecoder.h"
#include "lib/image/JpegEncoder.h"
#include "lib/image/JpegPlanes.h"
#include "lib/image/OrientedImage.h"

#include "TestSupport.h"
#include "support/ImageFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

using namespace ImageFixtures;

namespace {

// Auto-transform is off, so the picture comes back as stored and ignores any EXIF orientation; the
// tests apply orientations themselves.
QImage decode(const QByteArray& jpeg) {
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // With auto-transform on, the reference would already be turned, and applyOrientation would
    // turn it a second time.
    reader.setAutoTransform(false);
    return reader.read();
}

// Quadrants plus a gradient and fine detail, so that a band joined at the wrong place, a restart
// marker numbered wrongly or a row fed twice changes the decoded picture.
QImage detailedImage(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image = quadrantImage(width, height);
    for (int y = 0; y < height; ++y) {
        // Only every seventh column changes: red is shifted by the row, green by the column, and
        // blue by their product, each modulo 256.
        for (int x = 0; x < width; x += 7) {
            const QColor c = image.pixelColor(x, y);
            image.setPixelColor(x, y, QColor((c.red() + y) % 256, (c.green() + x) % 256, (c.blue() + x * y) % 256));
        }
    }
    // Converting last lets the same colour pattern serve the grey cases, reduced by Qt to grey
    // levels.
    return image.convertToFormat(format);
}

struct EncoderCase {
    const char* name;
    QImage::Format format;
    int width;
    int height;
};

class JpegEncoderBandsTest : public ::testing::TestWithParam<EncoderCase> {};

// For each orientation, encoding in 2, 3 or 4 bands must give exactly the bytes of a single band.
// The joins between bands must therefore leave no trace in the stream.
TEST_P(JpegEncoderBandsTest, BandsJoinIntoTheSameStreamAsOneCompressor) {
    const EncoderCase& c = GetParam();
    const QImage image = detailedImage(c.width, c.height, c.format);
    // Walks every orientation value from Up to RightMirrored.
    for (int o = OrientedImage::Up; o <= OrientedImage::RightMirrored; ++o) {
        const auto orientation = OrientedImage::Orientation(o);
        SCOPED_TRACE(o);
        const QByteArray single = JpegEncoder::encode(image, orientation, 90, 1);
        ASSERT_FALSE(single.isEmpty());
        for (int bands : {2, 3, 4}) {
            EXPECT_EQ(JpegEncoder::encode(image, orientation, 90, bands), single) << bands << " bands";
        }
        const QImage decoded = decode(single);
        ASSERT_FALSE(decoded.isNull());
        // Transposing orientations swap the sides, so a 333 × 517 picture must decode as 517 ×
        // 333.
        const QSize shown = OrientedImage::isTransposed(orientation) ? image.size().transposed() : image.size();
        EXPECT_EQ(decoded.size(), shown);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, JpegEncoderBandsTest,
    ::testing::Values(EncoderCase{"Colour", QImage::Format_RGB32, 333, 517},
                      // More than eight MCU rows per band, so the restart numbers wrap inside a band.
                      EncoderCase{"ColourTall", QImage::Format_RGB32, 120, 1300},
                      EncoderCase{"Grey", QImage::Format_Grayscale8, 301, 389}),
    [](const ::testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

TEST(JpegEncoderTest, TurnedPixelsMatchTheRedrawnPicture) {
    // The encoder's own upright walk must agree with the drawing primitive for every orientation.
    const QImage stored = detailedImage(320, 280);
    for (int o = OrientedImage::Up; o <= OrientedImage::RightMirrored; ++o) {
        const auto orientation = OrientedImage::Orientation(o);
        SCOPED_TRACE(o);
        // The two roads must meet: the encoder turning the stored pixels itself, and the picture
        // redrawn upright and then encoded unturned. At quality 100 their decodes must match
        // exactly, which holds only if both feed the encoder the same pixels.
        const OrientedImage picture(stored, orientation);
        const QImage redrawn = picture.resizedImage(QSizeF(picture.size()), OrientedImage::InterpolationDefault).pixels();
        const QImage direct = decode(JpegEncoder::encode(stored, orientation, 100));
        const QImage viaRedraw = decode(JpegEncoder::encode(redrawn, OrientedImage::Up, 100));
        ASSERT_EQ(direct.size(), redrawn.size());
        EXPECT_EQ(direct, viaRedraw);
    }
}

// A fully transparent white picture must decode to black at the centre, within 4 per channel. If
// alpha were dropped, the white would show instead.
TEST(JpegEncoderTest, TransparentPictureIsLaidOverBlack) {
    QImage translucent(300, 300, QImage::Format_ARGB32);
    translucent.fill(QColor(255, 255, 255, 0));
    const QImage decoded = decode(JpegEncoder::encode(translucent, OrientedImage::Up, 95));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_TRUE(near(sample(decoded, 0.5, 0.5), QColor(0, 0, 0), 4));
}

TEST(JpegEncoderTest, NullPictureGivesNoData) {
    // A null picture must encode to an empty result.
    EXPECT_TRUE(JpegEncoder::encode(QImage(), OrientedImage::Up, 95).isEmpty());
}

// ---- Decoding upright --------------------------------------------------------------------------

class JpegDecoderTest : public ::testing::TestWithParam<QImage::Format> {};

// decodeUpright must equal Qt's decode turned by applyOrientation, pixel for pixel. It must answer
// RGB32 for both the colour and the grey parameter.
TEST_P(JpegDecoderTest, LaysEveryOrientationDownLikeTurningTheDecodedPicture) {
    // 333 × 517 stored: neither side a multiple of the 16-row strips or of the MCU size.
    const QByteArray jpeg = jpegBytes(detailedImage(333, 517, GetParam()), 90);
    QImage reference = decode(jpeg).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(reference.isNull());
    for (int o = OrientedImage::Up; o <= OrientedImage::RightMirrored; ++o) {
        const auto orientation = OrientedImage::Orientation(o);
        SCOPED_TRACE(o);
        const QImage upright = JpegDecoder::decodeUpright(jpeg, orientation);
        ASSERT_FALSE(upright.isNull());
        EXPECT_EQ(upright.format(), QImage::Format_RGB32);
        EXPECT_EQ(upright, OrientedImage::applyOrientation(reference, orientation));
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegDecoderTest,
                         ::testing::Values(QImage::Format_RGB32, QImage::Format_Grayscale8),
                         [](const ::testing::TestParamInfo<QImage::Format>& info) {
                             // Names the parameter cases Colour and Grey for gtest output.
                             return info.param == QImage::Format_RGB32 ? std::string("Colour") : std::string("Grey");
                         });

TEST_P(JpegDecoderTest, BandsDecodedApartMatchTheWholePicture) {
    // Bands of upright rows, decoded separately into one picture, as the re-encoding threads do.
    // Band edges off the MCU grid make the column crop widen and the row skip stop mid-MCU.
    const QByteArray jpeg = jpegBytes(detailedImage(333, 517, GetParam()), 90);
    for (int o = OrientedImage::Up; o <= OrientedImage::RightMirrored; ++o) {
        const auto orientation = OrientedImage::Orientation(o);
        SCOPED_TRACE(o);
        const QImage whole = JpegDecoder::decodeUpright(jpeg, orientation);
        ASSERT_FALSE(whole.isNull());
        // allocateUpright answers a picture of the whole size. Each band then writes its rows
        // straight into it through bits() and bytesPerLine().
        QImage banded = JpegDecoder::allocateUpright(whole.size());
        ASSERT_EQ(banded.size(), whole.size());
        // The bands are 16, 21, 123, 1 and the remaining rows tall, so several bands start or end
        // inside an MCU row.
        const int edges[] = {0, 16, 37, 160, 161, whole.height()};
        for (size_t i = 0; i + 1 < std::size(edges); ++i) {
            ASSERT_TRUE(JpegDecoder::decodeUprightRows(jpeg, orientation, edges[i], edges[i + 1], banded.bits(),
                                                       banded.bytesPerLine()));
        }
        EXPECT_EQ(banded, whole);
        // A band that runs one row past the picture must be refused.
        EXPECT_FALSE(JpegDecoder::decodeUprightRows(jpeg, orientation, 0, whole.height() + 1, banded.bits(),
                                                    banded.bytesPerLine()));
    }
}

TEST(JpegDecoderTest, BandsOfAPictureCutShortMatchTheWholePicture) {
    // A progressive picture cut short lacks its later scans. Where two bands met, rows once came
    // out different from the whole picture's: libjpeg smoothed the blocks with neighbours that
    // depended on the band's column crop. The last row is the input fuzz/fuzz_jpeg_decode found
    // (its first byte is the fuzzer's orientation).
    QByteArray progressive;
    {
        // Qt's writer, with progressive scans, produces the file, so cutting its bytes leaves only
        // the early scans.
        QBuffer buffer(&progressive);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(detailedImage(333, 517)));
    }
    const char* const kFuzzed =
        "Bv/Y/+AAEEpGSUYAAQEAAAEAAQAA/9sAQwAQCwwOChAOEgwODREQExgoGhgWFhgxIyUAAQEAAAEAAQAA/9sAQwAQ"
        "GhgWFhgwIyUdKDo2PTw5Mzg3QEhcTkBEV0VQbVFXX2JnaGc+TXF5cGR4XGVnY//bAEMBERIWGDEj1R0oOjM9PDkz"
        "ODdASFxOQHx8fHx8fHx8fHx8fHx8fHx8Jnx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHz/wgARCAArATcDASIA"
        "AhEBAxEB/8QAGQABAAMBAQAAAAAAAAAAAAAAAAECAwQF/8QAFgEBAQEAAAAAAAAAAAAAAAAABAID/9oADAMBAAIQ"
        "AxAAAAHydZvFzG0AAAAAAAAAAAEAAhEiEDLm5ubm5uZjY2NjY/8=";
    struct Row {
        const char* name;
        QByteArray jpeg;
    };
    const Row rows[] = {
        {"progressive, first third", progressive.left(progressive.size() / 3)},
        {"progressive, first half", progressive.left(progressive.size() / 2)},
        {"fuzzed progressive picture, cut", QByteArray::fromBase64(kFuzzed).mid(1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int o = OrientedImage::Up; o <= OrientedImage::RightMirrored; ++o) {
            const auto orientation = OrientedImage::Orientation(o);
            SCOPED_TRACE(o);
            const QImage whole = JpegDecoder::decodeUpright(row.jpeg, orientation);
            ASSERT_FALSE(whole.isNull());
            QImage banded = JpegDecoder::allocateUpright(whole.size());
            const int h = whole.height();
            // Edges sit at a third and a half of the height. For example, a 517-row picture is
            // banded at 0, 172, 258 and 517.
            const int edges[] = {0, h / 3, h / 2, h};
            for (size_t i = 0; i + 1 < std::size(edges); ++i) {
                ASSERT_TRUE(JpegDecoder::decodeUprightRows(row.jpeg, orientation, edges[i], edges[i + 1],
                                                           banded.bits(), banded.bytesPerLine()));
            }
            EXPECT_EQ(banded, whole);
        }
    }
}

// ---- Re-encoding through the codec's planes ------------------------------------------------------

// JPEG bytes with every component at full resolution (4:4:4), which the image writer never makes.
QByteArray jpegWithoutSubsampling(const QImage& image, int quality) {
    // The image is converted to RGB888, so each scan line is the packed 3-byte RGB that
    // input_components 3 and JCS_RGB describe.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer and sets size. The buffer is copied into the
    // QByteArray, then released with std::free.
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // jpeg_set_defaults gives the luma 2×2 sampling and the chroma 1×1. Setting the luma to 1×1 as
    // well makes every component full resolution.
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The const_cast only satisfies the JSAMPROW type, since compression only reads the rows.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray out(reinterpret_cast<const char*>(data), qsizetype(size));
    std::free(data);
    return out;
}

// The sampling factors of the frame's components, as "22 11 11" (empty when there is no frame).
std::string samplingOf(const QByteArray& jpeg) {
    // Looks for the first baseline SOF0 marker. The component count sits 9 bytes in, and each
    // component takes 3 bytes, the second holding its horizontal and vertical factors. Printing
    // that byte in hex gives "22 11 11" for 4:2:0 colour.
    const qsizetype at = jpeg.indexOf("\xff\xc0");
    // The bound covers reading the count byte at at + 9. The loop bound then keeps each factor
    // byte inside the data.
    if (at < 0 || at + 10 > jpeg.size()) return {};
    const int components = uchar(jpeg[at + 9]);
    std::string out;
    for (int c = 0; c < components && at + 11 + 3 * c < jpeg.size(); ++c) {
        if (!out.empty()) out += ' ';
        char text[3];
        std::snprintf(text, sizeof text, "%02x", uchar(jpeg[at + 11 + 3 * c]));
        out += text;
    }
    return out;
}

// The 64 entries of quantisation table `id` as stored in the stream (empty when it has none).
QByteArray quantTable(const QByteArray& jpeg, int id) {
    // Walks marker segments from just after SOI at offset 2 and stops at start of scan. Each
    // segment's length counts its own two length bytes, so the next marker is at at + 2 + length.
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xff) {
        const int marker = uchar(jpeg[at + 1]);
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (marker == 0xda) break;
        if (marker == 0xdb) {
            // One DQT segment can hold several tables. Each has a byte of precision and id, then
            // 64 one-byte or 128 two-byte entries, and t + 65 keeps at least one 8-bit table
            // inside the segment.
            for (qsizetype t = at + 4; t + 65 <= at + 2 + length;) {
                const int precision = uchar(jpeg[t]) >> 4;
                const int bytes = precision ? 128 : 64;
                if ((uchar(jpeg[t]) & 0x0f) == id) return jpeg.mid(t + 1, bytes);
                t += 1 + bytes;
            }
        }
        at += 2 + length;
    }
    // A byte that is not 0xff where a marker should be, or the end of the data, ends the walk with
    // no table.
    return {};
}

// One plane's picture samples (padding left out) as a grey image.
QImage planeImage(const JpegPlanes& planes, int component) {
    // Only width(component) samples of each row are copied. The stride padding is left out, so
    // planes compare on picture content alone.
    QImage image(planes.width(component), planes.height(component), QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(image.scanLine(y), planes.row(component, y), size_t(image.width()));
    }
    return image;
}

// Mean absolute difference per channel of two pictures of the same size.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    // Answers 1e9 for pictures of different sizes or a null picture, so any threshold check fails.
    if (x.size() != y.size() || x.isNull()) return 1e9;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            sum += std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    // The sum is averaged over every channel of every pixel. For example, one channel off by 3 in
    // each pixel gives 3 / 3 = 1.0.
    return sum / (3.0 * x.width() * x.height());
}

struct PlanesCase {
    const char* name;
    int width;
    int height;
    bool grey;
};

class JpegPlanesTest : public ::testing::TestWithParam<PlanesCase> {
protected:
    QByteArray jpeg() const {
        const PlanesCase& c = GetParam();
        // The fixed quality of 90 makes every call for one parameter produce the same bytes.
        return jpegBytes(detailedImage(c.width, c.height, c.grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32), 90);
    }
    // Colour planes can only be turned when every side the turn reverses is even.
    bool canTurn(OrientedImage::Orientation o) const {
        const PlanesCase& c = GetParam();
        if (c.grey) return true;
        const bool reversesColumns = o == OrientedImage::UpMirrored || o == OrientedImage::Down ||
                                     o == OrientedImage::Left || o == OrientedImage::RightMirrored;
        const bool reversesRows = o == OrientedImage::Down || o == OrientedImage::DownMirrored ||
                                  o == OrientedImage::Right || o == OrientedImage::RightMirrored;
        // For example, Left reverses columns, so 333-wide colour cannot turn Left, while 336 × 520
        // colour turns every way.
        return !(reversesColumns && c.width % 2) && !(reversesRows && c.height % 2);
    }
};

TEST_P(JpegPlanesTest, EveryPlaneIsTurnedLikeThePicture) {
    const QByteArray data = jpeg();
    // Decoding with Up gives the planes as stored; this is the reference that every turned decode
    // is compared with.
    const JpegPlanes stored = JpegDecoder::decodeUprightPlanes(data, OrientedImage::Up);
    ASSERT_FALSE(stored.isNull());
    ASSERT_EQ(stored.components(), GetParam().grey ? 1 : 3);
    // The planes are what the decompressor makes of the file: grey exactly as the image reader
    // decodes it, colour with the luma of the decoded colours.
    const QImage reference = decode(data);
    if (GetParam().grey) {
        // Grey planes must equal Qt's grey decode exactly.
        EXPECT_EQ(planeImage(stored, 0), reference.convertToFormat(QImage::Format_Grayscale8));
    } else {
        QImage luma(reference.size(), QImage::Format_Grayscale8);
        for (int y = 0; y < luma.height(); ++y) {
            for (int x = 0; x < luma.width(); ++x) {
                const QRgb p = reference.pixel(x, y);
                luma.scanLine(y)[x] = uchar(std::lround(0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p)));
            }
        }
        // Colour luma is checked against the BT.601 luma recomputed from Qt's RGB decode. It must
        // be within a mean of 2.5, not exactly equal, because the RGB round trip rounds.
        EXPECT_LT(meanDifference(planeImage(stored, 0), luma), 2.5);
        // Chroma planes are half the size, rounded up, so a 333-wide picture gives 167.
        EXPECT_EQ(stored.width(1), (GetParam().width + 1) / 2);
        EXPECT_EQ(stored.height(2), (GetParam().height + 1) / 2);
    }

    for (int o = OrientedImage::Up; o <= OrientedImage::RightMirrored; ++o) {
        const auto orientation = OrientedImage::Orientation(o);
        SCOPED_TRACE(o);
        const JpegPlanes turned = JpegDecoder::decodeUprightPlanes(data, orientation);
        if (!canTurn(orientation)) {
            // Reversing an odd side would move the chroma half a sample against the luma.
            EXPECT_TRUE(turned.isNull());
            continue;
        }
        ASSERT_FALSE(turned.isNull());
        const QSize shown = OrientedImage::isTransposed(orientation) ? stored.size().transposed() : stored.size();
        ASSERT_EQ(turned.size(), shown);
        for (int c = 0; c < turned.components(); ++c) {
            SCOPED_TRACE(c);
            // Each plane must turn exactly as applyOrientation turns it as a picture.
            EXPECT_EQ(planeImage(turned, c), OrientedImage::applyOrientation(planeImage(stored, c), orientation));
            // The padding repeats the last column and row, as a compressor extends a picture.
            bool padded = true;
            const int w = turned.width(c);
            const int h = turned.height(c);
            for (int y = 0; y < turned.paddedHeight(c); ++y) {
                // Rows past the picture are compared with the last picture row, and columns past
                // the width with the last column.
                const uchar* row = turned.row(c, std::min(y, h - 1));
                const uchar* actual = turned.row(c, y);
                for (qsizetype x = 0; x < turned.stride(c); ++x) padded &= actual[x] == row[std::min<qsizetype>(x, w - 1)];
            }
            EXPECT_TRUE(padded);
            // The stride must cover at least the width rounded up to 8. For example, a 167-sample
            // chroma row needs at least 168.
            EXPECT_GE(turned.stride(c), (w + 7) / 8 * 8);
            // Padded height covers whole MCU rows in the plane's own units. With an mcuHeight of
            // 16, chroma subsampled by 2 must pad to a multiple of 8 rows.
            EXPECT_EQ(turned.paddedHeight(c) % (turned.mcuHeight() / turned.subsampling(c)), 0);
        }
    }
}

// encodePlanes must give the same bytes for 1 to 4 bands and keep the source's sampling: "22 11
// 11" for colour, "11" for grey.
TEST_P(JpegPlanesTest, BandsJoinIntoTheSameStreamAsOneCompressor) {
    const QByteArray data = jpeg();
    const JpegPlanes planes = JpegDecoder::decodeUprightPlanes(data, OrientedImage::Up);
    ASSERT_FALSE(planes.isNull());
    const QByteArray single = JpegEncoder::encodePlanes(planes, 90, 1);
    ASSERT_FALSE(single.isEmpty());
    for (int bands : {2, 3, 4}) EXPECT_EQ(JpegEncoder::encodePlanes(planes, 90, bands), single) << bands << " bands";
    EXPECT_EQ(samplingOf(single), GetParam().grey ? "11" : "22 11 11");
    // The same picture at nearly the same quality: only one more round of quantisation.
    const QImage decoded = decode(single);
    ASSERT_EQ(decoded.size(), planes.size());
    // Against the source decode, one more round of quantisation must stay within a mean difference
    // of 1.5.
    EXPECT_LT(meanDifference(decoded, decode(data)), 1.5);
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegPlanesTest,
                         ::testing::Values(PlanesCase{"EvenColour", 336, 520, false},
                                           PlanesCase{"OddColour", 333, 517, false},
                                           // Restart numbers wrap inside a band.
                                           PlanesCase{"TallColour", 120, 1300, false},
                                           PlanesCase{"OddGrey", 333, 517, true}),
                         [](const ::testing::TestParamInfo<PlanesCase>& info) { return std::string(info.param.name); });

// 4:4:4 input, non-JPEG text and a stream cut at 40 bytes must each give null planes. Null planes
// must encode to nothing, while a 4:2:0 colour file is accepted.
TEST(JpegPlanesTest, OnlyFourTwoZeroColourAndGreyAreTakenAsPlanes) {
    const QImage picture = detailedImage(96, 64);
    EXPECT_TRUE(JpegDecoder::decodeUprightPlanes(jpegWithoutSubsampling(picture, 90), OrientedImage::Up).isNull());
    EXPECT_FALSE(JpegDecoder::decodeUprightPlanes(jpegBytes(picture, 90), OrientedImage::Up).isNull());
    EXPECT_TRUE(JpegDecoder::decodeUprightPlanes(QByteArray("not a picture, just words"), OrientedImage::Up).isNull());
    EXPECT_TRUE(JpegDecoder::decodeUprightPlanes(jpegBytes(picture).left(40), OrientedImage::Right).isNull());
    EXPECT_TRUE(JpegEncoder::encodePlanes(JpegPlanes(), 90).isEmpty());
}

struct ReencodeCase {
    const char* name;
    int width;
    int height;
    // The EXIF orientation number, which withExifOrientation writes into the file and
    // orientationFromExif maps to an orientation.
    int exif;
    enum Source { Colour, Grey, NoSubsampling } source;
    bool throughPlanes;  // the road the job must take
};

class JpegReencodeTest : public ::testing::TestWithParam<ReencodeCase> {};

// Runs CompressImageOperation on a file carrying an EXIF orientation. Its output must match, byte
// for byte, what the expected road makes from the same file in one band.
TEST_P(JpegReencodeTest, FileIsReencodedIntoTheSameBytesAsWholeDecodeThenEncode) {
    const ReencodeCase& c = GetParam();
    const QString dir = TestSupport::makeTempDir(QStringLiteral("compress-codec"));
    const QImage picture = detailedImage(c.width, c.height, c.source == ReencodeCase::Grey ? QImage::Format_Grayscale8
                                                                                           : QImage::Format_RGB32);
    const QByteArray stored =
        c.source == ReencodeCase::NoSubsampling ? jpegWithoutSubsampling(picture, 92) : jpegBytes(picture, 92);
    const QByteArray jpeg = withExifOrientation(stored, c.exif);
    const QString source = QDir(dir).filePath(QStringLiteral("in.jpg"));
    ASSERT_TRUE(writeBytes(source, jpeg));
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(source);
    // Quality 0.95 is matched by 95 in the reference encodes below.
    job->setCompressionQuality(0.95f);
    job->setResultPath(QDir(dir).filePath(QStringLiteral("out.jpg")));
    job->start();
    ASSERT_FALSE(job->error().has_value());
    QFile file(job->resultPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // fileSize must report exactly the bytes written to disk.
    EXPECT_EQ(job->fileSize(), std::uint64_t(written.size()));

    const auto orientation = OrientedImage::orientationFromExif(c.exif);
    // Whole decode, turn and encode in one band on the RGB road: the independent reference.
    const QByteArray viaRgb =
        JpegEncoder::encode(JpegDecoder::decodeUpright(jpeg, orientation), OrientedImage::Up, 95, 1);
    ASSERT_FALSE(viaRgb.isEmpty());
    // The plane road's output must be the one-band plane encode and must keep the source's
    // sampling.
    if (c.throughPlanes) {
        const JpegPlanes planes = JpegDecoder::decodeUprightPlanes(jpeg, orientation);
        ASSERT_FALSE(planes.isNull());
        EXPECT_EQ(written, JpegEncoder::encodePlanes(planes, 95, 1));
        EXPECT_EQ(samplingOf(written), c.source == ReencodeCase::Grey ? "11" : "22 11 11");
        // The upright source picture, and closer to it than the RGB road gets (which resamples the
        // chroma once more), at the same quality.
        const QImage source = OrientedImage::applyOrientation(decode(jpeg), orientation);
        const double drift = meanDifference(decode(written), source);
        EXPECT_LT(drift, 1.5);
        // The plane road must end up no further from the upright source than the RGB road does.
        EXPECT_LE(drift, meanDifference(decode(viaRgb), source));
        // Both roads must use the same quantisation tables, so the drift comparison is made at
        // equal quantisation.
        EXPECT_EQ(quantTable(written, 0), quantTable(viaRgb, 0));
        EXPECT_FALSE(quantTable(written, 0).isEmpty());
        if (c.source != ReencodeCase::Grey) {
            EXPECT_EQ(quantTable(written, 1), quantTable(viaRgb, 1));
        }
    } else {
        EXPECT_EQ(written, viaRgb);
    }
}

// Odd colour sides take the plane road only when the orientation reverses no odd side. EXIF 1 and
// 5 do, while 3, 6 and 7 fall back to RGB. Grey takes the plane road even at 6, and 4:4:4 takes
// the RGB road.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegReencodeTest,
    ::testing::Values(ReencodeCase{"EvenUp", 336, 520, 1, ReencodeCase::Colour, true},
                      ReencodeCase{"EvenDown", 336, 520, 3, ReencodeCase::Colour, true},
                      ReencodeCase{"EvenRight", 336, 520, 6, ReencodeCase::Colour, true},
                      ReencodeCase{"EvenRightMirrored", 336, 520, 7, ReencodeCase::Colour, true},
                      ReencodeCase{"OddUp", 333, 517, 1, ReencodeCase::Colour, true},
                      ReencodeCase{"OddLeftMirrored", 333, 517, 5, ReencodeCase::Colour, true},
                      ReencodeCase{"OddDown", 333, 517, 3, ReencodeCase::Colour, false},
                      ReencodeCase{"OddRight", 333, 517, 6, ReencodeCase::Colour, false},
                      ReencodeCase{"OddRightMirrored", 333, 517, 7, ReencodeCase::Colour, false},
                      ReencodeCase{"GreyOddRight", 333, 517, 6, ReencodeCase::Grey, true},
                      ReencodeCase{"NoSubsamplingRight", 336, 520, 6, ReencodeCase::NoSubsampling, false}),
    [](const ::testing::TestParamInfo<ReencodeCase>& info) { return std::string(info.param.name); });

// Text, empty input and a stream cut off in its header must each answer a null picture.
TEST(JpegDecoderTest, DataThatIsNotAJpegGivesNoPicture) {
    EXPECT_TRUE(JpegDecoder::decodeUpright(QByteArray("not a picture, just words"), OrientedImage::Up).isNull());
    EXPECT_TRUE(JpegDecoder::decodeUpright(QByteArray(), OrientedImage::Right).isNull());
    // A stream cut off in its header.
    const QByteArray jpeg = jpegBytes(quadrantImage(64, 48));
    EXPECT_TRUE(JpegDecoder::decodeUpright(jpeg.left(40), OrientedImage::Up).isNull());
}

}  // namespace
