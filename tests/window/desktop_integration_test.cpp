// The window client on the desktop, offscreen: a later start of the same profile hands its picture
// to the running window and ends, another profile runs beside it, a crashed window's lock and socket
// are taken over; the autostart switch writes and removes the session's entry (whose command really
// reaches this profile) and keeps the client running when the window closes; pictures dropped on
// the window open the photo preview and other files get an alert.
#include "app/DesktopPresence.h"
#include "model/User.h"
#include "platform/AppPaths.h"
#include "platform/Autostart.h"
#include "platform/InstanceChannel.h"
#include "platform/UserDefaults.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/Settings/ConfigRowView.h"
#include "view/Settings/ConfigViewController.h"
#include "view/GuideViewController.h"
#include "view/MessageView/CommitPictureViewController.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/Settings/SwitchButton.h"
#include "widgets/AlertView.h"
#include "widgets/NavigationController.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLocalSocket>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

QString writePicture(const QString& folder, const QString& name, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    const QString path = QDir(folder).filePath(name);
    EXPECT_TRUE(image.save(path, "JPEG"));
    return path;
}

QString writeText(const QString& folder, const QString& name) {
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture\n");
    return path;
}

// One start of the window program; the test's event loop keeps running meanwhile, since the
// window it may hand over to lives in this process.
struct WindowRun {
    QProcess process;
    explicit WindowRun(const QStringList& arguments, const QString& folder = QString(), const QString& program = QString()) {
        process.setProgram(program.isEmpty() ? TestSupport::binaryPath(QStringLiteral("orvix-parcelo")) : program);
        process.setArguments(arguments);
        if (!folder.isEmpty()) process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
    }
    ~WindowRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // The exit code, or -1 when it crashed or did not end in time.
    int finish(std::chrono::milliseconds timeout = 60s) {
        if (!TestSupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout)) return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    int terminate() {
        process.terminate();
        return finish();
    }
};

// Whether a window of `profile` listens (a start of it would hand over).
bool listening(const QString& profile) {
    QLocalSocket probe;
    probe.connectToServer(InstanceChannel::serverName(profile));
    return probe.waitForConnected(1000);
}

class DesktopTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        configHome_ = TestSupport::makeTempDir(QStringLiteral("parcelo-xdg-config"));
        previousConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", configHome_.toUtf8());
        // The entry must start the window client, never this test program.
        Autostart::setProgramOverride(TestSupport::binaryPath(QStringLiteral("orvix-parcelo")));
    }
    void TearDown() override {
        Autostart::setProgramOverride(QString());
        if (previousConfigHome_.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
        else qputenv("XDG_CONFIG_HOME", previousConfigHome_);
        WindowFixture::TearDown();
    }
    // The window on an account that has its number, with no service behind it: the list shows.
    void launchWithNumberOffline() {
        host_ = QStringLiteral("127.0.0.1:1");
        User::defaultUser()->setToid(QStringLiteral("7777"));
        User::defaultUser()->saveUpdate();
        launch(host_);
    }
    CommitPictureViewController* preview() const {
        return qobject_cast<CommitPictureViewController*>(list_->presentedViewController());
    }
    QStringList commonArguments(const QString& profile) const {
        return {QStringLiteral("--home"), profile, QStringLiteral("--service-host"), host_};
    }
    // Throws the mime data onto the window as a drag and a drop; answers whether the drag was taken.
    bool dropOnWindow(QMimeData* data) {
        WindowShell* window = app_->window();
        const QPoint centre = window->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(centre), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
        return drop.isAccepted();
    }

    QString configHome_;
    QByteArray previousConfigHome_;
    QString host_;
};

