/*
 * Covers the profile and cache path layer: where the profile root comes from, owner-only folder
 * modes, and the fixed layout of the store, attachment, thumbnail and temp paths. It checks the
 * generated file names and how message titles are sanitized, so every name stays one component
 * inside its directory. It also checks that no paths are produced when no folder can be made, and
 * that clearTmp empties only the temporary folder without following links out of it.
 */
#include "model/PathMgr.h"
#include "platform/AppPaths.h"
#include "support/StoreTestProfile.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {
// ASSERT_TRUE only returns from this helper, so a failed write is reported and the test goes on.
void writeFile(const QString& path, const QByteArray& data = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

// Keeps only the permission bits, masking out the file-type bits, and returns -1 when stat fails.
int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return st.st_mode & 0777;
}

// True when `path`, with every "." and ".." resolved, lies directly in `directory`.
bool directlyInside(const QString& path, const QString& directory) {
    // cleanPath resolves "." and ".." textually, without following symbolic links, so the check is
    // about the name alone.
    QFileInfo info(QDir::cleanPath(path));
    return QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(directory);
}

TEST(AppPaths, ProfileComesFromEnvironmentUnlessSet) {
    QString home = TestSupport::makeTempDir();
    // With no root set explicitly, the environment variable decides, and Documents and tmp are
    // placed under it.
    qputenv("ORVIX_PARCELO_HOME", QFile::encodeName(home + "/profile"));
    AppPaths::setProfileRoot(QString());
    EXPECT_EQ(AppPaths::profileRoot(), home + "/profile");
    EXPECT_EQ(AppPaths::documentsDirectory(), home + "/profile/Documents");
    EXPECT_EQ(AppPaths::temporaryDirectory(), home + "/profile/tmp");
    qunsetenv("ORVIX_PARCELO_HOME");
    // Without the variable, the root falls back to a default whose last component is a fixed
    // folder name.
    EXPECT_TRUE(AppPaths::profileRoot().endsWith("/OrvixParcelo"));
    AppPaths::setProfileRoot(home + "/other");
    EXPECT_EQ(AppPaths::profileRoot(), home + "/other");
    AppPaths::setProfileRoot(QString());
}

TEST(AppPaths, FoldersAreOwnerOnly) {
    StoreTestProfile profile;
    // With a permissive umask, only the mode we ask for keeps others out.
    mode_t previous = ::umask(0);
    // With umask at 0 the process mask removes nothing, so a 0700 result proves the code asks for
    // that mode itself.
    QString documents = AppPaths::documentsDirectory();
    QString temp = AppPaths::temporaryDirectory();
    EXPECT_EQ(modeOf(profile.root() + "/Documents"), 0700);
    EXPECT_EQ(modeOf(temp), 0700);
    EXPECT_EQ(modeOf(PathMgr::getEnclosureCachePath()), 0700);
    EXPECT_EQ(modeOf(PathMgr::getThumbCachePath()), 0700);
    EXPECT_EQ(documents, profile.documents());
    // The intermediate folders a and b are created with the same owner-only mode as the leaf.
    EXPECT_TRUE(AppPaths::makePrivateDirectory(profile.root() + "/a/b/c"));
    EXPECT_EQ(modeOf(profile.root() + "/a"), 0700);
    EXPECT_EQ(modeOf(profile.root() + "/a/b/c"), 0700);
    ::umask(previous);
}

TEST(PathMgr, DirectoriesAndJoins) {
    StoreTestProfile profile;
    EXPECT_EQ(PathMgr::applicationDocumentsDirectory(), profile.documents());
    EXPECT_EQ(PathMgr::storeFilePath(), profile.documents() + "/CoreDataMessages.sqlite");
    EXPECT_EQ(PathMgr::getEnclosureCachePath(), profile.documents() + "/enclosure");
    EXPECT_EQ(PathMgr::getThumbCachePath(), profile.documents() + "/thumb");
    // Temp files are named "Temp-" plus the given name, in tmp under the profile root, not under
    // Documents.
    EXPECT_EQ(PathMgr::getTempFilePath("123"), profile.root() + "/tmp/Temp-123");
    EXPECT_EQ(PathMgr::getEnclosureAbusolutePath("a.pdf"), profile.documents() + "/enclosure/a.pdf");
    EXPECT_EQ(PathMgr::getThumbAbusolutePath("thumb1.jpg"), profile.documents() + "/thumb/thumb1.jpg");
}

TEST(PathMgr, DeletedAttachmentDirectoryComesBackEmpty) {
    StoreTestProfile profile;
    QString dir = PathMgr::getEnclosureCachePath();
    writeFile(dir + "/old.bin");
    ASSERT_TRUE(QDir(dir).removeRecursively());
    // Asking for the path again recreates the deleted folder, and it comes back empty.
    EXPECT_EQ(PathMgr::getEnclosureCachePath(), dir);
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_TRUE(QDir(dir).isEmpty());
}

