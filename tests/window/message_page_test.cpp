// The message page's height rule and its texts, on records in a real store file.
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppPaths.h"
#include "view/MessageView/FileDownloadCell.h"
#include "view/MessageView/MessagePageView.h"

#include "TestSupport.h"
#include "widgets/DownloadProgressBar.h"

#include <QImage>
#include <QLabel>
#include <QAbstractButton>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class MessagePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared store is reset before the profile root moves to a fresh temporary directory,
        // so each test's records start empty and nothing from an earlier test is found through the
        // shared manager.
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(TestSupport::makeTempDir());
        User::defaultUser()->setToid(QStringLiteral("1234"));
    }
    void TearDown() override {
        // Both the store and the profile root are undone here so the next test, or another suite,
        // does not inherit this test's store or temporary paths.
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(QString());
    }
    // Builds a bare message whose toid matches the default user's; the title is fixed at "t", so
    // across the height cases only the content and the attachment differ.
    static VxMessage* message(const QString& content) {
        VxMessage* msg = CoredataMgr::shareCoreDataMgr()->insertNewMessage();
        msg->setToid(QStringLiteral("1234"));
        msg->setTitle(QStringLiteral("t"));
        msg->setContent(content);
        return msg;
    }
    // The type is the text after the last dot, e.g. "report.pdf" gives "pdf" and "a.jpg" gives
    // "jpg". The URL points at port 1 on the local host, where nothing listens, so any download
    // these tests start fails instead of fetching.
    static Enclosure* attach(VxMessage* msg, const QString& title, int64_t size) {
        Enclosure* file = CoredataMgr::shareCoreDataMgr()->insertNewEnclosure();
        file->setTitle(title);
        file->setType(title.section(QLatin1Char('.'), -1));
        file->setFileSize(size);
        file->setUrl(QStringLiteral("http://127.0.0.1:1/f"));
        msg->setEnclosure(file);
        return file;
    }
    // A new page is built from the message on every call, so each measurement follows the
    // message's and enclosure's state at that moment.
    static double height(VxMessage* msg) { return MessagePageView::initWithMsg(msg)->currentHeight(); }
};

// The expected heights follow from the page's rule: 79 for header and bottom alone, and 79 + 77 =
// 156 with a non-picture file.
TEST_F(MessagePageTest, HeightRuleForTheShapesOfAMessage) {
    // Neither text nor attachment: header and bottom only; the list row adds 15 (94).
    EXPECT_EQ(height(message(QString())), 79);
    // A file that is not a picture, no text, no thumbnail: the download panel adds 77.
    VxMessage* file = message(QString());
    // No thumburl is set, so the page takes the download-panel shape rather than the thumbnail
    // shape.
    attach(file, QStringLiteral("report.pdf"), 1000);
    EXPECT_EQ(height(file), 156);
    // Text: 44 + its measured height + 10 + 35.
    VxMessage* text = message(QStringLiteral("hello"));
    EXPECT_EQ(height(text), 44 + MessagePageView::heightOfComment(QStringLiteral("hello")) + 10 + 35);
    // A longer text wraps and so is taller.
    QString longText;
    // Forty copies of the phrase wrap over several lines; the check asks for more than three
    // one-line heights minus 40 of slack, so it does not depend on exact font metrics.
    for (int i = 0; i < 40; ++i) longText += QStringLiteral("一段很长的文字 ");
    EXPECT_GT(MessagePageView::heightOfComment(longText), MessagePageView::heightOfComment(QStringLiteral("hello")) * 3 - 40);
}

TEST_F(MessagePageTest, EmptyTextMeasuresAsOneSpace) {
    // An empty comment is measured as one space, so a message without text still gets a full
    // line's height, over 20.
    EXPECT_EQ(MessagePageView::heightOfComment(QString()), MessagePageView::heightOfComment(QStringLiteral(" ")));
    EXPECT_GT(MessagePageView::heightOfComment(QString()), 20);
}

