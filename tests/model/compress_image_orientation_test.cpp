/*
 * Checks that CompressImageOperation and OrientedImage turn a picture upright for each of the
 * eight EXIF orientations. The parameterised fixture writes a 400 × 240 quadrant JPEG with one
 * orientation tag, and each test then re-encodes, scales or crops it (or builds the same picture
 * in memory) and samples the four quadrants against the colours the table says a viewer shows. The
 * last group of tests works on OrientedImage directly, covering the fit and fill sizes, the
 * refused content modes, rounding and alpha in resizing, and cropping on the stored grid.
 */
#include "model/CompressImageOperation.h"
#include "lib/image/OrientedImage.h"

#include "TestSupport.h"
#include "support/ImageFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>

using namespace ImageFixtures;

namespace {

// How a viewer shows the quadrant fixture for each EXIF orientation, worked out from the EXIF
// definitions ("row 0 is the visual right-hand side, column 0 the visual top" and so on), listed
// as the colours seen at the top-left, top-right, bottom-left and bottom-right.
struct ExifCase {
    int exif;
    OrientedImage::Orientation orientation;
    QColor topLeft, topRight, bottomLeft, bottomRight;
};

const ExifCase kExifCases[] = {
    {1, OrientedImage::Up, kTopLeft, kTopRight, kBottomLeft, kBottomRight},
    {2, OrientedImage::UpMirrored, kTopRight, kTopLeft, kBottomRight, kBottomLeft},
    {3, OrientedImage::Down, kBottomRight, kBottomLeft, kTopRight, kTopLeft},
    {4, OrientedImage::DownMirrored, kBottomLeft, kBottomRight, kTopLeft, kTopRight},
    {5, OrientedImage::LeftMirrored, kTopLeft, kBottomLeft, kTopRight, kBottomRight},
    {6, OrientedImage::Right, kBottomLeft, kTopLeft, kBottomRight, kTopRight},
    {7, OrientedImage::RightMirrored, kBottomRight, kTopRight, kBottomLeft, kTopLeft},
    {8, OrientedImage::Left, kTopRight, kBottomRight, kTopLeft, kBottomLeft},
};

constexpr int kStoredWidth = 400;
constexpr int kStoredHeight = 240;

QSize shownSize(const ExifCase& c, int width, int height) {
    // Orientations 5 to 8 are the sideways ones in the table, so the shown width and height swap:
    // stored 400 × 240 shows as 240 × 400.
    return c.exif >= 5 ? QSize(height, width) : QSize(width, height);
}

// Samples at the quarter and three-quarter points of each side, one in each quadrant. The default
// tolerance of 48 absorbs JPEG loss; the lossless in-memory check passes 0.
void expectUpright(const QImage& image, const ExifCase& c, int tolerance = 48) {
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(near(sample(image, 0.25, 0.25), c.topLeft, tolerance)) << "top-left";
    EXPECT_TRUE(near(sample(image, 0.75, 0.25), c.topRight, tolerance)) << "top-right";
    EXPECT_TRUE(near(sample(image, 0.25, 0.75), c.bottomLeft, tolerance)) << "bottom-left";
    EXPECT_TRUE(near(sample(image, 0.75, 0.75), c.bottomRight, tolerance)) << "bottom-right";
}

class ExifOrientationTest : public ::testing::TestWithParam<ExifCase> {
protected:
    // Each case gets its own file, named after its EXIF value, encoded at quality 95 before the
    // orientation tag is added to the JPEG bytes.
    void SetUp() override {
        dir = TestSupport::makeTempDir(QStringLiteral("compress-exif"));
        source = QDir(dir).filePath(QStringLiteral("exif%1.jpg").arg(GetParam().exif));
        const QByteArray jpeg = jpegBytes(quadrantImage(kStoredWidth, kStoredHeight), 95);
        ASSERT_TRUE(writeBytes(source, withExifOrientation(jpeg, GetParam().exif)));
    }
    // Output paths stay in the per-test temporary directory, so cases cannot read each other's
    // results.
    QString result(const char* name) const { return QDir(dir).filePath(QString::fromLatin1(name)); }

