// The attachment viewers through the real window. Pictures come from the reference service: opened
// from the list they download, get their screen-sized rendition and show (or fail and are retried),
// zoom, go full screen, save to the album and go by mail. Files are opened by their type: pdf, a
// GB 18030 text, an office file with and without a converter, an unsupported type and an mp3.
#include "app/AppDelegate.h"
#include "tour/SampleMedia.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "protocol/ErrorCode.h"
#include "service/GetNewMsgOperation.h"
#include "service/ServiceHooks.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/MessageView/AttachmentOpener.h"
#include "view/GuideViewController.h"
#include "view/ImageBrowserView/FileBrowserViewController.h"
#include "view/ImageBrowserView/ImageBrowserViewController.h"
#include "widgets/DownloadProgressBar.h"
#include "view/MessageView/MessageListViewController.h"
#include "platform/PhotoAlbum.h"
#include "view/ShareMessageHelper.h"
#include "widgets/ViewOrientationModeController.h"
#include "widgets/ZoomImageView.h"
#include "widgets/AlertView.h"
#include "widgets/AnimatedGifView.h"
#include "widgets/CustomNavigationBar.h"
#include "widgets/NavigationController.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"
#include "TestOperations.h"
#include "platform/BackgroundWork.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QPdfDocument>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Writes a shell script with the given body, adds the owner's execute bit and returns its path;
// the tests put such scripts in place of the mail, open-in and office-converter programs, either
// to record the arguments they get or to exit with a chosen code.
QString writeScript(const QString& dir, const QString& name, const QString& body) {
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

// A file that cannot be opened reads as an empty array, so a missing file makes the byte
// comparisons fail instead of stopping the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ViewerTest : public WindowFixture {
protected:
    // These settings are class-wide, so they are set back before the fixture's teardown; otherwise
    // a later test would run this test's scripts or save to its album folder.
    void TearDown() override {
        PhotoAlbum::setDirectory(QString());
        ShareMessageHelper::setMailProgram(QStringLiteral("xdg-email"));
        FileBrowserViewController::setOpenProgram(QStringLiteral("xdg-open"));
        FileBrowserViewController::setOfficeConverter(QStringLiteral("soffice"));
        WindowFixture::TearDown();
    }
    // The web side sends a file; the list pulls it in; answers the stored message.
    VxMessage* receive(const ReferenceServiceProcess& service, const QString& name, const QByteArray& data) {
        // The row count is taken before sending, so the wait below looks for exactly one new row;
        // a zero answer from sendFile counts as failure.
        const int before = rows();
        if (service.sendFile(User::defaultUser()->toid(), QString(), name, data) == 0) return nullptr;
        list_->refresh();
        if (!TestSupport::waitUntil([&] { return rows() == before + 1 && !list_->isLoadingMessage(); }, 30s)) return nullptr;
        // The message at index 0 is taken to be the one just received.
        return CoredataMgr::shareCoreDataMgr()->frcForMessages()->objectAtIndex(0);
    }
    ImageBrowserViewController* openImage(VxMessage* msg) {
        AttachmentOpener::openImage(list_, msg);
        // The image viewer is presented inside its own navigation controller as the first
        // controller; anything else presented gives a null result.
        auto* nav = qobject_cast<NavigationController*>(list_->presentedViewController());
        return nav ? qobject_cast<ImageBrowserViewController*>(nav->viewControllers().first()) : nullptr;
    }
    // A message with a file already on disk, as after its download.
    static VxMessage* downloadedFile(int64_t id, const QString& title, const QByteArray& bytes) {
        // The message is built and saved directly in the store, with no service involved. For id 3
        // the creation time is 1700000003, so each id gets its own time.
        CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
        VxMessage* msg = store->insertNewMessage();
        msg->setToid(User::defaultUser()->toid());
        msg->setMsgID(id);
        msg->setTitle(title);
        msg->setCreateTime(1.7e9 + id);
        attachDownloadedFile(msg, title, bytes);
        store->save();
        return msg;
    }
    FileBrowserViewController* openFile(VxMessage* msg) {
        AttachmentOpener::openFile(list_, msg);
        // File viewers are pushed on the list's navigation controller; the transition is waited
        // for only when one appeared, and a timeout there is not treated as a failure.
        auto* viewer = qobject_cast<FileBrowserViewController*>(list_->navigationController()->topViewController());
        if (viewer) TestSupport::waitUntil([&] { return !list_->navigationController()->isTransitioning(); }, 5s);
        return viewer;
    }
    void closeFile(FileBrowserViewController* viewer) {
        // Back must bring the list to the top again; the short spin then lets pending events run
        // before the next file is opened.
        viewer->onBack();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return list_->navigationController()->topViewController() == list_; }, 5s));
        TestSupport::spin(100ms);
    }
};

