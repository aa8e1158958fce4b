/*
 * Tests for CompressImageOperation in three modes, each picked by its settings. Fit shrinks a
 * picture that exceeds its bounds. Fill and crop scales a picture to cover the bounds and then
 * cuts it. Re-encode writes the picture at full size with a nonzero compression quality. Each job
 * is set up with setters, runs synchronously through start(), and is then checked through error(),
 * genNewImage(), resultPath(), thumbImage() and fileSize(), and against the file it wrote. Further
 * tests cover write failures, unreadable sources, cancellation, the error domain, and running on
 * the CPU queue with completion on the main thread.
 */
#include "model/CompressImageOperation.h"
#include "net/NetworkManager.h"
#include "platform/MainThread.h"

#include "TestSupport.h"
#include "support/ImageFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

using namespace ImageFixtures;

namespace {

// Gives each test its own fresh temporary folder, so result files and leftover files from one test
// cannot affect another.
struct Dir {
    QString path = TestSupport::makeTempDir(QStringLiteral("compress-image"));
    QString file(const QString& name) const { return QDir(path).filePath(name); }
};

// Sets only the thumb size, so the job keeps its default quality and cropping and runs in fit
// mode; a zero width or height in the bounds leaves that axis unbounded.
std::shared_ptr<CompressImageOperation> fitJob(const QSizeF& bounds) {
    auto job = std::make_shared<CompressImageOperation>();
    job->setThumbSize(bounds);
    return job;
}

// An orientation of 0 writes the JPEG with no EXIF orientation tag added. A failed write is
// reported as a test failure, but the path is returned anyway.
QString writeJpeg(const Dir& dir, const QString& name, const QImage& image, int exifOrientation = 0) {
    QByteArray bytes = jpegBytes(image);
    if (exifOrientation) bytes = withExifOrientation(bytes, exifOrientation);
    const QString path = dir.file(name);
    EXPECT_TRUE(writeBytes(path, bytes));
    return path;
}

}  // namespace

// ---- Fit --------------------------------------------------------------------------------------

struct FitCase {
    const char* name;
    QSize source;
    QSizeF bounds;
    bool scaled;
    QSize expected;  // size of the written JPEG when scaled
};

class CompressFitTest : public ::testing::TestWithParam<FitCase> {};

// When nothing is scaled, the job reports the source as its result path, writes nothing and leaves
// fileSize at 0. When it scales, the written JPEG has exactly the expected size, upright, and
// fileSize matches the file on disk.
TEST_P(CompressFitTest, ScalesOnlyWhenABoundIsExceededAndKeepsTheProportions) {
    const FitCase& c = GetParam();
    Dir dir;
    const QString source = writeJpeg(dir, "source.jpg", quadrantImage(c.source.width(), c.source.height()));
    const QString result = dir.file("BigThumb-source.jpg");

    auto job = fitJob(c.bounds);
    job->setPath(source);
    job->setResultPath(result);
    job->start();

    EXPECT_FALSE(job->error().has_value());
    if (!c.scaled) {
        EXPECT_FALSE(job->genNewImage());
        EXPECT_EQ(job->resultPath(), source);
        EXPECT_FALSE(QFile::exists(result));
        EXPECT_EQ(job->fileSize(), 0u);
        return;
    }
    EXPECT_TRUE(job->genNewImage());
    EXPECT_EQ(job->resultPath(), result);
    EXPECT_EQ(job->thumbImage().size(), c.expected);
    EXPECT_EQ(job->thumbImage().orientation(), OrientedImage::Up);
    const QImage written = readStored(result);
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), c.expected);
    EXPECT_EQ(job->fileSize(), quint64(QFileInfo(result).size()));
    EXPECT_GT(job->fileSize(), 0u);
    // The picture itself survives the reduced decode and the resampling.
    EXPECT_TRUE(near(sample(written, 0.25, 0.25), kTopLeft));
    EXPECT_TRUE(near(sample(written, 0.75, 0.25), kTopRight));
    EXPECT_TRUE(near(sample(written, 0.25, 0.75), kBottomLeft));
    EXPECT_TRUE(near(sample(written, 0.75, 0.75), kBottomRight));
}