TEST_F(DesktopTest, ALaterStartHandsItsPictureToTheRunningWindowAnotherProfileRunsBeside) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    host_ = service.host();
    launch(host_);
    const QString profile = AppPaths::profileRoot();
    InstanceChannel channel(profile);
    ASSERT_EQ(channel.claim(), InstanceChannel::Role::Primary);
    app_->setInstanceChannel(&channel);
    QSignalSpy requests(&channel, &InstanceChannel::activationRequested);

    // Bytes that are not a hand-over are dropped and change nothing.
    for (const QByteArray& junk : {QByteArray("GET / HTTP/1.0\r\n\r\n"), QByteArray("OPI1\xff\xff\xff\xff", 8),
                                   QByteArray("OPI1\0\0\0\x03no-end", 13)}) {
        QLocalSocket peer;
        peer.connectToServer(channel.name());
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(junk);
        peer.flush();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 20s))
            << "the primary drops " << junk.toStdString();
        EXPECT_EQ(peer.readAll(), QByteArray()) << "no acknowledgement for junk";
    }
    EXPECT_EQ(requests.count(), 0);

    // The window was closed to the tray; a start with a picture (named relative to its own folder)
    // brings it back with the preview of that picture, and ends with 0.
    app_->window()->hide();
    writePicture(scratch(), QStringLiteral("beach.jpg"), QSize(48, 36));
    WindowRun second(commonArguments(profile) << QStringLiteral("beach.jpg"), scratch());
    EXPECT_EQ(second.finish(), 0);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.first().at(1).toStringList(), QStringList{QDir(scratch()).filePath(QStringLiteral("beach.jpg"))});
    EXPECT_TRUE(app_->window()->isVisible());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return preview() != nullptr; }, 10s));
    EXPECT_EQ(preview()->picture().pixels().size(), QSize(48, 36));
    list_->dismissViewController(false);

    // A file that is no picture: the hand-over still succeeds, the window says what is wrong.
    writeText(scratch(), QStringLiteral("notes.txt"));
    WindowRun third(commonArguments(profile) << QDir(scratch()).filePath(QStringLiteral("notes.txt")));
    EXPECT_EQ(third.finish(), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alert() != nullptr; }, 10s));
    EXPECT_TRUE(alert()->message().contains(QStringLiteral("notes.txt"))) << alert()->message().toStdString();
    EXPECT_TRUE(alert()->message().contains(QStringLiteral("不是图片")));
    EXPECT_EQ(preview(), nullptr);
    alert()->clickButtonAtIndex(0);

    // Another profile is a window of its own, running beside this one and taking its own hand-overs.
    const QString other = TestSupport::makeTempDir(QStringLiteral("parcelo-other-profile"));
    WindowRun beside(commonArguments(other));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listening(other); }, 60s));
    EXPECT_EQ(beside.process.state(), QProcess::Running);
    WindowRun toOther(commonArguments(other));
    EXPECT_EQ(toOther.finish(), 0);
    EXPECT_EQ(requests.count(), 2) << "a start of the other profile never reaches this one";
    EXPECT_EQ(beside.process.state(), QProcess::Running);
    EXPECT_EQ(beside.terminate(), 0);
}

TEST_F(DesktopTest, ACrashedWindowsLockAndSocketAreTakenOver) {
    host_ = QStringLiteral("127.0.0.1:1");
    const QString profile = TestSupport::makeTempDir(QStringLiteral("parcelo-crash-profile"));
    {
        WindowRun crashing(commonArguments(profile));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return listening(profile); }, 60s));
        ::kill(pid_t(crashing.process.processId()), SIGKILL);
        EXPECT_EQ(crashing.finish(), -1);
    }
    EXPECT_TRUE(QFile::exists(profile + QStringLiteral("/instance.lock"))) << "the crash leaves its lock";
    EXPECT_TRUE(QFile::exists(InstanceChannel::serverName(profile))) << "and its socket";
    EXPECT_FALSE(listening(profile));

    WindowRun again(commonArguments(profile));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listening(profile) || again.process.state() == QProcess::NotRunning; }, 60s));
    ASSERT_EQ(again.process.state(), QProcess::Running) << "the next start owns the profile";
    WindowRun handOver(commonArguments(profile));
    EXPECT_EQ(handOver.finish(), 0);
    EXPECT_EQ(again.process.state(), QProcess::Running);
    EXPECT_EQ(again.terminate(), 0);
}