TEST_F(MessagePageTest, ThumbnailHeightFollowsThePicture) {
    VxMessage* msg = message(QString());
    Enclosure* picture = attach(msg, QStringLiteral("a.jpg"), 1000);
    // Setting a thumburl switches the message to the thumbnail shape; with no local file the 112
    // placeholder gives 44 + 5 + 112 + 15 + 35 = 211.
    picture->setThumburl(QStringLiteral("http://127.0.0.1:1/t"));
    // Not downloaded yet: the 112-point placeholder.
    EXPECT_EQ(height(msg), 44 + 5 + 112 + 15 + 35);
    // A 568 × 200 thumbnail is scaled to 284 wide, so 100 high; a 200 × 150 one keeps its size.
    ASSERT_TRUE(AppPaths::makePrivateDirectory(PathMgr::getThumbCachePath()));
    // Each case pairs a picture size with the view height expected: 568 wide is scaled to 284,
    // which halves 200 to 100; 200 is already narrower than 284, so its 150 stays.
    struct Case { QSize size; int viewHeight; };
    for (const Case& c : {Case{{568, 200}, 100}, Case{{200, 150}, 150}}) {
        // The file is named after the width (t568.png, t200.png), so the second case writes a new
        // file instead of overwriting the one the first case used.
        const QString name = QStringLiteral("t%1.png").arg(c.size.width());
        QImage image(c.size, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(PathMgr::getThumbAbusolutePath(name)));
        picture->setThumbLocalPath(name);
        EXPECT_EQ(MessagePageView::thumbViewSize(msg).height(), c.viewHeight) << c.size.width();
        EXPECT_EQ(height(msg), 44 + 5 + c.viewHeight + 15 + 35);
    }
}

// Building, rendering and measuring a page whose thumbnail is not on disk must leave the enclosure
// without a fetch operation and the page without a thumbnail view.
TEST_F(MessagePageTest, MeasuringStartsNoDownload) {
    VxMessage* msg = message(QString());
    Enclosure* picture = attach(msg, QStringLiteral("a.jpg"), 1000);
    picture->setThumburl(QStringLiteral("http://127.0.0.1:1/t"));
    auto page = MessagePageView::initWithMsg(msg);
    page->renderPage();
    page->currentHeight();
    EXPECT_EQ(picture->thumbGetOperation(), nullptr);
    EXPECT_EQ(page->thumbView(), nullptr);
}

// The text is progress × 95, cut down to a whole number: 0.5 gives 47.5, shown as 47%; 0.999 gives
// 94.9, shown as 94%; and 1 gives 95%.
TEST(UploadPercentTest, ShowsNinetyFivePercentOfProgress) {
    struct Case { float progress; const char* text; };
    for (const Case& c : {Case{0.f, "0%"}, Case{0.5f, "47%"}, Case{0.999f, "94%"}, Case{1.f, "95%"}})
        EXPECT_EQ(MessagePageView::uploadPercentText(c.progress), QString::fromUtf8(c.text)) << c.progress;
}

TEST_F(MessagePageTest, FailedUploadOverlayOffersTheRetry) {
    VxMessage* msg = message(QString());
    Enclosure* picture = attach(msg, QStringLiteral("a.jpg"), 1000);
    ASSERT_TRUE(AppPaths::makePrivateDirectory(PathMgr::getThumbCachePath()));
    QImage image(QSize(300, 200), QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(PathMgr::getThumbAbusolutePath(QStringLiteral("f.jpg"))));
    picture->setThumbLocalPath(QStringLiteral("f.jpg"));
    // The failed state is set before setMsg and renderPage, so the first render already shows the
    // retry text and no percent label.
    msg->setCurrentState(MsgStateUploadFileFailed);
    MessagePageView page;
    page.setMsg(msg);
    page.renderPage();
    ASSERT_NE(page.overlayTextLabel(), nullptr);
    EXPECT_EQ(page.overlayTextLabel()->text(), QStringLiteral("上传失败，点击图片重新上传"));
    EXPECT_EQ(page.percentLabel(), nullptr);
}