// Worked cases, all using the smaller per-axis factor. 4000×3000 into width 960 gives 0.24, so
// 960×720. 800×6000 is under 960 wide and has no height bound, so it is left alone. 960 wide
// equals the bound, and equal does not count as exceeding. 4000×2000 in 3000×3000 gives 0.75, so
// 3000×1500. 600×900 into height 300 gives 1/3, so 200×300. 1999×1001 into width 250 gives a
// height of 125.19, expected as 126. 1000×2000 in 800×500 takes 0.25 over 0.8, so 250×500.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CompressFitTest,
    ::testing::Values(FitCase{"Rendition4000x3000", {4000, 3000}, {960, 0}, true, {960, 720}},
                      FitCase{"RenditionTallNarrowNeedsNone", {800, 6000}, {960, 0}, false, {}},
                      FitCase{"RenditionExactlyAtBound", {960, 500}, {960, 0}, false, {}},
                      FitCase{"PreviewBox4000x2000", {4000, 2000}, {3000, 3000}, true, {3000, 1500}},
                      FitCase{"HeightOnlyBound", {600, 900}, {0, 300}, true, {200, 300}},
                      // Odd sizes: the reduced decode must still end at the exact proportional size.
                      FitCase{"OddSizeReducedDecode", {1999, 1001}, {250, 0}, true, {250, 126}},
                      FitCase{"BothBoundsHeightDecides", {1000, 2000}, {800, 500}, true, {250, 500}}),
    [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// With no result path, scaling still happens and genNewImage is true, but no file is written and
// fileSize stays 0. 4000×2000 in 3000×3000 gives 3000×1500. The colour tolerance of 4 is tighter
// here because no JPEG round trip is involved.
TEST(CompressFitMemoryTest, InMemoryPictureWithoutResultPathIsScaledButNothingIsWritten) {
    auto job = fitJob({3000, 3000});
    job->setImage(OrientedImage(quadrantImage(4000, 2000)));
    job->start();
    EXPECT_FALSE(job->error().has_value());
    EXPECT_TRUE(job->genNewImage());
    EXPECT_TRUE(job->resultPath().isEmpty());
    EXPECT_EQ(job->fileSize(), 0u);
    ASSERT_EQ(job->thumbImage().size(), QSize(3000, 1500));
    EXPECT_TRUE(near(sample(job->thumbImage().pixels(), 0.25, 0.25), kTopLeft, 4));
    EXPECT_TRUE(near(sample(job->thumbImage().pixels(), 0.75, 0.75), kBottomRight, 4));
}

TEST(CompressFitMemoryTest, SidewaysInMemoryPictureIsMeasuredAsShown) {
    // Stored 600 wide and 400 tall, shown turned: 400 wide and 600 tall, so a 500-wide bound is
    // not exceeded and a 300-tall bound is.
    auto wide = fitJob({500, 0});
    // With orientation Right, the bound is checked against the turned 400×600 size. The 400 width
    // fits under 500, so the job reports the path set with setPath as its result, even though the
    // pixels came from setImage.
    wide->setImage(OrientedImage(quadrantImage(600, 400), OrientedImage::Right));
    wide->setPath(QStringLiteral("/pictures/picked.jpg"));
    wide->start();
    EXPECT_FALSE(wide->genNewImage());
    EXPECT_EQ(wide->resultPath(), QStringLiteral("/pictures/picked.jpg"));

    // A height bound of 300 on the shown height of 600 gives a factor of 0.5, so the shown 400×600
    // becomes 200×300.
    auto tall = fitJob({0, 300});
    tall->setImage(OrientedImage(quadrantImage(600, 400), OrientedImage::Right));
    tall->start();
    EXPECT_TRUE(tall->genNewImage());
    EXPECT_EQ(tall->thumbImage().size(), QSize(200, 300));
}

// ---- Fill and crop ----------------------------------------------------------------------------

TEST(CompressFillTest, SquareIsScaledToTheWidthAndCutToRows50To249) {
    // Rows below 170 are red and rows from 830 blue; at a third of the size those edges fall on
    // rows 51 and 249, so the cut [50, 250) starts with one red row and ends with one blue row.
    auto job = std::make_shared<CompressImageOperation>();
    // Filling 300×200 takes the larger factor, max(0.3, 0.2) = 0.3, so the picture becomes
    // 300×300. Cutting the 100 surplus rows evenly leaves rows 50 to 249.
    job->setImage(OrientedImage(bandedImage(1000, 1000, 170, 830)));
    job->setThumbSize({300, 200});
    job->setCroppedToBounds(true);
    job->start();

    ASSERT_FALSE(job->error().has_value());
    EXPECT_TRUE(job->genNewImage());
    const QImage thumb = job->thumbImage().pixels();
    ASSERT_EQ(thumb.size(), QSize(300, 200));
    EXPECT_TRUE(near(thumb.pixelColor(150, 0), kTopLeft, 30)) << "row 50 of the scaled picture is red";
    EXPECT_TRUE(near(thumb.pixelColor(150, 1), kTopRight, 30)) << "row 51 is green";
    EXPECT_TRUE(near(thumb.pixelColor(150, 198), kTopRight, 30)) << "row 248 is green";
    EXPECT_TRUE(near(thumb.pixelColor(150, 199), kBottomLeft, 30)) << "row 249 is blue";
}

// 2000×500 into 300×200 takes the larger factor, max(0.15, 0.4) = 0.4, giving 800×200. The
// expected size shows that the excess width is kept and not cut to 300.
TEST(CompressFillTest, WidePictureKeepsItsFullWidthAfterFilling) {
    Dir dir;
    const QString source = writeJpeg(dir, "wide.jpg", quadrantImage(2000, 500));
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(source);
    job->setThumbSize({300, 200});
    job->setCroppedToBounds(true);
    job->setResultPath(dir.file("thumbwide.jpg"));
    job->start();

    ASSERT_FALSE(job->error().has_value());
    EXPECT_TRUE(job->genNewImage());
    const QImage written = readStored(dir.file("thumbwide.jpg"));
    ASSERT_EQ(written.size(), QSize(800, 200));
    EXPECT_EQ(job->thumbImage().size(), QSize(800, 200));
    EXPECT_EQ(job->fileSize(), quint64(QFileInfo(dir.file("thumbwide.jpg")).size()));
    EXPECT_TRUE(near(sample(written, 0.25, 0.25), kTopLeft));
    EXPECT_TRUE(near(sample(written, 0.75, 0.75), kBottomRight));
}

TEST(CompressFillTest, SquareFromFileIsWrittenAt300x200) {
    Dir dir;
    // Read from a file instead of memory, the same banded square must come out at the same 300×200
    // size, with the cut centred.
    const QString source = writeJpeg(dir, "square.jpg", bandedImage(1000, 1000, 170, 830));
    auto job = std::make_shared<CompressImageOperation>();
    job->setPath(source);
    job->setThumbSize({300, 200});
    job->setCroppedToBounds(true);
    job->setResultPath(dir.file("thumbsquare.jpg"));
    job->start();

    ASSERT_FALSE(job->error().has_value());
    const QImage written = readStored(dir.file("thumbsquare.jpg"));
    ASSERT_EQ(written.size(), QSize(300, 200));
    // The middle is green; the cut is centred, so neither end is all red or all blue.
    EXPECT_TRUE(near(sample(written, 0.5, 0.5), kTopRight));
    EXPECT_TRUE(near(sample(written, 0.5, 0.1), kTopRight));
    EXPECT_TRUE(near(sample(written, 0.5, 0.9), kTopRight));
}

// Cutting 101 surplus rows cannot split them evenly, so the check is only that the result is
// exactly the bound height of 200.
TEST(CompressFillTest, OddSurplusStillCutsExactlyTheBoundHeight) {
    // 1000 × 1001 fills 300 × 200 at 300 × 301: the 101 surplus rows cannot split evenly.
    auto job = std::make_shared<CompressImageOperation>();
    job->setImage(OrientedImage(quadrantImage(1000, 1001)));
    job->setThumbSize({300, 200});
    job->setCroppedToBounds(true);
    job->start();
    ASSERT_FALSE(job->error().has_value());
    EXPECT_EQ(job->thumbImage().size(), QSize(300, 200));
}

// 100×50 into 300×200 takes the larger factor, max(3, 4) = 4, giving 400×200. Filling therefore
// also enlarges a small picture, and the extra width is kept.
TEST(CompressFillTest, SmallPictureIsScaledUpToFill) {
    auto job = std::make_shared<CompressImageOperation>();
    job->setImage(OrientedImage(quadrantImage(100, 50)));
    job->setThumbSize({300, 200});
    job->setCroppedToBounds(true);
    job->start();
    ASSERT_FALSE(job->error().has_value());
    EXPECT_EQ(job->thumbImage().size(), QSize(400, 200));
}

// ---- Re-encode --------------------------------------------------------------------------------

TEST(CompressReencodeTest, QualityDecidesTheSizeOfTheJpeg) {
    Dir dir;
    // A noisy pattern makes the JPEG size depend strongly on quality. A flat picture would
    // compress to nearly the same size at any quality.
    QImage noisy(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < noisy.height(); ++y) {
        for (int x = 0; x < noisy.width(); ++x) noisy.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
    }
    quint64 sizes[2] = {};
    const float qualities[2] = {0.3f, 0.95f};
    for (int i = 0; i < 2; ++i) {
        auto job = std::make_shared<CompressImageOperation>();
        job->setImage(OrientedImage(noisy));
        job->setCompressionQuality(qualities[i]);
        job->setThumbSize({10, 10});  // ignored when re-encoding
        job->setCroppedToBounds(true);  // ignored too
        job->setResultPath(dir.file(QStringLiteral("q%1.jpg").arg(i)));
        job->start();
        ASSERT_FALSE(job->error().has_value());
        EXPECT_TRUE(job->genNewImage());
        // Re-encoding produces no thumbnail, so thumbImage is null even though genNewImage is
        // true. The written file keeps the source's full 640×480 size.
        EXPECT_TRUE(job->thumbImage().isNull());
        const QImage written = readStored(job->resultPath());
        EXPECT_EQ(written.size(), QSize(640, 480));
        sizes[i] = job->fileSize();
        EXPECT_EQ(sizes[i], quint64(QFileInfo(job->resultPath()).size()));
    }
    // The 0.3-quality file must be less than half the size of the 0.95-quality one.
    EXPECT_LT(sizes[0] * 2, sizes[1]);
}

TEST(CompressReencodeTest, WithoutResultPathNothingIsEncoded) {
    auto job = std::make_shared<CompressImageOperation>();
    // A nonzero quality with no result path still reports genNewImage, but nothing is encoded, so
    // fileSize stays 0.
    job->setImage(OrientedImage(quadrantImage(64, 48), OrientedImage::Right));
    job->setCompressionQuality(0.95f);
    job->start();
    EXPECT_FALSE(job->error().has_value());
    EXPECT_TRUE(job->genNewImage());
    EXPECT_EQ(job->fileSize(), 0u);
}

// ---- Failures ---------------------------------------------------------------------------------

struct ModeCase {
    const char* name;
    float quality;
    bool cropped;
    QSizeF bounds;
};

// One case per mode, so every failure test runs against fit, fill-and-crop and re-encode. The
// re-encode case has empty bounds because its bounds are not used.
const ModeCase kModes[] = {
    {"Fit", 0.f, false, {100, 0}},
    {"FillAndCrop", 0.f, true, {60, 40}},
    {"Reencode", 0.95f, false, {}},
};

class CompressFailureTest : public ::testing::TestWithParam<ModeCase> {
protected:
    // Applies the mode's bounds, quality and cropping to a job that reads from the source file and
    // writes to the given result path.
    std::shared_ptr<CompressImageOperation> makeJob(const QString& source, const QString& result) {
        auto job = std::make_shared<CompressImageOperation>();
        job->setPath(source);
        job->setThumbSize(GetParam().bounds);
        job->setCompressionQuality(GetParam().quality);
        job->setCroppedToBounds(GetParam().cropped);
        job->setResultPath(result);
        return job;
    }
};

// A result path inside a folder that does not exist must fail with code -1002 and leave no file
// behind.
TEST_P(CompressFailureTest, ResultInAMissingDirectoryIsAWriteFailure) {
    Dir dir;
    const QString source = writeJpeg(dir, "pic.jpg", quadrantImage(400, 300));
    const QString result = dir.file("no-such-dir/out.jpg");
    auto job = makeJob(source, result);
    job->start();
    ASSERT_TRUE(job->error().has_value());
    EXPECT_EQ(job->error()->domain, QStringLiteral("enclosure_error_domain"));
    EXPECT_EQ(job->error()->code, -1002);
    EXPECT_FALSE(QFile::exists(result));
}

TEST_P(CompressFailureTest, StorageRunningOutMidWriteIsAWriteFailureAndLeavesNoHalfFile) {
    Dir dir;
    const QString source = writeJpeg(dir, "pic.jpg", quadrantImage(400, 300));
    const QString result = dir.file("out.jpg");
    auto job = makeJob(source, result);

    // A file-size limit makes the write stop part-way with an error, as a full disk does.
    {
        // The limit is in force only inside this block, so the test's own files are written
        // without it. active() guards against platforms where no limit could be set.
        TestSupport::FileSizeLimit limit(512);
        ASSERT_TRUE(limit.active());
        job->start();
    }

    ASSERT_TRUE(job->error().has_value());
    EXPECT_EQ(job->error()->code, -1002);
    // fileSize reports the encoded size even though the write failed. Being above 512 shows the
    // data really did exceed the limit.
    EXPECT_GT(job->fileSize(), 512u);
    EXPECT_FALSE(QFile::exists(result));
    // Nor a half file beside it: the folder holds the source alone.
    EXPECT_EQ(QDir(dir.path).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("pic.jpg")});
}