TEST(PathMgr, ExistAndRemove) {
    StoreTestProfile profile;
    writeFile(PathMgr::getEnclosureAbusolutePath("1.pdf"));
    writeFile(PathMgr::getThumbAbusolutePath("thumb1.pdf"));
    EXPECT_TRUE(PathMgr::enclosureExist("1.pdf"));
    // thumbExist looks only in the thumbnail folder, so an attachment name is not found there.
    EXPECT_FALSE(PathMgr::thumbExist("1.pdf"));
    EXPECT_TRUE(PathMgr::thumbExist("thumb1.pdf"));

    // Removal returns an optional error that is empty on success.
    EXPECT_FALSE(PathMgr::removeEnclosure("1.pdf").has_value());
    EXPECT_FALSE(PathMgr::enclosureExist("1.pdf"));
    // A second removal reports the failure and changes nothing.
    writeFile(PathMgr::getEnclosureAbusolutePath("2.pdf"));
    EXPECT_TRUE(PathMgr::removeEnclosure("1.pdf").has_value());
    EXPECT_TRUE(PathMgr::enclosureExist("2.pdf"));
    // No name: nothing happens, nothing is reported.
    EXPECT_FALSE(PathMgr::removeEnclosure(QString()).has_value());
    EXPECT_FALSE(PathMgr::removeThumb(QString()).has_value());
    EXPECT_FALSE(PathMgr::removeThumb("thumb1.pdf").has_value());
    EXPECT_FALSE(PathMgr::thumbExist("thumb1.pdf"));
}

TEST(PathMgr, FileNames) {
    // The attachment name is the message id followed directly by the millisecond time, then a dot
    // and the title's extension with its case kept: 42 and 1700000000123 with "report.PDF" give
    // "421700000000123.PDF". The thumbnail name adds a "thumb" prefix.
    EXPECT_EQ(PathMgr::enclosureFileName(42, 1700000000123, "report.PDF"), "421700000000123.PDF");
    EXPECT_EQ(PathMgr::thumbFileName(42, 1700000000123, "photo.jpg"), "thumb421700000000123.jpg");
    // A title without extension gives a name that ends in a dot.
    EXPECT_EQ(PathMgr::enclosureFileName(7, 5, "report"), "75.");
    // Temp names carry only the message id, so every download of one message shares a partial-data
    // file.
    EXPECT_EQ(PathMgr::enclosureTempName(42), "42");
    EXPECT_EQ(PathMgr::thumbTempName(42), "thumb42");
    // section('/', -1) takes the last path component, the temp file's own name.
    EXPECT_EQ(PathMgr::getTempFilePath(PathMgr::thumbTempName(42)).section('/', -1), "Temp-thumb42");
    EXPECT_EQ(PathMgr::bigThumbFileName("421.jpg"), "BigThumb-421.jpg");
    // The photo name is the local date and time formatted, plus ".jpg".
    EXPECT_EQ(PathMgr::photoFileName(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), "2024-03-05 07:08:09.jpg");
    EXPECT_EQ(PathMgr::uploadThumbFileName("2024-03-05 07:08:09.jpg"), "thumb2024-03-05 07:08:09.jpg");
    // Two starts at different milliseconds: different targets, one partial-data file.
    EXPECT_NE(PathMgr::enclosureFileName(9, 1000, "a.zip"), PathMgr::enclosureFileName(9, 1001, "a.zip"));
}

// One parameter row: a title as received and the extension safeExtension is expected to produce
// from it.
struct HostileTitle {
    const char* title;
    const char* extension;
};

class HostileTitles : public ::testing::TestWithParam<HostileTitle> {};

TEST_P(HostileTitles, NamesStayInsideTheirDirectories) {
    StoreTestProfile profile;
    QString title = QString::fromUtf8(GetParam().title);
    // The extension must never exceed kMaxExtensionLength, whatever the title's length.
    QString extension = PathMgr::safeExtension(title);
    EXPECT_EQ(extension.toStdString(), std::string(GetParam().extension));
    EXPECT_LE(extension.size(), PathMgr::kMaxExtensionLength);

    QString name = PathMgr::enclosureFileName(5, 1234, title);
    QString path = PathMgr::getEnclosureAbusolutePath(name);
    // Cleaned of "." and "..", each generated path's parent must be exactly its cache folder, for
    // attachment, thumbnail and upload-thumbnail names alike.
    EXPECT_TRUE(directlyInside(path, PathMgr::getEnclosureCachePath())) << path.toStdString();
    QString thumb = PathMgr::getThumbAbusolutePath(PathMgr::thumbFileName(5, 1234, title));
    EXPECT_TRUE(directlyInside(thumb, PathMgr::getThumbCachePath())) << thumb.toStdString();
    QString upload = PathMgr::getThumbAbusolutePath(PathMgr::uploadThumbFileName(title));
    EXPECT_TRUE(directlyInside(upload, PathMgr::getThumbCachePath())) << upload.toStdString();
    // And the files can really be made there.
    writeFile(path);
    // Creating the file proves the name is also accepted by the filesystem.
    EXPECT_TRUE(PathMgr::enclosureExist(name));
    writeFile(upload);
    EXPECT_TRUE(QFileInfo::exists(upload));
}

