// Notifications of arriving messages, offscreen, on a private session bus (the test runs under
// dbus-run-session) with our fake notification service: a text the web side sends arrives by push
// while the window is not in front and is announced with its words; choosing the notification
// brings the window back with that message; without a service on the bus a tray message stands in.
#include "app/DesktopPresence.h"
#include "model/CoredataMgr.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/DesktopNotifications.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/MessageView/MessageListViewController.h"
#include "widgets/TableView.h"
#include "widgets/TrayIcon.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

struct Recorded {
    uint id = 0;
    QString app, summary, body, actions, desktopEntry;
};

bool serviceOnBus() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(kService).value();
}

class NotificationTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        record_ = scratch() + QStringLiteral("/notifications.txt");
    }
    void TearDown() override {
        if (fake_.state() != QProcess::NotRunning) {
            fake_.terminate();
            fake_.waitForFinished(10000);
        }
        delete other_;
        WindowFixture::TearDown();
    }
    void startFakeService() {
        fake_.setProgram(TestSupport::binaryPath(QStringLiteral("fake_notification_service")));
        fake_.setArguments({record_});
        fake_.setProcessChannelMode(QProcess::ForwardedChannels);
        fake_.start();
        ASSERT_TRUE(TestSupport::waitUntil([] { return serviceOnBus(); }, 30s));
    }
    QList<Recorded> recorded() const {
        QList<Recorded> calls;
        QFile file(record_);
        if (!file.open(QIODevice::ReadOnly)) return calls;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> f = line.split('\t');
            if (f.size() != 6) continue;
            auto text = [&](int i) { return QString::fromUtf8(QByteArray::fromPercentEncoding(f[i])); };
            calls << Recorded{text(0).toUInt(), text(1), text(2), text(3), text(4), text(5)};
        }
        return calls;
    }
    // Another window takes the front, as when the owner works in another program.
    void putWindowBehind() {
        other_ = new QWidget;
        other_->resize(100, 100);
        other_->show();
        other_->activateWindow();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !app_->window()->isActiveWindow(); }, 10s));
    }
    int rowOf(int64_t msgID) const {
        FetchedResultsController* frc = CoredataMgr::shareCoreDataMgr()->frcForMessages();
        for (int i = 0; i < frc->numberOfObjects(); ++i)
            if (frc->objectAtIndex(i)->msgID() == msgID) return i;
        return -1;
    }

    QProcess fake_;
    QString record_;
    QWidget* other_ = nullptr;
};

