// What the owner asked for is kept, and what the window says happened did happen, driven with real
// mouse events through the window against a real store file (and the reference service where one
// is needed): a deletion confirmed through a card's menu is in the file at once; clearing all
// messages says it failed when the store could not be written; a store that cannot be read back
// after a refresh is told, not a reason to end the process; a copy for the mail program that cannot
// be written says so; the copies made for mail and for the office preview go with their message and
// at start; a picture without a thumbnail opens in the image viewer; the upload spinner turns; and a
// remark that holds the form's boundary reaches the service whole.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "TestSupport.h"
#include "app/AppDelegate.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppPaths.h"
#include "service/VxFeedbackHelper.h"
#include "support/FaultProxy.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/ImageBrowserView/FileBrowserViewController.h"
#include "view/ImageBrowserView/ImageBrowserViewController.h"
#include "view/MessageView/AttachmentOpener.h"
#include "view/MessageView/FileDownloadCell.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/MessageView/MessagePageView.h"
#include "view/MessageView/MessageViewCell.h"
#include "view/Settings/ConfigRowView.h"
#include "view/Settings/ConfigViewController.h"
#include "view/Settings/FeedbackViewController.h"
#include "view/ShareMessageHelper.h"
#include "widgets/AlertView.h"
#include "widgets/NavigationController.h"
#include "widgets/PopTipView.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/TableView.h"
#include "widgets/WindowShell.h"
#include "widgets/ZoomImageView.h"

using namespace std::chrono_literals;

namespace {

// A second connection to a SQLite file, as another process (or the next start) would open it.
class SqliteFile {
public:
    explicit SqliteFile(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~SqliteFile() { sqlite3_close(db_); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;
    bool isOpen() const { return db_ != nullptr; }
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The first column of the first row as text; empty when there is none.
    QString text(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        QString value;
        if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
};

QString writeScript(const QString& dir, const QString& name, const QString& body) {
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

// Where the copies for the mail program and the office preview of a message live.
QString copyFolder(const char* kind, int64_t msgID) {
    return PathMgr::applicationTemporaryDirectory() +
           QStringLiteral("/%1-%2").arg(QLatin1String(kind)).arg(msgID);
}

QByteArray pngBytes(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(200, 90, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

class OwnerActions : public WindowFixture {
protected:
    void TearDown() override {
        ShareMessageHelper::setMailProgram(QStringLiteral("xdg-email"));
        FileBrowserViewController::setOfficeConverter(QStringLiteral("soffice"));
        VxFeedbackHelper::setDeviceTypeOverride(QString());
        WindowFixture::TearDown();
    }
    static void useAccount() {
        User::defaultUser()->setToid(QStringLiteral("7777"));
        User::defaultUser()->saveUpdate();
    }
    // A message stored before the window starts; with `file`, an attachment already downloaded.
    static VxMessage* stored(int64_t id, const QString& file = QString(),
                             const QByteArray& bytes = QByteArray()) {
        CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
        VxMessage* msg = store->insertNewMessage();
        msg->setToid(User::defaultUser()->toid());
        msg->setMsgID(id);
        msg->setTitle(QStringLiteral("消息 %1").arg(id));
        msg->setContent(file.isEmpty() ? QStringLiteral("第%1条").arg(id) : QString());
        msg->setCreateTime(1.7e9 + id);
        if (!file.isEmpty()) attachDownloadedFile(msg, file, bytes);
        store->save();
        return msg;
    }
    MessagePageView* pageAt(int row) const {
        auto* cell = dynamic_cast<MessageViewCell*>(list_->tableView()->cellForRow(row));
        return cell ? cell->msgView() : nullptr;
    }
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
    static QString storeFile() { return PathMgr::storeFilePath(); }
    QString overlayText(QWidget* over) const {
        ProgressOverlay* hud = over ? ProgressOverlay::HUDForView(over) : nullptr;
        return hud ? hud->labelText() : QString();
    }
    NavigationController* openSettings() {
        click(list_->leftBarButton());
        auto* nav = qobject_cast<NavigationController*>(list_->presentedViewController());
        if (nav) TestSupport::waitUntil([&] { return !nav->isTransitioning(); }, 5s);
        TestSupport::spin(300ms);
        return nav;
    }
    FileBrowserViewController* openFile(VxMessage* msg) {
        AttachmentOpener::openFile(list_, msg);
        auto* viewer =
            qobject_cast<FileBrowserViewController*>(list_->navigationController()->topViewController());
        if (viewer)
            TestSupport::waitUntil([&] { return !list_->navigationController()->isTransitioning(); }, 5s);
        TestSupport::spin(200ms);
        return viewer;
    }
    void closeFile(FileBrowserViewController* viewer) {
        viewer->onBack();
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return list_->navigationController()->topViewController() == list_; }, 5s));
        TestSupport::spin(100ms);
    }
};

TEST_F(OwnerActions, DeleteConfirmedThroughTheMenuIsInTheFileAtOnce) {
    useAccount();
    for (int id = 1; id <= 3; ++id) stored(id);
    launch(QStringLiteral("127.0.0.1:1"));
    ASSERT_EQ(rows(), 3);
    TestSupport::spin(200ms);

    // The top card's menu, its delete item, then "确认" in the question, each clicked.
    MessagePageView* page = pageAt(0);
    ASSERT_NE(page, nullptr);
    click(page->menuButton());
    ASSERT_NE(page->popMenu(), nullptr);
    TestSupport::spin(100ms);
    click(page->popMenu()->findChild<QAbstractButton*>(QStringLiteral("deleteButton")));
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->message(), QStringLiteral("确认删除本条消息？"));
    click(alert()->buttonAtIndex(0));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 2; }, 5s));