TEST_F(ViewerTest, PictureFailsIsRetriedShowsZoomsSavesAndMails) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    launch(service.host());
    QByteArray jpeg;
    {
        // A 1600 by 1200 picture is larger than the 960-pixel-wide rendition checked below, so the
        // two can be told apart.
        QImage picture(1600, 1200, QImage::Format_RGB32);
        picture.fill(QColor(40, 120, 200));
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 85);
    }
    VxMessage* msg = receive(service, QStringLiteral("海边.jpg"), jpeg);
    ASSERT_NE(msg, nullptr);
    Enclosure* file = msg->enclosure();
    ASSERT_TRUE(file && file->isImage());
    const QString realUrl = file->url();

    // A download that fails: the failed arrangement with the table's text, then a retry that works.
    file->setUrl(QStringLiteral("http://127.0.0.1:1/gone.jpg"));
    ImageBrowserViewController* browser = openImage(msg);
    ASSERT_NE(browser, nullptr);
    // Right after opening, the progress bar shows and save stays disabled until a picture is in
    // place.
    EXPECT_EQ(browser->arrangement(), ImageBrowserViewController::Arrangement::Downloading);
    EXPECT_FALSE(browser->progressBar()->isHidden());
    EXPECT_FALSE(browser->saveButton()->isEnabled());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return browser->arrangement() == ImageBrowserViewController::Arrangement::Failed; }, 40s));
    EXPECT_FALSE(browser->retryButton()->isHidden());
    // The tip must match the table text for the enclosure's last error and must not be empty, so
    // two empty strings cannot pass as equal.
    EXPECT_EQ(browser->errorTip()->text(), ErrorCode::errorMsg(file->lastGetEnclosureError()));
    EXPECT_FALSE(browser->errorTip()->text().isEmpty());
    EXPECT_FALSE(browser->emailButton()->isEnabled());
    // The real address is put back before the retry so that the second attempt downloads.
    file->setUrl(realUrl);
    browser->retryButton()->click();
    EXPECT_EQ(browser->arrangement(), ImageBrowserViewController::Arrangement::Downloading);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return browser->arrangement() == ImageBrowserViewController::Arrangement::Shown; }, 40s));
    EXPECT_TRUE(browser->loadedImage());
    EXPECT_TRUE(file->isDownloaded() && file->isBigThumbGenerated());
    EXPECT_EQ(browser->zoomView()->image().width(), 960) << "the enlarged picture, not the original";
    EXPECT_TRUE(browser->saveButton()->isEnabled() && browser->emailButton()->isEnabled());
    EXPECT_TRUE(browser->progressBar()->isHidden() && browser->retryButton()->isHidden() && browser->loadingTip()->isHidden());

    // Zoom: double tap to 3 and back, never past 4.
    browser->handleDoubleTap(browser->rect().center());
    EXPECT_DOUBLE_EQ(browser->zoomView()->zoomScale(), 3.0);
    browser->handleDoubleTap(browser->rect().center());
    EXPECT_DOUBLE_EQ(browser->zoomView()->zoomScale(), 1.0);
    browser->zoomView()->setZoomScale(10);
    EXPECT_DOUBLE_EQ(browser->zoomView()->zoomScale(), 4.0);
    browser->zoomView()->setZoomScale(1);

    // Saving to the album; then a failing album.
    const QString album = scratch() + QStringLiteral("/Pictures");
    PhotoAlbum::setDirectory(album);
    // saveFinished carries success as its first argument; the spy collects every save of the test,
    // so each result is taken off with takeFirst.
    QSignalSpy saved(browser, &ImageBrowserViewController::saveFinished);
    browser->onSaveImage();
    EXPECT_FALSE(browser->saveButton()->isEnabled());
    EXPECT_EQ(ProgressOverlay::HUDForView(browser->navigationController())->labelText(), QStringLiteral("正在保存到本地相册"));
    ASSERT_TRUE(saved.wait(20000));
    EXPECT_TRUE(saved.takeFirst().at(0).toBool());
    EXPECT_EQ(readAll(browser->lastSavedPath()), jpeg);
    EXPECT_TRUE(browser->lastSavedPath().startsWith(album + QLatin1Char('/')));
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->message(), QStringLiteral("成功保存到本地相册"));
    alert()->clickButtonAtIndex(0);
    // An ordinary file called blocker is made, and the album is pointed at a folder beneath it,
    // which cannot be created, so the second save reports failure.
    QFile blocker(scratch() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PhotoAlbum::setDirectory(blocker.fileName() + QStringLiteral("/Pictures"));
    browser->onSaveImage();
    ASSERT_TRUE(saved.wait(20000));
    EXPECT_FALSE(saved.takeFirst().at(0).toBool());
    EXPECT_EQ(ProgressOverlay::HUDForView(browser->navigationController())->labelText(), QStringLiteral("保存失败"));
    // After a failed save the button is enabled again, so the user can retry.
    EXPECT_TRUE(browser->saveButton()->isEnabled());

    // Mail: the file goes along under its title; a mail program that fails brings the alert.
    const QString record = scratch() + QStringLiteral("/mail-args");
    // This script appends each argument it gets as its own line to the record file, so the test
    // can find "--attach" and read the path on the next line.
    ShareMessageHelper::setMailProgram(writeScript(scratch(), QStringLiteral("mail-ok"),
                                                   QStringLiteral("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done").arg(record)));
    browser->onSendByEmail();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(record); }, 10s));
    // The record file appears with the first argument written, so a short spin lets the script
    // finish before it is read.
    TestSupport::spin(300ms);
    const QStringList args = QString::fromUtf8(readAll(record)).split(QLatin1Char('\n'));
    const int attach = int(args.indexOf(QStringLiteral("--attach")));
    ASSERT_GE(attach, 0);
    EXPECT_TRUE(args[attach + 1].endsWith(QStringLiteral("/海边.jpg")));
    EXPECT_EQ(readAll(args[attach + 1]), jpeg);
    EXPECT_TRUE(args.contains(QStringLiteral("OrvixParcelo分享文件：“海边.jpg”")));
    EXPECT_EQ(alert(), nullptr);
    // Any nonzero exit stands for a mail program that could not take the message, and that brings
    // the alert.
    ShareMessageHelper::setMailProgram(writeScript(scratch(), QStringLiteral("mail-none"), QStringLiteral("exit 3")));
    browser->onSendByEmail();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alert() != nullptr; }, 10s));
    EXPECT_EQ(alert()->message(), QStringLiteral("请配置您的邮箱"));
    alert()->clickButtonAtIndex(0);
    // Appearing again (as after the mail program) keeps the picture.
    const qint64 shownKey = browser->zoomView()->image().cacheKey();
    browser->viewWillAppear(false);
    EXPECT_EQ(browser->zoomView()->image().cacheKey(), shownKey);

    // A single tap hides the bars; back while they fade does nothing.
    browser->handleSingleTap();
    EXPECT_TRUE(browser->fullScreenMode());
    browser->onBack();
    EXPECT_FALSE(browser->onBacking());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return browser->bar()->isHidden() && browser->backButton()->isEnabled(); }, 5s));
    EXPECT_TRUE(browser->toolbarView()->isHidden());
    browser->handleSingleTap();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !browser->bar()->isHidden() && browser->backButton()->isEnabled(); }, 5s));
    EXPECT_FALSE(browser->fullScreenMode());

    // Landscape is allowed while the viewer shows and forbidden again after it.
    EXPECT_TRUE(ViewOrientationModeController::canChangeViewToLandscape());
    app_->window()->setLandscape(true);
    EXPECT_TRUE(app_->window()->isLandscape());
    // The QPointer turns null once the viewer is deleted, which is how its close is seen.
    QPointer<ImageBrowserViewController> guard(browser);
    browser->onBack();
    EXPECT_TRUE(browser->onBacking());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return guard.isNull(); }, 5s));
    EXPECT_EQ(list_->presentedViewController(), nullptr);
    EXPECT_FALSE(ViewOrientationModeController::canChangeViewToLandscape());
    EXPECT_FALSE(app_->window()->isLandscape());
}

