#include "model/CompressImageOperation.h"
#include "model/JpegDecoder.h"
#include "model/JpegEncoder.h"
#include "model/OrientedImage.h"

#include "TestSupport.h"
#include "support/ImageFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>

using namespace ImageFixtures;

namespace {

QImage decode(const QByteArray& jpeg) {
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(false);
    return reader.read();
}

// Quadrants plus a gradient and fine detail, so that a band joined at the wrong place, a restart
// marker numbered wrongly or a row fed twice changes the decoded picture.
QImage detailedImage(int width, int height, QImage::Format format = QImage::Format_RGB32) {
    QImage image = quadrantImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 7) {
            const QColor c = image.pixelColor(x, y);
            image.setPixelColor(x, y, QColor((c.red() + y) % 256, (c.green() + x) % 256, (c.blue() + x * y) % 256));
        }
    }
    return image.convertToFormat(format);
}

struct EncoderCase {
    const char* name;
    QImage::Format format;
    int width;
    int height;
};

class JpegEncoderBandsTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(JpegEncoderBandsTest, BandsJoinIntoTheSameStreamAsOneCompressor) {
    const EncoderCase& c = GetParam();
    const QImage image = detailedImage(c.width, c.height, c.format);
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
        const OrientedImage picture(stored, orientation);
        const QImage redrawn = picture.resizedImage(QSizeF(picture.size()), OrientedImage::InterpolationDefault).pixels();
        const QImage direct = decode(JpegEncoder::encode(stored, orientation, 100));
        const QImage viaRedraw = decode(JpegEncoder::encode(redrawn, OrientedImage::Up, 100));
        ASSERT_EQ(direct.size(), redrawn.size());
        EXPECT_EQ(direct, viaRedraw);
    }
}

TEST(JpegEncoderTest, TransparentPictureIsLaidOverBlack) {
    QImage translucent(300, 300, QImage::Format_ARGB32);
    translucent.fill(QColor(255, 255, 255, 0));
    const QImage decoded = decode(JpegEncoder::encode(translucent, OrientedImage::Up, 95));
    ASSERT_FALSE(decoded.isNull());
    EXPECT_TRUE(near(sample(decoded, 0.5, 0.5), QColor(0, 0, 0), 4));
}

TEST(JpegEncoderTest, NullPictureGivesNoData) {
    EXPECT_TRUE(JpegEncoder::encode(QImage(), OrientedImage::Up, 95).isEmpty());
}

// ---- Decoding upright --------------------------------------------------------------------------

class JpegDecoderTest : public ::testing::TestWithParam<QImage::Format> {};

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
        QImage banded = JpegDecoder::allocateUpright(whole.size());
        ASSERT_EQ(banded.size(), whole.size());
        const int edges[] = {0, 16, 37, 160, 161, whole.height()};
        for (size_t i = 0; i + 1 < std::size(edges); ++i) {
            ASSERT_TRUE(JpegDecoder::decodeUprightRows(jpeg, orientation, edges[i], edges[i + 1], banded.bits(),
                                                       banded.bytesPerLine()));
        }
        EXPECT_EQ(banded, whole);
        EXPECT_FALSE(JpegDecoder::decodeUprightRows(jpeg, orientation, 0, whole.height() + 1, banded.bits(),
                                                    banded.bytesPerLine()));
    }
}

TEST(JpegReencodeTest, FileIsReencodedBandByBandIntoTheSameBytesAsWholeDecodeThenEncode) {
    const QString dir = TestSupport::makeTempDir(QStringLiteral("compress-codec"));
    for (int exif : {1, 3, 6, 7}) {
        SCOPED_TRACE(exif);
        const QByteArray jpeg = withExifOrientation(jpegBytes(detailedImage(333, 517), 92), exif);
        const QString source = QDir(dir).filePath(QStringLiteral("in%1.jpg").arg(exif));
        ASSERT_TRUE(writeBytes(source, jpeg));
        auto job = std::make_shared<CompressImageOperation>();
        job->setPath(source);
        job->setCompressionQuality(0.95f);
        job->setResultPath(QDir(dir).filePath(QStringLiteral("out%1.jpg").arg(exif)));
        job->start();
        ASSERT_FALSE(job->error().has_value());
        QFile written(job->resultPath());
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const auto orientation = OrientedImage::orientationFromExif(exif);
        const QByteArray expected = JpegEncoder::encode(JpegDecoder::decodeUpright(jpeg, orientation), OrientedImage::Up, 95, 1);
        EXPECT_EQ(written.readAll(), expected);
    }
}

TEST(JpegDecoderTest, DataThatIsNotAJpegGivesNoPicture) {
    EXPECT_TRUE(JpegDecoder::decodeUpright(QByteArray("not a picture, just words"), OrientedImage::Up).isNull());
    EXPECT_TRUE(JpegDecoder::decodeUpright(QByteArray(), OrientedImage::Right).isNull());
    // A stream cut off in its header.
    const QByteArray jpeg = jpegBytes(quadrantImage(64, 48));
    EXPECT_TRUE(JpegDecoder::decodeUpright(jpeg.left(40), OrientedImage::Up).isNull());
}

}  // namespace
