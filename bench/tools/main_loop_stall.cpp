// Opens big files one after another in the window client (offscreen) and measures how long the main
// loop stood still meanwhile, through a timer that should fire every 5 ms (for bench/main_loop_stall.sh):
//   main_loop_stall DIR   makes the files in DIR (a fresh profile lives there too), then opens a
//                         50 MB text file in the file viewer, drops a 40-megapixel picture on the
//                         window (the photo preview), opens the same picture in the file viewer, and
//                         mails a 200 MB attachment. Prints key=value lines: the longest gap between
//                         two timer turns in each step and over all, in ms; first the same for 3 s
//                         of an idle loop (idle_stall_ms, the machine's own share, left out of the
//                         total). MAIN_LOOP_STALL_STEPS (idle,text_file,dropped_picture,picture_file,
//                         mail_attachment) picks steps.
// The gap counts from one turn of the timer to the next, so an idle loop shows about 5 ms.
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "platform/AppInfo.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "service/GetNewMsgOperation.h"
#include "service/ServiceHooks.h"
#include "view/ImageBrowserView/FileBrowserViewController.h"
#include "view/MessageView/AttachmentOpener.h"
#include "view/MessageView/CommitPictureViewController.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/ShareMessageHelper.h"
#include "widgets/NavigationController.h"
#include "widgets/WindowShell.h"
#include "widgets/ZoomImageView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// The longest gap between two turns of a 5 ms timer since the last reset.
class StallWatch : public QObject {
public:
    StallWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    void reset() {
        last_ = clock_.nsecsElapsed() / 1e6;
        worst_ = 0;
    }
    // The gap still open counts too: a step that ends inside a stall has that stall.
    double worst() const { return std::max(worst_, clock_.nsecsElapsed() / 1e6 - last_); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0, worst_ = 0;
};

void spin(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool spinUntil(const std::function<bool()>& done, int ms = 120000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

bool writeText(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray line =
        QByteArrayLiteral("Meeting notes, line of text with a link https://example.org/a and more words.\n");
    QByteArray block;
    while (block.size() < (1 << 20)) block += line;
    for (qint64 written = 0; written < bytes; written += block.size())
        file.write(block.left(int(std::min<qint64>(block.size(), bytes - written))));
    return file.error() == QFileDevice::NoError;
}

bool writePicture(const QString& path, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(40, 120, 200));
    gradient.setColorAt(1, QColor(220, 160, 60));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 40));
    for (int x = 0; x < size.width(); x += 400) painter.drawLine(x, 0, size.width() - x, size.height());
    painter.end();
    return image.save(path, "JPEG", 85);
}

bool writeBlob(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray block(1 << 20, 'z');
    for (qint64 written = 0; written < bytes; written += block.size()) file.write(block);
    return file.error() == QFileDevice::NoError;
}

// A message whose file is already downloaded, as after its download; the file is moved into place.
VxMessage* downloadedMessage(int64_t id, const QString& title, const QString& source) {
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    VxMessage* msg = store->insertNewMessage();
    msg->setToid(User::defaultUser()->toid());
    msg->setMsgID(id);
    msg->setTitle(title);
    msg->setCreateTime(1.7e9 + double(id));
    Enclosure* file = store->insertNewEnclosure();
    file->setTitle(title);
    file->setType(title.section(QLatin1Char('.'), -1));
    file->setFileSize(QFileInfo(source).size());
    file->setUrl(QStringLiteral("http://127.0.0.1:1/f%1").arg(id));
    AppPaths::makePrivateDirectory(PathMgr::getEnclosureCachePath());
    const QString local = PathMgr::enclosureFileName(id, 1, title);
    QFile::remove(PathMgr::getEnclosureAbusolutePath(local));
    if (!QFile::copy(source, PathMgr::getEnclosureAbusolutePath(local))) return nullptr;
    file->setLocalPath(local);
    msg->setEnclosure(file);
    store->save();
    return msg;
}

