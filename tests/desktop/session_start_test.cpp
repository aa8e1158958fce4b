// The start with the session, on a real X display (the test runs inside desktop_session.py, with a
// private session bus): started in the tray the client shows no window yet receives a pushed
// message and announces it through the notification service; the tray icon shows the window. A
// later start of the profile shows the running window, and the launcher's start-up id it was given
// reaches the first process, which puts it on the window and ends the start-up notification on the
// display, so the desktop's busy cursor stops.
#include "app/DesktopPresence.h"
#include "app/StartupNotification.h"
#include "model/User.h"
#include "platform/AppPaths.h"
#include "platform/DesktopNotifications.h"
#include "platform/InstanceChannel.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/MessageView/MessageListViewController.h"
#include "widgets/TrayIcon.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QWindow>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// A listener of the display's start-up notification messages, on a connection of its own as a
// launcher (the desktop's busy cursor) has.
class StartupListener {
public:
    // Connects to the display named by the environment. On a failed connection it returns early
    // with the root and atoms left at zero, and ok() reports the failure. Senders of start-up
    // notification messages deliver them to the root window with the property-change mask, so
    // selecting that mask on the root is what makes them arrive on this connection.
    StartupListener() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        // A message starts with a _NET_STARTUP_INFO_BEGIN piece and goes on with _NET_STARTUP_INFO
        // pieces.
        begin_ = atom("_NET_STARTUP_INFO_BEGIN");
        more_ = atom("_NET_STARTUP_INFO");
        // Flushes so the mask selection reaches the server before the test starts anything that
        // could send messages; messages sent earlier would never be delivered here.
        xcb_flush(connection_);
    }
    ~StartupListener() { xcb_disconnect(connection_); }
    bool ok() const { return !xcb_connection_has_error(connection_); }

    // The messages completed so far, each without its closing NUL.
    QList<QByteArray> messages() {
        // Drains only the events already queued, without blocking. done_ keeps every message
        // completed so far, so each call returns earlier messages too, and a message that arrived
        // before the first call is not lost.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // Masking with 0x7f clears the high bit the server sets on events another client sent,
            // which is how these messages arrive.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                // Format 8 carries 20 data bytes per event.
                if (message->format == 8 && (message->type == begin_ || message->type == more_)) {
                    // A begin piece drops any unfinished fragment left from an earlier message.
                    if (message->type == begin_) partial_.clear();
                    const QByteArray piece(reinterpret_cast<const char*>(message->data.data8), 20);
                    // The first NUL ends the message. For example, a 30-byte text arrives as a
                    // begin piece of 20 bytes with no NUL, then a piece holding 10 bytes and a
                    // NUL; the second piece adds 10 bytes and moves the 30-byte message to done_.
                    const qsizetype end = piece.indexOf('\0');
                    partial_ += end < 0 ? piece : piece.left(end);
                    if (end >= 0) done_ << std::exchange(partial_, {});
                }
            }
            // Events from xcb are allocated with malloc and belong to the caller.
            std::free(event);
        }
        return done_;
    }

    // A text property of `window`.
    QByteArray property(xcb_window_t window, const char* name) {
        // Asks for at most 1024 four-byte units, so a longer value comes back cut. A failed
        // request gives a null reply and an empty result.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

private:
    // Makes a blocking round trip. With only_if_exists at 0 the server creates the atom if needed.
    // A failed reply gives XCB_ATOM_NONE.
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    xcb_atom_t begin_ = 0, more_ = 0;
    QByteArray partial_;
    QList<QByteArray> done_;
};

// The value of `key` in a start-up notification message ("remove: ID=..."), read the way the
// protocol writes it: a value in double quotes may hold spaces, with \" and \\ escaped.
QByteArray valueOf(const QByteArray& message, const QByteArray& key) {
    // With no colon, indexOf gives -1 and parsing starts at the first byte.
    const qsizetype colon = message.indexOf(':');
    qsizetype i = colon + 1;
    while (i < message.size()) {
        while (i < message.size() && message[i] == ' ') ++i;
        const qsizetype equals = message.indexOf('=', i);
        // No further '=' ends the search, and the key counts as absent.
        if (equals < 0) break;
        const QByteArray name = message.mid(i, equals - i);
        QByteArray value;
        i = equals + 1;
        bool quoted = false;
        // Tracing `ID="a b"`: the quote turns quoting on, the space is kept, the second quote
        // turns it off, and the value is `a b` without the quotes.
        for (; i < message.size(); ++i) {
            const char c = message[i];
            // A backslash takes the next byte literally, inside or outside quotes. A backslash as
            // the final byte has nothing after it and is kept as itself.
            if (c == '\\' && i + 1 < message.size())
                value += message[++i];
            else if (c == '"')
                quoted = !quoted;
            else if (c == ' ' && !quoted)
                break;
            else
                value += c;
        }
        // Returns the first pair whose name matches; later pairs are not read.
        if (name == key) return value;
    }
    return QByteArray();
}