    // The file as the next start would find it if the process died now: the row is gone from it,
    // the other two stay.
    SqliteFile file(storeFile());
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.text("SELECT count(*) FROM Message WHERE msgID = 3"), QStringLiteral("0"))
        << "the deletion waits for a later save";
    EXPECT_EQ(file.text("SELECT group_concat(msgID) FROM (SELECT msgID FROM Message ORDER BY msgID)"),
              QStringLiteral("1,2"));

    // "取消" keeps the message, in the window and in the file.
    page = pageAt(0);
    ASSERT_NE(page, nullptr);
    click(page->menuButton());
    TestSupport::spin(100ms);
    click(page->popMenu()->findChild<QAbstractButton*>(QStringLiteral("deleteButton")));
    ASSERT_NE(alert(), nullptr);
    click(alert()->buttonAtIndex(1));
    TestSupport::spin(200ms);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(file.text("SELECT count(*) FROM Message"), QStringLiteral("2"));
}

TEST_F(OwnerActions, ClearingAllSaysItFailedWhileTheStoreCannotBeWritten) {
    useAccount();
    for (int id = 1; id <= 3; ++id) stored(id);
    launch(QStringLiteral("127.0.0.1:1"));
    ASSERT_EQ(rows(), 3);
    NavigationController* nav = openSettings();
    ASSERT_NE(nav, nullptr);
    auto* config = qobject_cast<ConfigViewController*>(nav->viewControllers().first());
    ASSERT_NE(config, nullptr);

    // Another writer holds the file: our save cannot begin.
    SqliteFile other(storeFile());
    ASSERT_TRUE(other.isOpen());
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    const QString failed = QStringLiteral("清空失败，请稍后重试!");
    struct Round {
        bool locked;
        const char* said;
        const char* rowsInFile;
    } rounds[] = {{true, "清空失败，请稍后重试!", "3"}, {false, "操作完成!", "0"}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.said);
        if (!round.locked) {
            ASSERT_TRUE(other.exec("ROLLBACK"));
        }
        click(config->rowView(ConfigViewController::ClearRow));
        ASSERT_NE(alert(), nullptr);
        EXPECT_EQ(alert()->message(), QStringLiteral("您要清空所有消息吗？"));
        click(alert()->buttonAtIndex(0));
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                return overlayText(nav) == QString::fromUtf8(round.said) ||
                       overlayText(nav) == (round.locked ? QStringLiteral("操作完成!") : failed);
            },
            10s));
        EXPECT_EQ(overlayText(nav), QString::fromUtf8(round.said));
        EXPECT_EQ(other.text("SELECT count(*) FROM Message"), QString::fromUtf8(round.rowsInFile));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return ProgressOverlay::HUDForView(nav) == nullptr; }, 5s));
    }
}