// A stale 100000-byte file sits at the result path. Matching fileSize afterwards shows the old
// file was replaced, not just partly overwritten with its tail kept.
TEST_P(CompressFailureTest, AnEarlierResultIsReplacedWhole) {
    Dir dir;
    const QString source = writeJpeg(dir, "pic.jpg", quadrantImage(400, 300));
    const QString result = dir.file("out.jpg");
    {
        QFile stale(result);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(100000, 'x'));
    }
    auto job = makeJob(source, result);
    job->start();
    ASSERT_FALSE(job->error().has_value());
    EXPECT_EQ(quint64(QFileInfo(result).size()), job->fileSize());
    EXPECT_FALSE(QImage(result).isNull());
}

// Text saved as .jpg must fail with code -1003. The job must not fall back to reporting the source
// as its unchanged result.
TEST_P(CompressFailureTest, UnreadableSourceIsNoImage) {
    Dir dir;
    const QString source = dir.file("broken.jpg");
    ASSERT_TRUE(writeBytes(source, QByteArray("this is not a picture at all")));
    auto job = makeJob(source, dir.file("out.jpg"));
    job->start();
    ASSERT_TRUE(job->error().has_value());
    EXPECT_EQ(job->error()->domain, QStringLiteral("enclosure_error_domain"));
    EXPECT_EQ(job->error()->code, -1003);
    EXPECT_FALSE(job->genNewImage());
    EXPECT_FALSE(QFile::exists(dir.file("out.jpg")));
    EXPECT_NE(job->resultPath(), source) << "a picture that cannot be read is not 'small enough'";
}