    QString dir;
    QString source;
};

TEST_P(ExifOrientationTest, ReencodedFileComesOutUpright) {
    const ExifCase& c = GetParam();
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(source);
    job->setCompressionQuality(0.95f);
    job->setResultPath(result("reencoded.jpg"));
    job->start();
    ASSERT_FALSE(job->error().has_value());
    EXPECT_TRUE(job->genNewImage());
    // Read back without applying any orientation: the pixels themselves must be upright.
    const QImage written = readStored(result("reencoded.jpg"));
    // A sideways tag must come out as a swapped pixel grid, not as the stored 400 × 240 with a
    // tag.
    EXPECT_EQ(written.size(), shownSize(c, kStoredWidth, kStoredHeight));
    expectUpright(written, c);
}

TEST_P(ExifOrientationTest, RenditionComesOutUprightAtTheShownProportions) {
    const ExifCase& c = GetParam();
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(source);
    // A zero height asks for the width alone; the height follows the shown proportions.
    job->setThumbSize({120, 0});
    job->setResultPath(result("rendition.jpg"));
    job->start();
    ASSERT_FALSE(job->error().has_value());
    ASSERT_TRUE(job->genNewImage());
    // Landscape shows 400 × 240, so 120 wide gives 240 × 120 / 400 = 72 rows; portrait shows 240 ×
    // 400, giving 400 × 120 / 240 = 200 rows.
    const QSize expected = c.exif >= 5 ? QSize(120, 200) : QSize(120, 72);
    EXPECT_EQ(job->thumbImage().size(), expected);
    const QImage written = readStored(result("rendition.jpg"));
    EXPECT_EQ(written.size(), expected);
    expectUpright(written, c);
}

TEST_P(ExifOrientationTest, ThumbnailIsFilledAndCutFromTheUprightPicture) {
    const ExifCase& c = GetParam();
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(source);
    job->setThumbSize({60, 60});
    // Cropping to bounds turns the thumb size into a fill-then-cut target, not a fit.
    job->setCroppedToBounds(true);
    job->setResultPath(result("thumb.jpg"));
    job->start();
    ASSERT_FALSE(job->error().has_value());
    const QImage written = readStored(result("thumb.jpg"));
    // Landscape pictures fill 60 × 60 at 100 × 60 and keep the width; portrait ones at 60 × 100
    // and are cut to the middle 60 rows.
    EXPECT_EQ(written.size(), c.exif >= 5 ? QSize(60, 60) : QSize(100, 60));
    expectUpright(written, c);
}

TEST_P(ExifOrientationTest, InMemoryPictureWithTheSameOrientationIsRedrawnAlike) {
    const ExifCase& c = GetParam();
    // The same pixels as the file fixture with the orientation attached in memory, so no EXIF
    // parsing takes part.
    const OrientedImage picture(quadrantImage(kStoredWidth, kStoredHeight), c.orientation);
    EXPECT_EQ(picture.size(), shownSize(c, kStoredWidth, kStoredHeight));
    // Lossless here: no JPEG between the fixture and the check.
    const OrientedImage upright = picture.resizedImage(QSizeF(picture.size()), OrientedImage::InterpolationDefault);
    // Resizing to the shown size bakes the orientation into the pixels, so the result reports Up.
    EXPECT_EQ(upright.orientation(), OrientedImage::Up);
    EXPECT_EQ(upright.size(), picture.size());
    expectUpright(upright.pixels(), c, 0);

    auto job = std::make_shared<CompressImageOperation>();
    // The in-memory path must honour the orientation just as the file path honours the tag.
    job->setImage(picture);
    job->setCompressionQuality(0.9f);
    job->setResultPath(result("memory.jpg"));
    job->start();
    ASSERT_FALSE(job->error().has_value());
    expectUpright(readStored(result("memory.jpg")), c);
}

TEST_P(ExifOrientationTest, ReaderTransformationMapsToTheSameOrientation) {
    QImageReader reader(source);
    // With auto-transform off, the reader reports the tag's transformation instead of applying it.
    reader.setAutoTransform(false);
    // Both mappings, from Qt's transformation and from the raw EXIF value, must land on the same
    // orientation as the table.
    EXPECT_EQ(OrientedImage::orientationFromTransformation(reader.transformation()), GetParam().orientation);
    EXPECT_EQ(OrientedImage::orientationFromExif(GetParam().exif), GetParam().orientation);
}

// Test names become Exif1 to Exif8, one per table row.
INSTANTIATE_TEST_SUITE_P(AllEight, ExifOrientationTest, ::testing::ValuesIn(kExifCases),
                         [](const ::testing::TestParamInfo<ExifCase>& info) {
                             return "Exif" + std::to_string(info.param.exif);
                         });

}  // namespace