int run(const QString& dir) {
    const QString textPath = QDir(dir).filePath(QStringLiteral("notes.txt"));
    const QString picturePath = QDir(dir).filePath(QStringLiteral("big.jpg"));
    const QString blobPath = QDir(dir).filePath(QStringLiteral("archive.bin"));
    if (!writeText(textPath, 50LL << 20) || !writePicture(picturePath, QSize(7744, 5164)) ||
        !writeBlob(blobPath, 200LL << 20)) {
        std::fprintf(stderr, "main_loop_stall: could not write the sample files in %s\n", qPrintable(dir));
        return 1;
    }
    User* user = User::defaultUser();
    user->setToid(QStringLiteral("10001"));
    user->saveUpdate();
    UserDefaults::setValue(QStringLiteral("LastFreshTime"), 1.7e9);
    VxMessage* text = downloadedMessage(1, QStringLiteral("notes.txt"), textPath);
    VxMessage* picture = downloadedMessage(2, QStringLiteral("big.jpg"), picturePath);
    VxMessage* blob = downloadedMessage(3, QStringLiteral("archive.zip"), blobPath);
    if (!text || !picture || !blob) return 1;

    auto* shell = new WindowShell;
    MessageListViewController* list = MessageListViewController::shareMessageListView();
    NavigationController* nav = new NavigationController(list);
    shell->setRootViewController(nav);
    shell->show();
    spin(1500);
    GetNewMsgOperation::shareOperation()->stopOperation();

    StallWatch watch;
    double worstOverall = 0;
    bool allDone = true;
    // MAIN_LOOP_STALL_STEPS (comma-separated step names) runs only those steps.
    const QStringList only =
        qEnvironmentVariable("MAIN_LOOP_STALL_STEPS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    auto step = [&](const char* name, const std::function<void()>& start, const std::function<bool()>& done,
                    const std::function<void()>& close) {
        if (!only.isEmpty() && !only.contains(QLatin1String(name))) return;
        spin(300);
        watch.reset();
        start();
        const bool finished = spinUntil(done);
        spin(200);
        const double worst = watch.worst();
        close();
        spin(600);
        std::printf("%s_stall_ms=%.1f\n", name, worst);
        if (!finished) std::printf("%s_finished=0\n", name);
        std::fflush(stdout);
        allDone = allDone && finished;
        if (std::strcmp(name, "idle") != 0) worstOverall = std::max(worstOverall, worst);
    };
    auto topViewer = [&] { return qobject_cast<FileBrowserViewController*>(nav->topViewController()); };
    auto viewerShows = [&] {
        FileBrowserViewController* viewer = topViewer();
        return viewer && !nav->isTransitioning() &&
               (viewer->currentFileView() ||
                (!viewer->tipsForNotSupport()->isHidden() &&
                 !viewer->tipsForNotSupport()->text().startsWith(QStringLiteral("正在"))));
    };
    auto closeViewer = [&] {
        if (FileBrowserViewController* viewer = topViewer()) viewer->onBack();
        spinUntil([&] { return nav->topViewController() == list && !nav->isTransitioning(); }, 10000);
    };

    // The loop with nothing to do: what the machine's own load costs, for comparison.
    QElapsedTimer idle;
    step(
        "idle", [&] { idle.start(); }, [&] { return idle.elapsed() >= 3000; }, [] {});

    step(
        "text_file", [&] { AttachmentOpener::openFile(list, text); }, viewerShows, closeViewer);

    auto preview = [&] {
        return qobject_cast<CommitPictureViewController*>(list->presentedViewController());
    };
    step(
        "dropped_picture", [&] { list->openPictureFiles({picturePath}); },
        [&] {
            CommitPictureViewController* shown = preview();
            if (!shown || shown->isPreparing()) return false;
            auto* zoom = shown->findChild<ZoomImageView*>();
            return zoom && !zoom->image().isNull();
        },
        [&] {
            if (CommitPictureViewController* shown = preview()) shown->onBack();
            spinUntil([&] { return list->presentedViewController() == nullptr; }, 10000);
        });

    step(
        "picture_file", [&] { AttachmentOpener::openFile(list, picture); }, viewerShows, closeViewer);

    const QString mailed = QDir(dir).filePath(QStringLiteral("mailed"));
    const QString script = QDir(dir).filePath(QStringLiteral("mail.sh"));
    {
        QFile file(script);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(mailed).toUtf8());
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }
    ShareMessageHelper::setMailProgram(script);
    step(
        "mail_attachment", [&] { ShareMessageHelper::shareInstance()->emailMsg(blob, list); },
        [&] { return QFile::exists(mailed); }, [] {});

    std::printf("main_loop_stall_ms=%.0f\n", worstOverall);
    return allDone ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: main_loop_stall DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppInfo::applyToApplication();
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(14);
    QApplication::setFont(font);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    AppPaths::setProfileRoot(QDir(dir).filePath(QStringLiteral("profile")));
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("127.0.0.1:1"));
    registerServiceHooks();
    return run(dir);
}