// A job whose owner cancels it while the file is being written.
class CancelledWhileWriting : public CompressImageOperation {
protected:
    // Cancels just after the base class writes the file. wroteFile records that the file really
    // existed at that point, so the later missing-file check proves it was removed and not simply
    // never written.
    bool writeResultFile(const QByteArray& data, const QString& path) override {
        const bool written = CompressImageOperation::writeResultFile(data, path);
        wroteFile = written && QFile::exists(path);
        cancel();
        return written;
    }

public:
    bool wroteFile = false;
};

// A cancel that arrives after the file is written must remove that file, and it is not reported as
// an error.
TEST_P(CompressFailureTest, CancelledAfterWritingLeavesNoFile) {
    Dir dir;
    const QString source = writeJpeg(dir, "pic.jpg", quadrantImage(400, 300));
    const QString result = dir.file("out.jpg");
    auto job = std::make_shared<CancelledWhileWriting>();
    job->setPath(source);
    job->setThumbSize(GetParam().bounds);
    job->setCompressionQuality(GetParam().quality);
    job->setCroppedToBounds(GetParam().cropped);
    job->setResultPath(result);
    job->start();
    EXPECT_TRUE(job->wroteFile);
    EXPECT_FALSE(QFile::exists(result));
    EXPECT_FALSE(job->error().has_value());
}