TEST_F(ViewerTest, GifAnimatesAndADeletedMessageClosesTheViewer) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    launch(service.host());
    // The fixture GIF has three frames, which the frame count below checks.
    const QByteArray gif = readAll(TestSupport::fixturePath(QStringLiteral("three_frames.gif")));
    ASSERT_FALSE(gif.isEmpty());
    VxMessage* msg = receive(service, QStringLiteral("动图.gif"), gif);
    ASSERT_NE(msg, nullptr);
    ImageBrowserViewController* browser = openImage(msg);
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return browser->arrangement() == ImageBrowserViewController::Arrangement::Shown; }, 40s));
    auto* animated = qobject_cast<AnimatedGifView*>(browser->zoomView()->contentWidget());
    ASSERT_NE(animated, nullptr);
    EXPECT_EQ(animated->frameCount(), 3);
    EXPECT_TRUE(animated->isPlaying());

    QPointer<ImageBrowserViewController> guard(browser);
    // Deleting the stored message must close an open viewer by itself, with no user action.
    msg->deleteMySelf();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return guard.isNull(); }, 5s)) << "willRelease closes the viewer";
}

TEST_F(ViewerTest, FilesByTheirType) {
    // These tests give the user a toid before launch and point every host at an address where no
    // service is started, because their messages are inserted straight into the store.
    User::defaultUser()->setToid(QStringLiteral("7777"));
    User::defaultUser()->saveUpdate();
    launch(QStringLiteral("127.0.0.1:1"));

    // pdf: the document in the page view.
    const QString pdfPath = scratch() + QStringLiteral("/r.pdf");
    // A three-page PDF is written first; its bytes become the attachment, and the same file is
    // later copied by the converter script.
    ASSERT_TRUE(SampleMedia::writePdf(pdfPath, QStringLiteral("报告"), 3));
    FileBrowserViewController* viewer = openFile(downloadedFile(1, QStringLiteral("季度报告.pdf"), readAll(pdfPath)));
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->title(), QStringLiteral("季度报告.pdf"));
    EXPECT_EQ(viewer->kind(), FileBrowserViewController::PageView);
    ASSERT_NE(viewer->pdfDocument(), nullptr);
    EXPECT_EQ(viewer->pdfDocument()->pageCount(), 3);
    EXPECT_TRUE(viewer->tipsForNotSupport()->isHidden());
    // A tap toggles full screen: bar and toolbar go, and come back.
    viewer->handleSingleTap();
    EXPECT_TRUE(viewer->isFullScreen());
    EXPECT_TRUE(list_->navigationController()->isNavigationBarHidden());
    viewer->handleSingleTap();
    EXPECT_FALSE(list_->navigationController()->isNavigationBarHidden());
    // Open-in: a program that takes nothing brings the alert; one that takes it does not.
    FileBrowserViewController::setOpenProgram(writeScript(scratch(), QStringLiteral("open-none"), QStringLiteral("exit 4")));
    viewer->openButton()->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alert() != nullptr; }, 10s));
    EXPECT_EQ(alert()->title(), QStringLiteral("无法打开"));
    EXPECT_EQ(alert()->message(), QStringLiteral("此文件无法被其他应用程序打开。"));
    alert()->clickButtonAtIndex(0);
    const QString opened = scratch() + QStringLiteral("/opened");
    // This program writes its first argument to a file, so the test can check that the
    // attachment's absolute local path was passed.
    FileBrowserViewController::setOpenProgram(writeScript(scratch(), QStringLiteral("open-ok"), QStringLiteral("printf '%s' \"$1\" > '%1'").arg(opened)));
    viewer->openButton()->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(opened); }, 10s));
    EXPECT_EQ(QString::fromUtf8(readAll(opened)), viewer->msg()->enclosure()->absuloteLocalPath());
    // The spin gives a late alert time to show before checking that none appeared.
    TestSupport::spin(200ms);
    EXPECT_EQ(alert(), nullptr);
    closeFile(viewer);

    // GB 18030 text, with its links.
    const QString chinese = QStringLiteral("会议记录：周二上午十点\n资料 https://example.org/agenda");
    // The bytes are GB 18030, not UTF-8; the check below needs them decoded back to the same text
    // and the address turned into a link.
    viewer = openFile(downloadedFile(2, QStringLiteral("记录.txt"), SampleMedia::gb18030(chinese)));
    ASSERT_NE(viewer, nullptr);
    // The text is read and laid out off the main thread.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return viewer->currentFileView() != nullptr; }, 10s));
    auto* text = qobject_cast<QTextBrowser*>(viewer->currentFileView());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText().trimmed(), chinese);
    EXPECT_TRUE(text->toHtml().contains(QStringLiteral("href=\"https://example.org/agenda\"")));
    closeFile(viewer);

    // "DOC" in upper case is not a document type; "zip" is nothing known.
    for (const QString& name : {QStringLiteral("OLD.DOC"), QStringLiteral("包.zip")}) {
        // The zip gets id 4 and the upper-case DOC id 3, so each run stores its own message; the
        // content is 100 bytes of filler.
        viewer = openFile(downloadedFile(3 + (name.endsWith("zip") ? 1 : 0), name, QByteArray(100, 'x')));
        ASSERT_NE(viewer, nullptr);
        EXPECT_EQ(viewer->kind(), FileBrowserViewController::NotSupported) << name.toStdString();
        EXPECT_FALSE(viewer->tipsForNotSupport()->isHidden());
        EXPECT_EQ(viewer->currentFileView(), nullptr);
        EXPECT_TRUE(viewer->emailButton()->isEnabled() && viewer->openButton()->isEnabled()) << "mail and open-in stay";
        closeFile(viewer);
    }

    // An office file: without the converter the tip; with one, its PDF.
    FileBrowserViewController::setOfficeConverter(QStringLiteral("/nonexistent/soffice"));
    VxMessage* doc = downloadedFile(5, QStringLiteral("方案.docx"), QByteArray(100, 'd'));
    viewer = openFile(doc);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->kind(), FileBrowserViewController::DocumentPreview);
    EXPECT_FALSE(viewer->tipsForNotSupport()->isHidden());
    closeFile(viewer);
    // The stand-in converter writes <outdir>/<name>.pdf as LibreOffice does.
    FileBrowserViewController::setOfficeConverter(writeScript(
        scratch(), QStringLiteral("soffice"),
        QStringLiteral("out=\"$5\"; in=\"$6\"; b=$(basename \"$in\"); cp '%1' \"$out/${b%.*}.pdf\"").arg(pdfPath)));
    // The same stored document is opened again, now with a converter script that takes the fifth
    // argument as the output folder and the sixth as the input, and copies the three-page PDF to
    // the input's name with a pdf ending.
    viewer = openFile(doc);
    ASSERT_NE(viewer, nullptr);
    QSignalSpy preview(viewer, &FileBrowserViewController::previewFinished);
    // The spy is made after openFile returns; if it holds nothing yet, the test waits up to 20
    // seconds for the signal, whose first argument is success.
    ASSERT_TRUE(preview.count() > 0 || preview.wait(20000));
    EXPECT_TRUE(preview.first().at(0).toBool());
    ASSERT_NE(viewer->pdfDocument(), nullptr);
    EXPECT_EQ(viewer->pdfDocument()->pageCount(), 3);
    EXPECT_TRUE(viewer->tipsForNotSupport()->isHidden());
    closeFile(viewer);

    // mp3: playing at once, stopped on leaving.
    viewer = openFile(downloadedFile(6, QStringLiteral("录音.mp3"), SampleMedia::silentMp3(200)));
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->player(), nullptr) << "GStreamer's playback plugins are installed by the set-up";
    EXPECT_EQ(viewer->player()->playbackState(), QMediaPlayer::PlayingState);
    // The player may be deleted on leaving, so it is watched through a QPointer and either
    // deletion or a stopped state passes.
    QPointer<QMediaPlayer> player(viewer->player());
    viewer->onBack();
    EXPECT_TRUE(player.isNull() || player->playbackState() == QMediaPlayer::StoppedState);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return list_->navigationController()->topViewController() == list_; }, 5s));

    // Escape leaves the same way: the player stops and the window may no longer turn.
    viewer = openFile(downloadedFile(7, QStringLiteral("再听.mp3"), SampleMedia::silentMp3(200)));
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->player(), nullptr);
    EXPECT_TRUE(ViewOrientationModeController::canChangeViewToLandscape());
    player = viewer->player();
    // handleEscape returns true when the escape was used; it must stop the player and forbid
    // landscape just as back does.
    EXPECT_TRUE(list_->navigationController()->handleEscape());
    EXPECT_TRUE(player.isNull() || player->playbackState() == QMediaPlayer::StoppedState);
    EXPECT_FALSE(ViewOrientationModeController::canChangeViewToLandscape());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return list_->navigationController()->topViewController() == list_; }, 5s));
}