// In these rows, separators, dots and control characters are dropped from the extension
// ("x./../../../etc/passwd" gives "etcpasswd"). An extension left empty or ending in a separator
// becomes empty, the long one is cut to 16 characters, and non-ASCII letters are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileTitles,
    ::testing::Values(HostileTitle{"report.pdf", "pdf"}, HostileTitle{"a.tar.gz", "gz"}, HostileTitle{"noext", ""},
                      HostileTitle{"x./../../../etc/passwd", "etcpasswd"}, HostileTitle{"evil./", ""},
                      HostileTitle{"evil.\\..\\..\\boot", "boot"}, HostileTitle{"../../..", ""},
                      HostileTitle{"a..", ""}, HostileTitle{"a.b\tc\x01" "d", "bcd"},
                      HostileTitle{"long.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                   "aaaaaaaaaaaaaaaa"},
                      HostileTitle{"文件.文档类型", "文档类型"}, HostileTitle{"/", ""}, HostileTitle{"..", ""}));

TEST(PathMgr, SafeFileNameIsOneComponent) {
    // A slash becomes "_", and ".", ".." and the empty name become a single "_". A NUL character
    // is replaced too.
    EXPECT_EQ(PathMgr::safeFileName("../x"), ".._x");
    EXPECT_EQ(PathMgr::safeFileName(".."), "_");
    EXPECT_EQ(PathMgr::safeFileName("."), "_");
    EXPECT_EQ(PathMgr::safeFileName(""), "_");
    EXPECT_EQ(PathMgr::safeFileName(QString("a") + QChar(0) + "b"), "a_b");
    // 1000 such characters take 3000 UTF-8 bytes. The result must fit kMaxFileNameBytes, measured
    // in bytes, and still not be empty.
    QString longName(1000, QChar(0x4e2d));  // 3 bytes each in UTF-8
    EXPECT_LE(PathMgr::safeFileName(longName).toUtf8().size(), PathMgr::kMaxFileNameBytes);
    EXPECT_GT(PathMgr::safeFileName(longName).size(), 0);
}

TEST(PathMgr, NoDocumentsDirectoryMeansNoPaths) {
    // A profile root that is a file: no folder can be made below it.
    QString dir = TestSupport::makeTempDir();
    writeFile(dir + "/profile");
    StoreTestProfile profile(dir + "/profile");
    EXPECT_TRUE(PathMgr::applicationDocumentsDirectory().isEmpty());
    EXPECT_TRUE(PathMgr::getEnclosureCachePath().isEmpty());
    EXPECT_TRUE(PathMgr::getThumbAbusolutePath("x").isEmpty());
    EXPECT_TRUE(PathMgr::storeFilePath().isEmpty());
    EXPECT_FALSE(PathMgr::enclosureExist("tmp"));  // never "/tmp"
    // Removal without a folder reports an error instead of silently succeeding.
    EXPECT_TRUE(PathMgr::removeEnclosure("x").has_value());
    // An empty folder must not turn a joined name into a path at the filesystem root.
    EXPECT_FALSE(QFileInfo::exists("/enclosure"));
}

TEST(PathMgr, ClearTmpEmptiesOnlyOurTemporaryDirectory) {
    StoreTestProfile profile;
    QString temp = PathMgr::applicationTemporaryDirectory();
    writeFile(temp + "/Temp-1");
    ASSERT_TRUE(QDir(temp).mkpath("nested/deeper"));
    writeFile(temp + "/nested/deeper/Temp-2");
    writeFile(temp + "/.hidden");
    // Something outside, reachable through a link inside: it must survive.
    QString outside = TestSupport::makeTempDir(QStringLiteral("parcelo-outside"));
    writeFile(outside + "/keep.txt");
    ASSERT_TRUE(QFile::link(outside, temp + "/link-to-outside"));
    writeFile(PathMgr::getEnclosureAbusolutePath("1.pdf"));

    // The attachment written just before lies outside tmp and must survive.
    PathMgr::clearTmp();

    EXPECT_TRUE(QFileInfo(temp).isDir());
    // The listing includes hidden and system entries, so the nested folders, the link and .hidden
    // must all be gone while tmp itself remains.
    EXPECT_TRUE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
    EXPECT_TRUE(PathMgr::enclosureExist("1.pdf"));
}
}  // namespace