TEST_F(OwnerActions, AStoreThatCannotBeReadBackAfterARefreshIsToldAndTheProcessGoesOn) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    launch(service.host());
    const QString toid = User::defaultUser()->toid();
    ASSERT_NE(service.sendText(toid, QStringLiteral("第一条")), 0);
    list_->refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 1 && !list_->isLoadingMessage(); }, 30s));
    TestSupport::spin(300ms);

    // The table the list counts its rows from goes away behind the store's back (as a damaged or
    // foreign-edited file would have it); inserts still work, reading the count back does not.
    {
        SqliteFile other(storeFile());
        ASSERT_TRUE(other.isOpen());
        ASSERT_TRUE(other.exec("ALTER TABLE MessageCount RENAME TO MessageCountMoved"));
    }
    QSignalSpy ended(list_, &MessageListViewController::refreshEnded);
    ASSERT_NE(service.sendText(toid, QStringLiteral("第二条")), 0);
    list_->refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ended.count() > 0; }, 30s));
    EXPECT_EQ(ended.first().at(0).toInt(), -1)
        << "a refresh whose messages cannot be read back is not a success";
    EXPECT_EQ(overlayText(list_->navigationController()), QStringLiteral("读取消息失败，请重试!"));
    EXPECT_EQ(rows(), 2) << "the rows shown stay";
    SqliteFile file(storeFile());
    EXPECT_EQ(file.text("SELECT count(*) FROM Message"), QStringLiteral("2"))
        << "what the refresh stored is in the file";
    EXPECT_EQ(file.text("SELECT lastmsgid > 0 FROM User"), QStringLiteral("1"));
}

TEST_F(OwnerActions, ACopyForMailThatCannotBeWrittenSaysSo) {
    useAccount();
    const QByteArray bytes(256 * 1024, 'r');
    VxMessage* msg = stored(11, QStringLiteral("报告.zip"), bytes);
    launch(QStringLiteral("127.0.0.1:1"));
    FileBrowserViewController* viewer = openFile(msg);
    ASSERT_NE(viewer, nullptr);
    const QString record = scratch() + QStringLiteral("/mail-ran");
    ShareMessageHelper::setMailProgram(
        writeScript(scratch(), QStringLiteral("mail"), QStringLiteral("touch '%1'").arg(record)));
    {
        // The disk is full for anything past 64 KB.
        TestSupport::FileSizeLimit full(64 * 1024);
        click(viewer->emailButton());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return alert() != nullptr; }, 20s));
    }
    EXPECT_EQ(alert()->title(), QStringLiteral("提示"));
    EXPECT_EQ(alert()->message(), QStringLiteral("附件复制失败，邮件未能发送，请检查磁盘空间后重试"));
    EXPECT_NE(alert()->message(), QStringLiteral("请配置您的邮箱"));
    click(alert()->buttonAtIndex(0));
    TestSupport::spin(300ms);
    EXPECT_FALSE(QFile::exists(record)) << "the mail program was handed a broken copy";
    EXPECT_FALSE(QFile::exists(QDir(copyFolder("mail", 11)).filePath(QStringLiteral("报告.zip"))))
        << "a half copy is left";
}