TEST_F(ViewerTest, TextFilesPastTheLimitSayWhyAndSmallerOnesShow) {
    User::defaultUser()->setToid(QStringLiteral("7777"));
    User::defaultUser()->saveUpdate();
    launch(QStringLiteral("127.0.0.1:1"));
    // Both sizes above the limit must fall back to the tip, and 64 KiB must show. The text repeats
    // a 36-byte line until it is long enough and is then cut to the exact size: 65536 bytes take
    // 1821 lines, the last one cut short.
    const qint64 limit = FileBrowserViewController::kLargestTextBytes;
    struct Case {
        qint64 bytes;
        bool shown;
    } cases[] = {{limit + 1, false}, {limit * 4, false}, {64 * 1024, true}};
    int id = 20;
    for (const Case& c : cases) {
        QByteArray text;
        text.reserve(c.bytes);
        while (text.size() < c.bytes) text += "line of notes https://example.org/x\n";
        text.truncate(c.bytes);
        FileBrowserViewController* viewer =
            openFile(downloadedFile(++id, QStringLiteral("notes%1.txt").arg(id), text));
        ASSERT_NE(viewer, nullptr);
        if (c.shown) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return viewer->currentFileView() != nullptr; }, 20s))
                << c.bytes;
            auto* view = qobject_cast<QTextBrowser*>(viewer->currentFileView());
            ASSERT_NE(view, nullptr);
            // The text is ASCII, so the plain-text length equals the byte count when every line is
            // kept.
            EXPECT_EQ(view->toPlainText().size(), text.size()) << "every line, links and all";
            EXPECT_TRUE(viewer->tipsForNotSupport()->isHidden());
        } else {
            // Files past the limit are never read, so after a short spin there is still no file
            // view.
            TestSupport::spin(200ms);
            EXPECT_EQ(viewer->currentFileView(), nullptr) << c.bytes;
            EXPECT_FALSE(viewer->tipsForNotSupport()->isHidden()) << c.bytes;
            EXPECT_EQ(viewer->tipsForNotSupport()->text(),
                      QStringLiteral("文件太大（超过4MB），无法在此预览\n可以用邮件发送，或用其他应用打开"));
            EXPECT_TRUE(viewer->emailButton()->isEnabled() && viewer->openButton()->isEnabled())
                << "mail and open-in stay";
        }
        closeFile(viewer);
    }
}