// Cancelling before start still leaves the job finished, but with no new image, no error and no
// file written.
TEST_P(CompressFailureTest, CancelledBeforeRunningDoesNothing) {
    Dir dir;
    const QString source = writeJpeg(dir, "pic.jpg", quadrantImage(400, 300));
    auto job = makeJob(source, dir.file("out.jpg"));
    job->cancel();
    job->start();
    EXPECT_TRUE(job->isFinished());
    EXPECT_FALSE(job->genNewImage());
    EXPECT_FALSE(job->error().has_value());
    EXPECT_FALSE(QFile::exists(dir.file("out.jpg")));
}

INSTANTIATE_TEST_SUITE_P(Modes, CompressFailureTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// makeError gives each of the four codes the enclosure domain and a non-empty description.
TEST(CompressErrorTest, EveryCodeCarriesTheEnclosureDomain) {
    for (int code : {-1001, -1002, -1003, -1004}) {
        const Error error = CompressImageOperation::makeError(code);
        EXPECT_EQ(error.domain, QStringLiteral("enclosure_error_domain"));
        EXPECT_EQ(error.code, code);
        EXPECT_FALSE(error.description.isEmpty());
    }
}

// ---- On the CPU queue -------------------------------------------------------------------------

TEST(CompressOnQueueTest, RenditionJobCompletesOnTheMainThread) {
    Dir dir;
    const QString source = writeJpeg(dir, "pic.jpg", quadrantImage(1920, 1080));
    auto job = fitJob({960, 0});
    job->setPath(source);
    job->setResultPath(dir.file("BigThumb-pic.jpg"));
    job->setThreadPriority(0.2);
    job->setQueuePriority(Operation::QueuePriority::Low);

    QObject target;
    std::shared_ptr<Operation> finished;
    bool onMain = false;
    // target is passed along with the callback. The callback saves the finished operation and
    // records whether it ran on the main thread; the wait below polls until finished is set or 60
    // seconds pass.
    NetworkManager::sharedManager()->addCPUOperation(job, &target, [&](std::shared_ptr<Operation> op) {
        finished = std::move(op);
        onMain = MainThread::isMainThread();
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished != nullptr; }, std::chrono::seconds(60)));
    EXPECT_TRUE(onMain);
    // The queue hands back a plain Operation, so a cast is needed to reach the compression
    // results. 1920×1080 into width 960 gives 0.5, so 960×540.
    auto* done = dynamic_cast<CompressImageOperation*>(finished.get());
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(done->error().has_value());
    EXPECT_TRUE(done->genNewImage());
    EXPECT_EQ(readStored(dir.file("BigThumb-pic.jpg")).size(), QSize(960, 540));
}