class SessionStartTest : public WindowFixture {
protected:
    void SetUp() override {
        // Asserted before the base SetUp, so a run on another platform stops before any window is
        // made.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run inside desktop_session.py";
        WindowFixture::SetUp();
    }
    void TearDown() override {
        // Both helper processes are killed and waited for up to 10 s, so neither outlives the
        // test.
        for (QProcess* process : {&fake_, &second_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        WindowFixture::TearDown();
    }
    // record_ is set only here. Without this call notified() opens an empty path and returns an
    // empty string.
    void startFakeNotifications() {
        record_ = scratch() + QStringLiteral("/notifications.txt");
        fake_.setProgram(TestSupport::binaryPath(QStringLiteral("fake_notification_service")));
        fake_.setArguments({record_});
        fake_.setProcessChannelMode(QProcess::ForwardedChannels);
        fake_.start();
        ASSERT_TRUE(TestSupport::waitUntil(
            [] {
                QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
                return bus &&
                       bus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
            },
            30s));
    }
    // Decodes the whole file at once, with tabs and fields left unsplit, so callers can only
    // search it for text. Percent-decoding before the UTF-8 conversion makes the Chinese text
    // comparable.
    QString notified() const {
        QFile file(record_);
        return file.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(QByteArray::fromPercentEncoding(file.readAll()))
                   : QString();
    }

    QProcess fake_, second_;
    QString record_;
};

TEST_F(SessionStartTest, StartedInTheTrayItShowsNoWindowYetAPushIsNotifiedAndTheTrayShowsIt) {
    startFakeNotifications();
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    // The account was made at an earlier start, as it is before anyone switches autostart on.
    launch(service.host(), true);
    // The app and the shared list controller are reset, so the second launch builds everything
    // anew on the existing account.
    app_.reset();
    MessageListViewController::resetShared();
    launch(service.host(), true, true);
    WindowShell* window = app_->window();
    EXPECT_FALSE(window->isVisible()) << "started in the tray";
    // The window may never have created a native handle, so a null handle counts as not shown as
    // well.
    EXPECT_TRUE(window->windowHandle() == nullptr || !window->windowHandle()->isExposed());

    ASSERT_NE(service.sendText(User::defaultUser()->toid(), QStringLiteral("快递已到前台")), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 1; }, 40s))
        << "the push brings it while hidden";
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return notified().contains(QStringLiteral("快递已到前台")); }, 20s))
        << "announced through the notification service";
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(app_->desktopPresence()->unread(), 1);

    // Emits the tray icon's signal directly in place of a click.
    emit app_->desktopPresence()->trayIcon()->openRequested();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return window->isVisible() && window->windowHandle()->isExposed(); }, 20s));
    EXPECT_EQ(app_->desktopPresence()->unread(), 0);
}

TEST_F(SessionStartTest, ALaterStartShowsTheRunningWindowAndEndsItsStartupNotification) {
    StartupListener display;
    ASSERT_TRUE(display.ok());
    User::defaultUser()->setToid(QStringLiteral("7777"));
    User::defaultUser()->saveUpdate();
    launch(QStringLiteral("127.0.0.1:1"), false, true);
    const QString profile = AppPaths::profileRoot();
    InstanceChannel channel(profile);
    // Claiming as primary makes this process the one a later start of the same profile hands over
    // to.
    ASSERT_EQ(channel.claim(), InstanceChannel::Role::Primary);
    app_->setInstanceChannel(&channel);
    QSignalSpy requests(&channel, &InstanceChannel::activationRequested);
    ASSERT_FALSE(app_->window()->isVisible());

    // The id a launcher made for the start; one with a space and a quote needs the quoting.
    const QString id = QStringLiteral("launcher/4242-1-host \"orvix\"_TIME77");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), id);
    // Removing the token leaves DESKTOP_STARTUP_ID as the only id the second process is given.
    environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    second_.setProcessEnvironment(environment);
    second_.setProcessChannelMode(QProcess::ForwardedChannels);
    second_.start(
        TestSupport::binaryPath(QStringLiteral("orvix-parcelo")),
        {QStringLiteral("--home"), profile, QStringLiteral("--service-host"), QStringLiteral("127.0.0.1:1")});
    // Waits for the second process to end, up to 60 s, before checking what it handed over.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return second_.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(second_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second_.exitCode(), 0) << "it handed over and ended";

    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests.first().at(0).toString(), id) << "the start-up id reached the running process";
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return app_->window()->isVisible() && app_->window()->windowHandle()->isExposed(); }, 20s))
        << "the running window shows";
    // Read through the listener's own connection, as another client on the display sees it.
    EXPECT_EQ(display.property(xcb_window_t(app_->window()->winId()), "_NET_STARTUP_ID"), id.toUtf8())
        << "the window carries the launch's id";
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            for (const QByteArray& message : display.messages())
                if (message.startsWith("remove:") && valueOf(message, "ID") == id.toUtf8()) return true;
            return false;
        },
        20s))
        << "the launch is ended on the display; messages: " << display.messages().join('|').toStdString();
}

// A plain id goes out unquoted; a space forces quotes; quotes and backslashes inside are escaped.
// Each message is also read back through valueOf, to the original id.
TEST(StartupNotificationMessage, IdsAreQuotedOnlyWhenTheyMustBe) {
    struct Case {
        QString id;
        QByteArray message;
    };
    const Case cases[] = {
        {QStringLiteral("gnome-shell-1234-host-orvix-parcelo-0_TIME5678"),
         "remove: ID=gnome-shell-1234-host-orvix-parcelo-0_TIME5678"},
        {QStringLiteral("a b"), "remove: ID=\"a b\""},
        {QStringLiteral("say \"hi\"\\now"), "remove: ID=\"say \\\"hi\\\"\\\\now\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartupNotification::removeMessage(c.id), c.message);
        EXPECT_EQ(valueOf(c.message, "ID"), c.id.toUtf8()) << "read back as written";
    }
}

}  // namespace