TEST_F(ViewerTest, ResultsArrivingAfterTheScreenWentTouchNothing) {
    User::defaultUser()->setToid(QStringLiteral("7777"));
    User::defaultUser()->saveUpdate();
    launch(QStringLiteral("127.0.0.1:1"));
    QImage photo(900, 700, QImage::Format_RGB32);
    photo.fill(QColor(30, 90, 160));
    QBuffer jpegBuffer;
    jpegBuffer.open(QIODevice::WriteOnly);
    photo.save(&jpegBuffer, "JPEG");
    const QString mailed = scratch() + QStringLiteral("/mailed");
    ShareMessageHelper::setMailProgram(
        writeScript(scratch(), QStringLiteral("mail-late"), QStringLiteral("touch '%1'").arg(mailed)));

    struct Case {
        QString title;
        QByteArray bytes;
        bool mail;  // the mail copy, asked for by the viewer, rather than the viewer's own reading
    } cases[] = {
        {QStringLiteral("late.txt"), QByteArray(200 * 1024, 'n'), false},
        {QStringLiteral("late.jpg"), jpegBuffer.data(), false},
        {QStringLiteral("late.zip"), QByteArray(3 * 1024 * 1024, 'z'), true},
    };
    int id = 40;
    for (const Case& c : cases) {
        // Every background thread waits at a gate, so what the viewer starts cannot finish before
        // the viewer is gone.
        TestSupport::Gate gate;
        struct OpenAtEnd {
            TestSupport::Gate& gate;
            // Opens the gate when the iteration ends, including an early return from a failed
            // ASSERT, so the blocked threads do not wait forever.
            ~OpenAtEnd() { gate.open(); }
        } openAtEnd{gate};
        // holder is the context object the blocking tasks are run with; their result handlers do
        // nothing.
        QObject holder;
        const int threads = BackgroundWork::pool()->maxThreadCount();
        for (int i = 0; i < threads; ++i)
            BackgroundWork::run(
                &holder,
                [&gate] {
                    gate.wait();
                    return 0;
                },
                [](int) {});
        FileBrowserViewController* viewer = openFile(downloadedFile(++id, c.title, c.bytes));
        ASSERT_NE(viewer, nullptr);
        // For the zip the viewer's own reading is not what is delayed, so the mail copy is started
        // to get a background task that the viewer waits on.
        if (c.mail) {
            viewer->onSendByEmail();
            EXPECT_NE(ProgressOverlay::HUDForView(viewer), nullptr) << "the copy shows its spinner";
        } else {
            EXPECT_NE(ProgressOverlay::HUDForView(viewer), nullptr)
                << c.title.toStdString() << " shows its spinner";
        }
        EXPECT_EQ(viewer->currentFileView(), nullptr);
        QPointer<FileBrowserViewController> gone(viewer);
        closeFile(viewer);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                // Posted deferred deletions are sent on each check, so a viewer closed with
                // deleteLater is destroyed while its work is still held at the gate.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return gone.isNull();
            },
            10s))
            << "the viewer was destroyed before its answer";
        // Only now is the gate opened; waiting for the pool lets every delayed task finish with no
        // viewer left to receive its result.
        gate.open();
        ASSERT_TRUE(BackgroundWork::pool()->waitForDone(30000));
        TestSupport::spin(300ms);  // the answers are delivered, or dropped, here
        EXPECT_EQ(list_->navigationController()->topViewController(), list_);
        // Neither the loading overlay nor the mail-copy overlay may remain in the window after
        // their viewer has gone.
        for (const char* name : {"loadingOverlay", "mailCopyOverlay"})
            EXPECT_EQ(app_->window()->findChild<ProgressOverlay*>(QString::fromLatin1(name)), nullptr)
                << name << " left behind";
        if (c.mail) {
            // The copy still goes to the mail program; only the screen that asked has gone.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return QFile::exists(mailed); }, 10s));
            EXPECT_EQ(alert(), nullptr);
        }
    }
}

}  // namespace