TEST_F(MessagePageTest, DownloadPanelTitleAndArrangements) {
    struct Case { int64_t size; const char* title; };
    // A size of 0 leaves the title bare; 1024 bytes adds "(1.0KB)" after it.
    for (const Case& c : {Case{0, "notes.txt"}, Case{1024, "notes.txt(1.0KB)"}}) {
        VxMessage* msg = message(QString());
        attach(msg, QStringLiteral("notes.txt"), c.size);
        FileDownloadCell cell;
        cell.setMsg(msg);
        EXPECT_EQ(cell.titleLabel()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(cell.arrangement(), FileDownloadCell::Arrangement::Waiting);
        EXPECT_FALSE(cell.downloadButton()->isHidden());
        EXPECT_TRUE(cell.openButton()->isHidden());
    }
    // A failure that is not a host-not-found of the URL domain shows the error table's text.
    VxMessage* failed = message(QString());
    Enclosure* file = attach(failed, QStringLiteral("x.zip"), 10);
    file->setLastGetEnclosureError(Error{QStringLiteral("HTTPRequestErrorDomain"), 1, QString()}, false);
    FileDownloadCell cell;
    cell.setMsg(failed);
    EXPECT_EQ(cell.arrangement(), FileDownloadCell::Arrangement::Failed);
    EXPECT_FALSE(cell.failureLabel()->text().isEmpty());
    // In NSURLErrorDomain, -1003 is the host-not-found code, which maps to the fixed "file does
    // not exist" text. -1001 in the same domain falls back to the text passed in, here "old".
    file->setLastGetEnclosureError(Error{QStringLiteral("NSURLErrorDomain"), -1003, QString()}, false);
    EXPECT_EQ(FileDownloadCell::failureText(file, QStringLiteral("old")), QStringLiteral("该文件不存在!"));
    file->setLastGetEnclosureError(Error{QStringLiteral("NSURLErrorDomain"), -1001, QString()}, false);
    EXPECT_EQ(FileDownloadCell::failureText(file, QStringLiteral("old")), QStringLiteral("old"));
}

// What a screen reader reads for the panel follows its state, and each change is told.
TEST_F(MessagePageTest, TheDownloadPanelSaysWhereItsDownloadStands) {
    VxMessage* msg = message(QString());
    attach(msg, QStringLiteral("notes.txt"), 1024);
    FileDownloadCell cell;
    cell.setMsg(msg);
    EXPECT_EQ(cell.accessibleSummary(), QStringLiteral("文件 notes.txt(1.0KB)，未下载"));
    // The spy is attached only after the first summary is read, so it counts just the changes
    // caused by starting the download and by its progress.
    QSignalSpy told(&cell, &FileDownloadCell::accessibleSummaryChanged);
    cell.onStartDownloadEnclosure();
    ASSERT_EQ(cell.arrangement(), FileDownloadCell::Arrangement::Downloading);
    cell.progress()->setProgress(0.4f);
    EXPECT_EQ(cell.accessibleSummary(), QStringLiteral("文件 notes.txt(1.0KB)，正在下载 40%"));
    const int afterForty = int(told.count());
    EXPECT_GE(afterForty, 2) << "the start and the 40 % were told";
    // 0.401 is still 40 whole percent, so the count must not move from what it was after 0.4.
    cell.progress()->setProgress(0.401f);
    EXPECT_EQ(told.count(), afterForty) << "the same whole percent is not told again";
    // Nothing listens on port 1: the download fails, and the panel says so.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cell.arrangement() == FileDownloadCell::Arrangement::Failed; }, 30s));
    EXPECT_TRUE(cell.accessibleSummary().startsWith(QStringLiteral("文件 notes.txt(1.0KB)，下载失败："))) << cell.accessibleSummary().toStdString();
    EXPECT_GT(told.count(), afterForty);
}

TEST_F(MessagePageTest, AThumbnailIsDecodedOnceAndAgainOnlyWhenItsFileChanges) {
    VxMessage* msg = message(QString());
    Enclosure* picture = attach(msg, QStringLiteral("a.jpg"), 1000);
    ASSERT_TRUE(AppPaths::makePrivateDirectory(PathMgr::getThumbCachePath()));
    const QString path = PathMgr::getThumbAbusolutePath(QStringLiteral("cached.png"));
    QImage image(QSize(240, 160), QImage::Format_RGB32);
    image.fill(Qt::red);
    // The thumbnail is written as a real PNG under the thumb cache, and only its name is stored on
    // the enclosure; the page resolves the name to the absolute path.
    ASSERT_TRUE(image.save(path, "PNG", 0));
    picture->setThumbLocalPath(QStringLiteral("cached.png"));
    // Each call builds a new page and reads the centre pixel of the label inside the thumbnail
    // view. A missing view or pixmap gives an invalid QColor, so the comparison fails instead of
    // crashing.
    auto shownColour = [&] {
        MessagePageView page;
        page.setMsg(msg);
        page.renderPage();
        auto* label = page.thumbView() ? page.thumbView()->findChild<QLabel*>() : nullptr;
        const QPixmap shown = label ? label->pixmap() : QPixmap();
        return shown.isNull() ? QColor() : shown.toImage().pixelColor(shown.width() / 2, shown.height() / 2);
    };
    EXPECT_EQ(shownColour(), QColor(Qt::red));
    // The pixels are spoilt in place behind the header, size and time of change kept: a row built
    // again shows what was decoded before, without reading the file.
    QFileInfo info(path);
    const QDateTime changed = info.lastModified();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 size = file.size();
        ASSERT_TRUE(file.seek(size / 2));
        // The count of bytes is size - size/2 - 12. For a 1000-byte file that is 488 bytes,
        // written from offset 500 up to 988.
        ASSERT_EQ(file.write(QByteArray(int(size - size / 2 - 12), '\x55')), size - size / 2 - 12);
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(changed, QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(shownColour(), QColor(Qt::red));
    // A new thumbnail file (another time of change) is decoded again.
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(path, "PNG", 0));
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    // The time is set five seconds later explicitly, because a save within the same second could
    // otherwise leave the modification time unchanged and the cached decode would still be used.
    ASSERT_TRUE(touched.setFileTime(changed.addSecs(5), QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_EQ(shownColour(), QColor(Qt::blue));
}

TEST_F(MessagePageTest, ASealedMessageCarriesALockBeforeItsTitleAndAPlainOneDoesNot) {
    VxMessage* plain = message(QStringLiteral("plain"));
    VxMessage* opened = message(QStringLiteral("opened"));
    opened->setSealed(VxMessage::SealedOpened);
    VxMessage* unopenable = message(VxMessage::unopenableText());
    unopenable->setSealed(VxMessage::SealedUnopenable);
    // A null lockName means the case expects no lock label, and a title that starts at x 0.
    const struct {
        VxMessage* msg;
        const char* lockName;  // nullptr: no lock
    } cases[] = {{plain, nullptr}, {opened, "加密消息：只有这台设备能打开"}, {unopenable, "加密消息：这台设备无法打开"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msg->content().toStdString());
        MessagePageView page;
        page.setMsg(c.msg);
        page.renderPage();
        auto* lock = page.findChild<QLabel*>(QStringLiteral("sealedLock"));
        auto* title = page.findChild<QLabel*>(QStringLiteral("titleLabel"));
        ASSERT_NE(title, nullptr);
        if (!c.lockName) {
            EXPECT_EQ(lock, nullptr);
            EXPECT_EQ(title->x(), 0);
            continue;
        }
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->accessibleName(), QString::fromUtf8(c.lockName));
        EXPECT_FALSE(lock->pixmap().isNull());
        // The title starts after the lock, never under it.
        EXPECT_GE(title->x(), lock->geometry().right() + 1);
    }
}

}  // namespace