TEST_F(OwnerActions, CopiesForMailAndPreviewGoWithTheirMessageAndAtStart) {
    useAccount();
    // What an earlier run left: a mail copy, a preview, and a partial download that must resume.
    const QString tmp = PathMgr::applicationTemporaryDirectory();
    ASSERT_TRUE(AppPaths::makePrivateDirectory(tmp + QStringLiteral("/mail-901")));
    ASSERT_TRUE(AppPaths::makePrivateDirectory(tmp + QStringLiteral("/preview-902")));
    for (const QString& path :
         {tmp + QStringLiteral("/mail-901/旧.pdf"), tmp + QStringLiteral("/preview-902/旧.pdf"),
          PathMgr::getTempFilePath(PathMgr::enclosureTempName(903))}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left");
    }
    VxMessage* doc = stored(21, QStringLiteral("方案.docx"), QByteArray(2000, 'd'));
    stored(22);
    launch(QStringLiteral("127.0.0.1:1"));
    EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/mail-901"))) << "left from an earlier run";
    EXPECT_FALSE(QFileInfo::exists(tmp + QStringLiteral("/preview-902"))) << "left from an earlier run";
    EXPECT_TRUE(QFileInfo::exists(PathMgr::getTempFilePath(PathMgr::enclosureTempName(903))))
        << "a partial download is no copy";

    // This run's copies: the office preview's PDF and the mail program's attachment.
    const QString pdf = scratch() + QStringLiteral("/p.pdf");
    {
        QFile f(pdf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4\n%%EOF\n");
    }
    FileBrowserViewController::setOfficeConverter(writeScript(
        scratch(), QStringLiteral("soffice"),
        QStringLiteral("out=\"$5\"; in=\"$6\"; b=$(basename \"$in\"); cp '%1' \"$out/${b%.*}.pdf\"")
            .arg(pdf)));
    const QString record = scratch() + QStringLiteral("/mail-args");
    ShareMessageHelper::setMailProgram(
        writeScript(scratch(), QStringLiteral("mail"),
                    QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done").arg(record)));
    FileBrowserViewController* viewer = openFile(doc);
    ASSERT_NE(viewer, nullptr);
    const QString mailCopy = QDir(copyFolder("mail", 21)).filePath(QStringLiteral("方案.docx"));
    // The converter names its PDF after the stored file.
    const auto previews = [] {
        return QDir(copyFolder("preview", 21)).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !previews().isEmpty(); }, 20s));
    click(viewer->emailButton());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(record); }, 10s));
    EXPECT_TRUE(QFile::exists(mailCopy));
    closeFile(viewer);

    // The message goes (through the swipe's delete): its copies go with it.
    const int row = CoredataMgr::shareCoreDataMgr()->frcForMessages()->indexOfMsgID(21);
    ASSERT_GE(row, 0);
    list_->tableView()->showDeleteButtonForRow(row);
    click(list_->tableView()->deleteButton());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 1; }, 5s));
    EXPECT_FALSE(QFileInfo::exists(copyFolder("mail", 21)));
    EXPECT_FALSE(QFileInfo::exists(copyFolder("preview", 21)));
    EXPECT_TRUE(QFileInfo::exists(PathMgr::getTempFilePath(PathMgr::enclosureTempName(903))));
}

TEST_F(OwnerActions, APictureWithoutThumbnailOpensInTheImageViewer) {
    useAccount();
    const QByteArray png = pngBytes(640, 480);
    stored(31, QStringLiteral("无缩略图.png"), png);
    launch(QStringLiteral("127.0.0.1:1"));
    TestSupport::spin(200ms);
    MessagePageView* page = pageAt(0);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->downloadPanel(), nullptr) << "a picture without a thumbnail shows the download panel";
    QAbstractButton* open = page->downloadPanel()->openButton();
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isVisible());
    click(open);
    auto* nav = qobject_cast<NavigationController*>(list_->presentedViewController());
    ASSERT_NE(nav, nullptr) << "opened elsewhere than the image viewer";
    auto* browser = qobject_cast<ImageBrowserViewController*>(nav->viewControllers().first());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(list_->navigationController()->topViewController(), list_) << "the file viewer was pushed too";
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return browser->arrangement() == ImageBrowserViewController::Arrangement::Shown; }, 30s));
    EXPECT_TRUE(browser->saveButton()->isEnabled()) << "saving to the album is offered";
    EXPECT_FALSE(browser->zoomView()->image().isNull());
}

