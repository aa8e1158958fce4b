// Handing a finished file out into the owner's folder: never over a file that is there, never a
// half-written file under the final name, a name the sender chose made harmless.
#include "cli/FolderDelivery.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <sys/stat.h>

namespace {

// Writes `data` to `path`; a failed open fails the test, but ASSERT_TRUE only returns from this
// helper, so the caller's own checks still run and report what follows.
void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

// Answers the marker "<missing>" when the file cannot be opened, so a comparison against expected
// content fails with a readable value rather than matching an empty file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Lists hidden entries too, so a leftover ".parcelo-7.part" is counted. The tests compare the
// result with exact lists written in this name order.
QStringList entries(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// What the completion callback handed over; `called` tells a delivery that reported apart from one
// that never did.
struct Result {
    bool called = false;
    QString path;
    QString problem;
};

// Runs one delivery with the fixed temporary name ".parcelo-7.part" and waits for its callback.
// The FolderDelivery lives only in this scope, so the result is read after it reports and before
// it is destroyed.
Result deliver(const QString& source, const QString& directory, const QString& name, qint64 expectedSize = -1,
               FolderDelivery::Mode mode = FolderDelivery::Mode::Copy) {
    Result result;
    FolderDelivery delivery(source, directory, name, QStringLiteral(".parcelo-7.part"), expectedSize, mode);
    // The callback writes into the local `result` by reference, which holds only while this
    // function waits below.
    delivery.start([&](const QString& path, const QString& problem) {
        result.called = true;
        result.path = path;
        result.problem = problem;
    });
    // Uses EXPECT rather than ASSERT, so a timeout still returns the unfilled Result and the
    // caller's checks show what is missing.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return result.called; }, std::chrono::seconds(60)));
    return result;
}

// Each case gets fresh folders, so names left by one case cannot push another to a numbered name.
// Traces: "archive.tar.gz" taken gives "archive.tar (2).gz", the number going before the last
// suffix only; "../../escape.txt" has each slash made "_" (".._.._escape.txt") and its leading dot
// prefixed with "_"; the U+202E character becomes "_"; an empty name becomes "_".
TEST(FolderDelivery, TakesTheNextFreeNameAndLeavesTakenOnesAlone) {
    const struct {
        const char* sent;
        QStringList present;
        const char* expected;
    } cases[] = {
        {"report.bin", {}, "report.bin"},
        {"report.bin", {"report.bin"}, "report (2).bin"},
        {"report.bin", {"report.bin", "report (2).bin"}, "report (3).bin"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (2).gz"},
        {"README", {"README"}, "README (2)"},
        {".bashrc", {}, "_.bashrc"},
        {"-rf", {}, "_-rf"},
        {"../../escape.txt", {}, "_.._.._escape.txt"},
        {"gpj\u202E.exe", {}, "gpj_.exe"},
        {"", {}, "_"},
    };
    // The length 25 is given explicitly so the constructor keeps the bytes after the zero; the
    // copy is checked to be byte-exact across it.
    const QByteArray content("the content \0 with a zero", 25);
    for (const auto& c : cases) {
        const QString directory = TestSupport::makeTempDir(QStringLiteral("delivery-target"));
        const QString source = TestSupport::makeTempDir(QStringLiteral("delivery-source")) + "/stored";
        writeFile(source, content);
        // Files already present hold "theirs", so the check below proves that none was
        // overwritten.
        for (const QString& name : c.present) writeFile(QDir(directory).filePath(name), "theirs");
        const Result result = deliver(source, directory, QString::fromUtf8(c.sent));
        EXPECT_TRUE(result.problem.isEmpty()) << c.sent << ": " << result.problem.toStdString();
        EXPECT_EQ(result.path, QDir(directory).filePath(QString::fromUtf8(c.expected))) << c.sent;
        EXPECT_EQ(readFile(result.path), content) << c.sent;
        for (const QString& name : c.present) EXPECT_EQ(readFile(QDir(directory).filePath(name)), "theirs") << c.sent;
        // Nothing else: no temporary file stays behind, nothing went outside the folder.
        EXPECT_EQ(entries(directory).size(), c.present.size() + 1) << c.sent << ": " << entries(directory).join(' ').toStdString();
    }
}

// The source is 0600 and the umask is 027 during the delivery; 0666 & ~027 = 0640, so an expected
// 0640 shows the copy's mode follows the umask, not the source.
TEST(FolderDelivery, GivesTheCopyTheModeOfTheOwnersNewFiles) {
    const QString directory = TestSupport::makeTempDir(QStringLiteral("delivery-target"));
    const QString source = TestSupport::makeTempDir(QStringLiteral("delivery-source")) + "/stored";
    writeFile(source, "private");
    ASSERT_TRUE(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The umask is process-wide, so it is restored right after the delivery to leave later tests
    // unaffected.
    const mode_t saved = ::umask(027);
    const Result result = deliver(source, directory, QStringLiteral("shared.txt"));
    ::umask(saved);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(result.path).constData(), &info), 0) << result.problem.toStdString();
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// All three failures target one folder that starts with a leftover ".parcelo-7.part". The final
// empty listing proves the leftover was removed too, and that no a.bin, b.bin or c.bin remains.
TEST(FolderDelivery, AFailureLeavesNoFileBehind) {
    const QString directory = TestSupport::makeTempDir(QStringLiteral("delivery-target"));
    const QString sourceDir = TestSupport::makeTempDir(QStringLiteral("delivery-source"));
    writeFile(sourceDir + "/short", "12345");
    // A leftover of an interrupted copy is not left lying either.
    writeFile(QDir(directory).filePath(".parcelo-7.part"), "half");

    // The source holds 5 bytes ("12345") while 6 are expected.
    const Result wrongSize = deliver(sourceDir + "/short", directory, QStringLiteral("a.bin"), 6);
    EXPECT_TRUE(wrongSize.path.isEmpty());
    EXPECT_TRUE(wrongSize.problem.contains("holds 5 bytes, not the 6")) << wrongSize.problem.toStdString();

    const Result missing = deliver(sourceDir + "/gone", directory, QStringLiteral("b.bin"));
    EXPECT_TRUE(missing.path.isEmpty());
    EXPECT_TRUE(missing.problem.startsWith("cannot read " + sourceDir + "/gone")) << missing.problem.toStdString();

    // The target folder does not exist, so the failure comes on the writing side.
    const Result noFolder = deliver(sourceDir + "/short", directory + "/not-there", QStringLiteral("c.bin"));
    EXPECT_TRUE(noFolder.path.isEmpty());
    EXPECT_TRUE(noFolder.problem.startsWith("cannot write")) << noFolder.problem.toStdString();

    EXPECT_TRUE(entries(directory).isEmpty()) << entries(directory).join(' ').toStdString();
}

// The temporary file already exists right after start() returns, and the source spans three
// slices, so destroying the delivery here stops it mid-copy.
TEST(FolderDelivery, StoppedMidwayRemovesItsTemporaryFile) {
    const QString directory = TestSupport::makeTempDir(QStringLiteral("delivery-target"));
    const QString source = TestSupport::makeTempDir(QStringLiteral("delivery-source")) + "/stored";
    // Larger than a slice, so the copy is still under way after its first turn.
    writeFile(source, QByteArray(FolderDelivery::kSliceBytes * 2 + 5, 'x'));
    bool called = false;
    // Held in a unique_ptr so it can be destroyed while running; expected size and mode are left
    // to the constructor's defaults.
    auto delivery = std::make_unique<FolderDelivery>(source, directory, QStringLiteral("big.bin"), QStringLiteral(".parcelo-9.part"));
    delivery->start([&](const QString&, const QString&) { called = true; });
    EXPECT_EQ(entries(directory), QStringList{".parcelo-9.part"});
    delivery.reset();
    // Spinning lets any queued work run, so a callback or a file written after destruction would
    // show in the checks below.
    TestSupport::spin(std::chrono::milliseconds(50));
    EXPECT_FALSE(called);
    EXPECT_TRUE(entries(directory).isEmpty()) << entries(directory).join(' ').toStdString();
}

// Source and target share one temporary file system, so HandOver yields a hard link: same inode,
// link count 2. Because both names share one inode, the stored file's mode is 0640 afterwards as
// well, not the 0600 set here.
TEST(FolderDelivery, HandedOverOnOneFileSystemTheFolderGetsASecondNameOfTheSameFile) {
    const QString directory = TestSupport::makeTempDir(QStringLiteral("delivery-target"));
    const QString source = TestSupport::makeTempDir(QStringLiteral("delivery-source")) + "/stored";
    writeFile(source, "one copy");
    writeFile(directory + "/kept.bin", "theirs");
    ASSERT_TRUE(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const mode_t saved = ::umask(027);
    // 8 matches the size of "one copy"; "kept.bin" is taken, so the link gets "kept (2).bin".
    const Result result = deliver(source, directory, QStringLiteral("kept.bin"), 8, FolderDelivery::Mode::HandOver);
    ::umask(saved);
    ASSERT_TRUE(result.problem.isEmpty()) << result.problem.toStdString();
    EXPECT_EQ(result.path, directory + "/kept (2).bin");
    struct stat handed {}, stored {};
    ASSERT_EQ(::stat(QFile::encodeName(result.path).constData(), &handed), 0);
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &stored), 0);
    EXPECT_EQ(handed.st_ino, stored.st_ino);
    EXPECT_EQ(handed.st_nlink, 2u);
    EXPECT_EQ(handed.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(directory + "/kept.bin"), "theirs");
    EXPECT_EQ(entries(directory), (QStringList{"kept (2).bin", "kept.bin"}));

    // A wrong size links nothing; a source that leads into the folder already is that file.
    const Result wrongSize = deliver(source, directory, QStringLiteral("other.bin"), 9, FolderDelivery::Mode::HandOver);
    // 9 is expected against 8 bytes, so no link is made and the listing is unchanged.
    EXPECT_TRUE(wrongSize.path.isEmpty());
    EXPECT_EQ(entries(directory), (QStringList{"kept (2).bin", "kept.bin"}));
    // `linked` is a symbolic link elsewhere, leading to the delivered "kept (2).bin". Delivering
    // it answers that existing path instead of adding "kept (3).bin".
    const QString linked = TestSupport::makeTempDir(QStringLiteral("delivery-source")) + "/linked";
    ASSERT_TRUE(QFile::link(result.path, linked));
    const Result again = deliver(linked, directory, QStringLiteral("kept.bin"), 8, FolderDelivery::Mode::HandOver);
    EXPECT_EQ(again.path, result.path);
    EXPECT_EQ(entries(directory), (QStringList{"kept (2).bin", "kept.bin"}));
}

// errno is cleared first, so the EEXIST seen afterwards must come from this refusal; the refused
// target keeps its old content.
TEST(FolderDelivery, RenameNoReplaceRefusesAnExistingName) {
    const QString directory = TestSupport::makeTempDir(QStringLiteral("delivery-rename"));
    writeFile(directory + "/from", "new");
    writeFile(directory + "/to", "old");
    errno = 0;
    EXPECT_FALSE(FolderDelivery::renameNoReplace(directory + "/from", directory + "/to"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(readFile(directory + "/to"), "old");
    EXPECT_TRUE(FolderDelivery::renameNoReplace(directory + "/from", directory + "/free"));
    EXPECT_EQ(readFile(directory + "/free"), "new");
    EXPECT_FALSE(QFileInfo::exists(directory + "/from"));
}

}  // namespace