// ---- The primitives ---------------------------------------------------------------------------

TEST(OrientedImageTest, ContentModesFitAndFill) {
    const OrientedImage picture(quadrantImage(400, 200));
    // 400 × 200 fitted into 100 × 100 scales by 0.25 to 100 × 50; filling scales by 0.5 to 200 ×
    // 100.
    EXPECT_EQ(picture.resizedImageWithContentMode(OrientedImage::ScaleAspectFit, {100, 100},
                                                  OrientedImage::InterpolationDefault).size(),
              QSize(100, 50));
    EXPECT_EQ(picture.resizedImageWithContentMode(OrientedImage::ScaleAspectFill, {100, 100},
                                                  OrientedImage::InterpolationDefault).size(),
              QSize(200, 100));
    // Sideways pictures are measured as shown.
    const OrientedImage turned(quadrantImage(400, 200), OrientedImage::Left);
    EXPECT_EQ(turned.resizedImageWithContentMode(OrientedImage::ScaleAspectFit, {100, 100},
                                                 OrientedImage::InterpolationDefault).size(),
              QSize(50, 100));
}

TEST(OrientedImageDeathTest, OtherContentModesAreRefused) {
    const OrientedImage picture(quadrantImage(40, 20));
    // Only the fit and fill modes are accepted; any other value aborts with this message.
    EXPECT_DEATH(picture.resizedImageWithContentMode(0, {10, 10}, OrientedImage::InterpolationDefault),
                 "Unsupported content mode: 0");
    EXPECT_DEATH(picture.resizedImageWithContentMode(3, {10, 10}, OrientedImage::InterpolationDefault),
                 "Unsupported content mode: 3");
}

TEST(OrientedImageTest, ResizedImageRoundsOutwardAndDropsAlpha) {
    QImage translucent(10, 10, QImage::Format_ARGB32);
    translucent.fill(QColor(255, 255, 255, 0));
    // A width of 4.2 rounds up to 5 columns, while a whole 3.0 stays at 3.
    const OrientedImage resized = OrientedImage(translucent).resizedImage({4.2, 3.0}, OrientedImage::InterpolationDefault);
    ASSERT_FALSE(resized.isNull());
    EXPECT_EQ(resized.size(), QSize(5, 3));
    EXPECT_FALSE(resized.pixels().hasAlphaChannel());
    // Fully transparent pixels drawn into a fresh bitmap leave its black.
    EXPECT_EQ(resized.pixels().pixelColor(2, 1), QColor(0, 0, 0));
    // A zero width, or an empty source, yields a null image.
    EXPECT_TRUE(OrientedImage(translucent).resizedImage({0, 3}, OrientedImage::InterpolationDefault).isNull());
    EXPECT_TRUE(OrientedImage().resizedImage({4, 3}, OrientedImage::InterpolationDefault).isNull());
}

TEST(OrientedImageTest, CropTakesTheStoredGridIgnoringOrientation) {
    const OrientedImage turned(quadrantImage(400, 200), OrientedImage::Right);
    // The rectangle is taken in stored coordinates even though Right shows the picture sideways,
    // so the stored top-left quadrant comes back, marked Up.
    const OrientedImage piece = turned.croppedImage(QRectF(0, 0, 200, 100));
    ASSERT_FALSE(piece.isNull());
    EXPECT_EQ(piece.orientation(), OrientedImage::Up);
    EXPECT_EQ(piece.size(), QSize(200, 100));
    EXPECT_TRUE(near(sample(piece.pixels(), 0.5, 0.5, 20), kTopLeft, 0));
    // A rectangle partly outside is clipped; one wholly outside gives nothing.
    EXPECT_EQ(turned.croppedImage(QRectF(300, 150, 500, 500)).size(), QSize(100, 50));
    EXPECT_TRUE(turned.croppedImage(QRectF(500, 0, 10, 10)).isNull());
}