TEST_F(DesktopTest, TheAutostartSwitchWritesAndRemovesTheEntryAndClosingKeepsTheClient) {
    // A profile whose path needs the entry's quoting: a space, a dollar sign, a percent sign.
    const QString profile = QDir(scratch()).filePath(QStringLiteral("my profile $HOME 100%"));
    ASSERT_TRUE(QDir().mkpath(profile));
    AppPaths::setProfileRoot(profile);
    GuideViewController::saveFirstTimeForCurrentVersionLog();
    UserDefaults::setValue(QStringLiteral("USER_PROTOCAL"), true);
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    host_ = service.host();
    launch(host_);
    InstanceChannel channel(profile);
    ASSERT_EQ(channel.claim(), InstanceChannel::Role::Primary);
    app_->setInstanceChannel(&channel);

    const QString entry = configHome_ + QStringLiteral("/autostart/orvix-parcelo.desktop");
    EXPECT_EQ(Autostart::filePath(), entry) << "XDG_CONFIG_HOME is followed";
    list_->onConfig();
    auto* nav = qobject_cast<NavigationController*>(list_->presentedViewController());
    ASSERT_NE(nav, nullptr);
    auto* config = qobject_cast<ConfigViewController*>(nav->topViewController());
    ASSERT_NE(config, nullptr);
    ConfigRowView* row = config->rowView(ConfigViewController::AutostartRow);
    ASSERT_NE(row->switchButton(), nullptr);
    EXPECT_FALSE(row->switchButton()->isChecked());
    EXPECT_FALSE(QFile::exists(entry));

    // Closing the window without autostart is an ordinary close.
    {
        QCloseEvent close;
        QApplication::sendEvent(app_->window(), &close);
        EXPECT_TRUE(close.isAccepted());
    }

    row->click();
    EXPECT_TRUE(row->switchButton()->isChecked());
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(Autostart::isEnabled());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nType=Application\n")));
    QString exec;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Exec="))) exec = line.mid(5);
    ASSERT_FALSE(exec.isEmpty());

    // The session runs the entry's command as a launcher reads it: string escapes first, then the
    // quoted arguments. That command must reach this very profile, so it hands over and ends with 0.
    QString unescaped;
    for (int i = 0; i < exec.size(); ++i) {
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar next = exec[++i];
            unescaped += next == QLatin1Char('s') ? QChar(' ') : next == QLatin1Char('n') ? QChar('\n') : next;
        } else {
            unescaped += exec[i];
        }
    }
    QStringList argv;
    QString current;
    bool quoted = false, any = false;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted && c == QLatin1Char('\\') && i + 1 < unescaped.size()) {
            current += unescaped[++i];
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (any || !current.isEmpty()) argv << current;
            current.clear();
            any = false;
        } else if (c == QLatin1Char('%') && i + 1 < unescaped.size() && unescaped[i + 1] == QLatin1Char('%')) {
            current += QLatin1Char('%');
            ++i;
        } else {
            current += c;
        }
    }
    if (any || !current.isEmpty()) argv << current;
    ASSERT_GE(argv.size(), 3) << exec.toStdString();
    ASSERT_EQ(argv.first(), TestSupport::binaryPath(QStringLiteral("orvix-parcelo")));
    EXPECT_EQ(argv.mid(1, 2), (QStringList{QStringLiteral("--home"), profile})) << exec.toStdString();
    EXPECT_EQ(argv.mid(3), QStringList{QStringLiteral("--tray")})
        << "it starts in the tray: " << exec.toStdString();
    QSignalSpy requests(&channel, &InstanceChannel::activationRequested);
    {
        WindowRun session(argv.mid(1) << QStringLiteral("--service-host") << host_, QString(), argv.first());
        EXPECT_EQ(session.finish(), 0);
    }
    EXPECT_EQ(requests.count(), 1) << "the entry's command reached this profile";

    // With autostart on, closing the window hides it and the client keeps running.
    {
        QCloseEvent close;
        QApplication::sendEvent(app_->window(), &close);
        EXPECT_FALSE(close.isAccepted());
    }
    EXPECT_FALSE(app_->window()->isVisible());
    EXPECT_TRUE(DesktopPresence::keepsRunningWhenClosed());
    app_->desktopPresence()->raiseWindow();
    EXPECT_TRUE(app_->window()->isVisible());

    // Off again: the entry goes.
    row->click();
    EXPECT_FALSE(row->switchButton()->isChecked());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(DesktopPresence::keepsRunningWhenClosed());
}

TEST(AutostartEntry, TheDefaultProfileNeedsNoHomeAndOddPathsAreQuoted) {
    struct Case {
        QString argument, expected;
    } cases[] = {
        {QStringLiteral("/usr/bin/orvix-parcelo"), QStringLiteral("/usr/bin/orvix-parcelo")},
        {QStringLiteral("/home/a b/p"), QStringLiteral("\"/home/a b/p\"")},
        {QStringLiteral("/tmp/$HOME"), QStringLiteral("\"/tmp/\\\\$HOME\"")},
        {QStringLiteral("/tmp/50%"), QStringLiteral("/tmp/50%%")},
        {QStringLiteral("/tmp/q\"uote"), QStringLiteral("\"/tmp/q\\\\\"uote\"")},
        {QStringLiteral("/tmp/back\\slash"), QStringLiteral("\"/tmp/back\\\\\\\\slash\"")},
    };
    for (const Case& c : cases) EXPECT_EQ(Autostart::execArgument(c.argument), c.expected) << c.argument.toStdString();
    EXPECT_TRUE(Autostart::entryText(QStringLiteral("orvix-parcelo"), Autostart::defaultProfileRoot())
                    .contains(QStringLiteral("\nExec=orvix-parcelo --tray\n")))
        << "the session starts it in the tray";
    EXPECT_TRUE(Autostart::entryText(QStringLiteral("orvix-parcelo"), QStringLiteral("/srv/phone"))
                    .contains(QStringLiteral("\nExec=orvix-parcelo --home /srv/phone --tray\n")));
}