TEST_F(NotificationTest, APushedMessageIsAnnouncedAndChoosingItShowsThatMessage) {
    startFakeService();
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    launch(service.host(), true);
    DesktopPresence* presence = app_->desktopPresence();
    ASSERT_TRUE(presence->notifications()->available());
    putWindowBehind();
    const QString toid = User::defaultUser()->toid();

    // Two texts, one after the other, each announced on its own; markup in a text stays text.
    const int64_t first = service.sendText(toid, QStringLiteral("晚上七点见 <带伞> & 雨衣"));
    ASSERT_NE(first, 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 1; }, 40s)) << "the push brings it";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorded().size() == 1; }, 20s));
    const int64_t second = service.sendText(toid, QStringLiteral("资料已发到邮箱"));
    ASSERT_NE(second, 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return recorded().size() == 2; }, 40s));
    const QList<Recorded> calls = recorded();
    EXPECT_EQ(calls[0].app, QStringLiteral("OrvixParcelo"));
    EXPECT_EQ(calls[0].body, QStringLiteral("晚上七点见 &lt;带伞&gt; &amp; 雨衣")) << "the service reads markup";
    EXPECT_FALSE(calls[0].summary.isEmpty());
    EXPECT_EQ(calls[1].body, QStringLiteral("资料已发到邮箱"));
    EXPECT_TRUE(calls[0].actions.startsWith(QStringLiteral("default,"))) << calls[0].actions.toStdString();
    EXPECT_EQ(calls[0].desktopEntry, QStringLiteral("orvix-parcelo"));

    // Both count on the tray icon while the window stays behind.
    EXPECT_EQ(presence->unread(), 2);
    EXPECT_EQ(presence->trayIcon()->toolTip(), QStringLiteral("OrvixParcelo - 2条新消息"));

    // The owner opened the settings meanwhile and scrolled; choosing the first notification brings
    // the window to the front with the list and that message current at the top.
    list_->onConfig();
    ASSERT_NE(list_->presentedViewController(), nullptr);
    ASSERT_EQ(rowOf(first), 1) << "the newer message is above it";
    QSignalSpy requested(presence, &DesktopPresence::messageRequested);
    QDBusInterface control(kService, QStringLiteral("/control"), QStringLiteral("org.orvixparcelo.FakeNotifications"));
    const QDBusMessage invoked = control.call(QStringLiteral("Invoke"), calls[0].id, QStringLiteral("default"));
    ASSERT_NE(invoked.type(), QDBusMessage::ErrorMessage) << invoked.errorMessage().toStdString();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return requested.count() == 1; }, 10s));
    EXPECT_EQ(requested.first().at(0).toLongLong(), first);
    EXPECT_TRUE(app_->window()->isVisible());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return app_->window()->isActiveWindow(); }, 10s));
    EXPECT_EQ(list_->presentedViewController(), nullptr) << "the settings went away";
    EXPECT_EQ(list_->tableView()->currentRow(), 1);
    const QRect shown = list_->tableView()->rectForRow(1);
    EXPECT_TRUE(shown.top() >= 0 && shown.bottom() <= list_->tableView()->height()) << "the message is in view";
    EXPECT_EQ(presence->unread(), 0) << "shown: the count is cleared";
    EXPECT_EQ(presence->trayIcon()->toolTip(), QStringLiteral("OrvixParcelo"));

    // An action of a notification that is not ours, or one with another key, does nothing.
    control.call(QStringLiteral("Invoke"), calls[1].id + 100, QStringLiteral("default"));
    control.call(QStringLiteral("Invoke"), calls[1].id, QStringLiteral("snooze"));
    TestSupport::spin(300ms);
    EXPECT_EQ(requested.count(), 1);
}

TEST_F(NotificationTest, WithoutAServiceOnTheBusATrayMessageStandsIn) {
    ASSERT_FALSE(serviceOnBus());
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    launch(service.host(), true);
    DesktopPresence* presence = app_->desktopPresence();
    EXPECT_FALSE(presence->notifications()->available());
    putWindowBehind();
    QSignalSpy announced(presence, &DesktopPresence::announced);
    ASSERT_NE(service.sendText(User::defaultUser()->toid(), QStringLiteral("明天见")), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return announced.count() == 1; }, 40s));
    EXPECT_EQ(announced.first().at(1).toString(), QStringLiteral("明天见"));
    EXPECT_FALSE(announced.first().at(2).toBool()) << "the tray, not the service";
    EXPECT_EQ(presence->unread(), 1);
    EXPECT_TRUE(recorded().isEmpty());

    // A message arriving while the window is in front is neither announced nor counted.
    app_->window()->activateWindow();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return app_->window()->isActiveWindow(); }, 10s));
    EXPECT_EQ(presence->unread(), 0);
    ASSERT_NE(service.sendText(User::defaultUser()->toid(), QStringLiteral("在吗")), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 2; }, 40s));
    TestSupport::spin(200ms);
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(presence->unread(), 0);
}

TEST(NoSessionBus, NotificationsSayTheyCannotAndSendNothing) {
    if (QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "this case runs without a session bus";
    DesktopNotifications notifications(QStringLiteral("OrvixParcelo"));
    EXPECT_FALSE(notifications.available());
    EXPECT_FALSE(notifications.notify(QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("1")));
}

}  // namespace
