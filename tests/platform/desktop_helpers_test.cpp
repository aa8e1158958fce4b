// The desktop helpers without a window: the photo album, the media player's plug-in check and the
// links found in a message's text.
#include "platform/MediaSupport.h"
#include "platform/PhotoAlbum.h"
#include "platform/TextLinks.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

class AlbumTest : public ::testing::Test {
protected:
    // Resets the album directory so later tests do not write into this temporary one.
    void TearDown() override { PhotoAlbum::setDirectory(QString()); }
};

// A name carrying ../ must still land inside the album, and a second save under the same name must
// get a new path instead of replacing the first.
TEST_F(AlbumTest, AlbumKeepsNamesInsideAndNeverOverwrites) {
    const QString album = TestSupport::makeTempDir(QStringLiteral("parcelo-album"));
    PhotoAlbum::setDirectory(album + QStringLiteral("/Pictures"));
    const QString source = TestSupport::makeTempDir() + QStringLiteral("/p.png");
    // An 8×8 PNG is enough for a file that decodes as a picture.
    QImage(8, 8, QImage::Format_RGB32).save(source);
    OptionalError error;
    const QString first = PhotoAlbum::savePicture(source, QStringLiteral("../../海边.png"), &error);
    EXPECT_FALSE(error);
    EXPECT_TRUE(first.startsWith(album + QStringLiteral("/Pictures/"))) << first.toStdString();
    const QString second = PhotoAlbum::savePicture(source, QStringLiteral("../../海边.png"), &error);
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFile::exists(first) && QFile::exists(second));
    // The folder above Pictures must stay empty, so the ../ in the name led nowhere.
    EXPECT_EQ(QDir(album).entryList(QDir::Files).size(), 0) << "nothing escaped the album folder";

    const QString text = TestSupport::makeTempDir() + QStringLiteral("/t.jpg");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    OptionalError refused;
    // Content that is not an image is refused despite the .jpg name, with an empty path and the
    // error set.
    EXPECT_TRUE(PhotoAlbum::savePicture(text, QStringLiteral("t.jpg"), &refused).isEmpty());
    EXPECT_TRUE(refused.has_value());
}

// The check passes only when one listed folder holds all five plug-in files. Four are not enough,
// and a missing folder listed first does not stop the search.
TEST(MediaPlayer, PluginCheckNeedsEveryPlugin) {
    const QString dir = TestSupport::makeTempDir(QStringLiteral("parcelo-gst"));
    EXPECT_FALSE(MediaSupport::pluginsPresent({dir}));
    for (const char* name :
         {"libgstplayback.so", "libgstaudioconvert.so", "libgstaudioresample.so", "libgstvolume.so"}) {
        // Opening for writing creates an empty file, and empty files are enough for the check.
        QFile(dir + "/" + name).open(QIODevice::WriteOnly);
    }
    EXPECT_FALSE(MediaSupport::pluginsPresent({dir})) << "the sink is missing";
    QFile(dir + "/libgstautodetect.so").open(QIODevice::WriteOnly);
    EXPECT_TRUE(MediaSupport::pluginsPresent({QStringLiteral("/nonexistent"), dir}));
}

TEST(TextLinksTest, LinksAreDetectedAndMarkupIsEscaped) {
    struct Case {
        const char* text;
        const char* contains;
    };
    const Case cases[] = {
        {"see https://example.org/a?b=1 now", "<a href=\"https://example.org/a?b=1\">"},
        {"www.example.org", "<a href=\"http://www.example.org\">"},
        {"mail me: lina@example.org", "<a href=\"mailto:lina@example.org\">"},
        {"call 010-6552 8810", "<a href=\"tel:01065528810\">"},
        {"<script>alert(1)</script>", "&lt;script&gt;"},
        {"a\nb", "a<br>b"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(TextLinks::toHtml(QString::fromUtf8(c.text)).contains(QString::fromUtf8(c.contains)))
            << c.text;
    // Markup from the user must never come through as a tag.
    EXPECT_FALSE(TextLinks::toHtml(QStringLiteral("<b>x</b>")).contains(QStringLiteral("<b>")));
}

}  // namespace