TEST_F(DesktopTest, APictureDroppedOnTheWindowOpensThePreviewOtherFilesGetAnAlert) {
    launchWithNumberOffline();
    const QString picture = writePicture(scratch(), QStringLiteral("drop.jpg"), QSize(64, 40));
    const QString text = writeText(scratch(), QStringLiteral("readme.txt"));

    // Not a local file: the window does not take the drag at all.
    {
        QMimeData web;
        web.setUrls({QUrl(QStringLiteral("https://example.org/picture.jpg"))});
        EXPECT_FALSE(dropOnWindow(&web));
        QMimeData plain;
        plain.setText(QStringLiteral("some words"));
        EXPECT_FALSE(dropOnWindow(&plain));
    }
    EXPECT_EQ(preview(), nullptr);
    EXPECT_EQ(alert(), nullptr);

    // A text file: taken, and refused with an alert naming it.
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(text)});
        EXPECT_TRUE(dropOnWindow(&data));
    }
    // Files are read off the main thread: the answer comes on a later turn of the loop.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return alert() != nullptr; }, 10s));
    EXPECT_TRUE(alert()->message().contains(QStringLiteral("readme.txt")));
    EXPECT_TRUE(alert()->message().contains(QStringLiteral("不是图片")));
    EXPECT_EQ(preview(), nullptr);
    alert()->clickButtonAtIndex(0);
    TestSupport::spin(100ms);

    // A picture, dropped while the settings cover the list: the preview opens over the list.
    list_->onConfig();
    ASSERT_NE(list_->presentedViewController(), nullptr);
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(picture)});
        EXPECT_TRUE(dropOnWindow(&data));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return preview() != nullptr; }, 10s));
    EXPECT_EQ(preview()->picture().pixels().size(), QSize(64, 40));
    EXPECT_EQ(alert(), nullptr);
    list_->dismissViewController(false);

    // A picture dragged as data (from a browser) goes the same way.
    {
        QMimeData data;
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        data.setImageData(image);
        EXPECT_TRUE(dropOnWindow(&data));
    }
    ASSERT_NE(preview(), nullptr);
    EXPECT_EQ(preview()->picture().pixels().size(), QSize(30, 20));
}

TEST_F(DesktopTest, SeveralPicturesDroppedAtOnceOpenOneAfterAnother) {
    launchWithNumberOffline();
    const QString first = writePicture(scratch(), QStringLiteral("first.jpg"), QSize(64, 40));
    const QString notes = writeText(scratch(), QStringLiteral("notes.txt"));
    const QString second = writePicture(scratch(), QStringLiteral("second.jpg"), QSize(50, 30));
    const QString later = writePicture(scratch(), QStringLiteral("later.jpg"), QSize(20, 70));
    const auto drop = [&](const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        return dropOnWindow(&data);
    };
    const auto previewShows = [&](QSize size) {
        return TestSupport::waitUntil([&] { return preview() && preview()->picture().pixels().size() == size; }, 5s);
    };

    // Two pictures with a text file between them: the first picture shows.
    EXPECT_TRUE(drop({first, notes, second}));
    ASSERT_TRUE(previewShows(QSize(64, 40)));
    EXPECT_EQ(alert(), nullptr);

    // A picture dropped while the preview shows waits behind the others instead of replacing it.
    EXPECT_TRUE(drop({later}));
    TestSupport::spin(200ms);
    ASSERT_NE(preview(), nullptr);
    EXPECT_EQ(preview()->picture().pixels().size(), QSize(64, 40));

    // Each one put away brings the next, in the order they came; the text file, when its turn
    // comes, is named in an alert over the picture after it.
    preview()->onBack();
    ASSERT_TRUE(previewShows(QSize(50, 30)));
    ASSERT_NE(alert(), nullptr);
    EXPECT_TRUE(alert()->message().contains(QStringLiteral("notes.txt")));
    alert()->clickButtonAtIndex(0);
    preview()->onBack();
    ASSERT_TRUE(previewShows(QSize(20, 70)));
    preview()->onBack();
    TestSupport::spin(1s);
    EXPECT_EQ(preview(), nullptr);
    EXPECT_EQ(alert(), nullptr);
}

}  // namespace