TEST_F(OwnerActions, TheUploadSpinnerTurns) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    FaultProxy::Mix holds;
    holds.stall = 100;
    holds.stallOnlyUnder = "/msg/upload";
    FaultProxy proxy(41, holds);
    proxy.setUpstream("127.0.0.1", service.port());
    launch(QString::fromStdString(proxy.hostAndPort()));

    // A picture from the album, sent; the upload is held by the proxy, so the overlay stays.
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(QColor(30, 140, 90));
    list_->openPicture(picture);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return list_->presentedViewController() != nullptr; }, 5s));
    QWidget* preview = list_->presentedViewController();
    TestSupport::spin(500ms);
    QAbstractButton* send = preview->findChild<QAbstractButton*>(QStringLiteral("sendButton"));
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return send->isEnabled() && send->isVisible(); }, 10s));
    click(send);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return list_->presentedViewController() == nullptr && rows() == 1; }, 10s));

    QWidget* spinner = nullptr;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            MessagePageView* page = pageAt(0);
            spinner = page ? page->findChild<QWidget*>(QStringLiteral("spinner")) : nullptr;
            return spinner && spinner->isVisible();
        },
        30s));
    // Two looks a little apart: a spinner that turns looks different.
    const QImage first = spinner->grab().toImage();
    TestSupport::spin(250ms);
    const QImage second = spinner->grab().toImage();
    EXPECT_FALSE(first.isNull());
    EXPECT_NE(first, second) << "the spinner stands still";
}

TEST_F(OwnerActions, ARemarkHoldingTheFormBoundaryReachesTheServiceWhole) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    launch(service.host());
    VxFeedbackHelper::setDeviceTypeOverride(QStringLiteral("TestBook"));
    NavigationController* nav = openSettings();
    ASSERT_NE(nav, nullptr);
    auto* config = qobject_cast<ConfigViewController*>(nav->viewControllers().first());
    ASSERT_NE(config, nullptr);

    const QString b = VxFeedbackHelper::kBoundary;
    const QString remarks[] = {
        // A part of its own, forged inside the remark: another project and an end of the form.
        QStringLiteral(
            "第一行\n--%1\nContent-Disposition: form-data; name=\"project\"\n\nforged\n--%1--\n尾巴")
            .arg(b),
        // The boundary alone at the start and at the end.
        QStringLiteral("--%1开头和结尾%1").arg(b),
    };
    int posted = 0;
    for (const QString& remark : remarks) {
        click(config->rowView(ConfigViewController::FeedbackRow));
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                return qobject_cast<FeedbackViewController*>(nav->topViewController()) &&
                       !nav->isTransitioning();
            },
            5s));
        auto* screen = qobject_cast<FeedbackViewController*>(nav->topViewController());
        screen->textView()->setFocus(Qt::MouseFocusReason);
        screen->textView()->setPlainText(remark);
        click(screen->submitButton());
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                return screen->submitButton()->isEnabled() ||
                       overlayText(nav).startsWith(QStringLiteral("反馈成功"));
            },
            30s));
        ASSERT_EQ(overlayText(nav), QStringLiteral("反馈成功，感谢您的反馈!"))
            << "refused: the form arrived broken";
        ++posted;
        SqliteFile serviceFile(service.dataDir() + QStringLiteral("/service.sqlite"));
        ASSERT_TRUE(serviceFile.isOpen());
        EXPECT_EQ(serviceFile.text("SELECT count(*) FROM feedback"), QString::number(posted));
        EXPECT_EQ(serviceFile.text("SELECT content FROM feedback ORDER BY id DESC LIMIT 1"),
                  QStringLiteral("#TestBook#\n") + remark);
        EXPECT_EQ(serviceFile.text("SELECT project FROM feedback ORDER BY id DESC LIMIT 1"),
                  VxFeedbackHelper::kProject);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return nav->topViewController() == config && !nav->isTransitioning(); }, 10s));
    }
}

}  // namespace
