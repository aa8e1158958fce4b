// The window's colours follow the desktop: the settings portal's color-scheme read at start and
// followed live (our fake portal on a private session bus), the application palette where no portal
// answers, and a fixed choice from --theme or config.ini over both.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QProcess>
#include <memory>

#include "TestSupport.h"
#include "app/ThemeFollower.h"
#include "platform/ColorSchemePortal.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/MessageView/MessageListViewController.h"
#include "widgets/Theme.h"
#include "widgets/WindowShell.h"

using namespace std::chrono_literals;

namespace {

// Asks the session bus whether the settings portal's service name is registered. A missing bus
// interface yields false, and so does a failed query.
bool portalOnBus() {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QString::fromLatin1(ColorSchemePortal::kService)).value();
}

// The colour a screen paints at a point, as a person sees it.
QColor pixelOf(QWidget* widget, QPoint at) {
    // Renders the widget into a pixmap and reads one pixel, so the check covers what was actually
    // painted, not the palette's stored value.
    return widget->grab().toImage().pixelColor(at);
}

class ThemeTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Portal traffic goes over the session bus, so without one every test here would test
        // nothing.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        // Kept so that tests which install a dark or light application palette can put the
        // original back in TearDown.
        savedPalette_ = QGuiApplication::palette();
    }
    void TearDown() override {
        // The follower goes first, because a live one reacts to palette changes (see the palette
        // test) and could move the scheme after it is reset to Light below.
        follower_.reset();
        stopPortal();
        QApplication::setPalette(savedPalette_);
        // Each test then starts from Light, whatever the previous one left.
        Theme::setScheme(Theme::Scheme::Light);
        WindowFixture::TearDown();
    }
    // The fake portal takes the scheme as its argument: 1 reads as Dark, 2 as Light and 0 as no
    // preference. With readOnly it answers only Read.
    void startPortal(uint scheme, bool readOnly = false) {
        portal_.setProgram(TestSupport::binaryPath(QStringLiteral("fake_settings_portal")));
        QStringList args{QString::number(scheme)};
        if (readOnly) args << QStringLiteral("--read-only");
        portal_.setArguments(args);
        // Forwarded channels let the fake portal's own output appear in the test log.
        portal_.setProcessChannelMode(QProcess::ForwardedChannels);
        portal_.start();
        // Waiting for the name on the bus keeps a follower from starting before the portal can
        // answer.
        ASSERT_TRUE(TestSupport::waitUntil([] { return portalOnBus(); }, 30s));
    }
    void stopPortal() {
        // TearDown calls this even when a test never started the portal or already stopped it.
        if (portal_.state() == QProcess::NotRunning) return;
        portal_.terminate();
        portal_.waitForFinished(10000);
        // Waiting for the name to leave the bus lets the next test assert that no portal is
        // present; the result is not checked.
        TestSupport::waitUntil([] { return !portalOnBus(); }, 10s);
    }
    // Calls a method on the fake portal's control object and blocks until the reply comes. An
    // error reply fails the test with its message.
    void desktopPicks(const char* method, QVariantList args = {}) {
        QDBusInterface control(QString::fromLatin1(ColorSchemePortal::kService), QStringLiteral("/control"),
                               QStringLiteral("org.orvixparcelo.FakePortal"));
        const QDBusMessage reply =
            control.callWithArgumentList(QDBus::Block, QString::fromLatin1(method), args);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
    void follow(ThemeFollower::Choice choice) { follower_ = std::make_unique<ThemeFollower>(choice); }
    // The list's ground between its cards, which the palette paints.
    QColor listGround() const {
        QWidget* screen = list_;
        // A point two pixels in from the left and three up from the bottom, where the list's
        // ground shows rather than a card.
        return pixelOf(screen, QPoint(2, screen->height() - 3));
    }

    QProcess portal_;
    std::unique_ptr<ThemeFollower> follower_;
    QPalette savedPalette_;
};

TEST_F(ThemeTest, ThePortalsSchemeIsReadAtStartAndFollowedLive) {
    // Both portals: one with ReadOne, and one from before it that answers Read only.
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "Read only" : "ReadOne");
        // Scheme 1 means dark, so the follower must start in Dark in both passes.
        startPortal(1, readOnly);
        follow(ThemeFollower::Choice::System);
        EXPECT_EQ(Theme::scheme(), Theme::Scheme::Dark);
        if (!readOnly) {
            ReferenceServiceProcess service;
            ASSERT_NE(service.port(), 0);
            launch(service.host());
            EXPECT_EQ(listGround(), Theme::dark().groupedGround) << "built dark";

            // The person picks light on the desktop: the open screen repaints in place.
            desktopPicks("SetColorScheme", {2u});
            ASSERT_TRUE(TestSupport::waitUntil([] { return Theme::scheme() == Theme::Scheme::Light; }, 10s));
            EXPECT_EQ(listGround(), Theme::light().groupedGround);
            // Another setting of the same namespace is not the colour scheme.
            desktopPicks("ChangeOther");
            // A condition that never holds makes this a fixed 300 ms pause, enough for a misread
            // change to arrive before the check.
            TestSupport::waitUntil([] { return false; }, 300ms);
            EXPECT_EQ(Theme::scheme(), Theme::Scheme::Light);
            desktopPicks("SetColorScheme", {1u});
            ASSERT_TRUE(TestSupport::waitUntil([] { return Theme::scheme() == Theme::Scheme::Dark; }, 10s));
            EXPECT_EQ(listGround(), Theme::dark().groupedGround);
        } else {
            desktopPicks("SetColorScheme", {2u});
            ASSERT_TRUE(TestSupport::waitUntil([] { return Theme::scheme() == Theme::Scheme::Light; }, 10s));
        }
        // Stopping inside the loop frees the service name, so the second pass starts its own
        // portal.
        follower_.reset();
        stopPortal();
    }
}

TEST_F(ThemeTest, WithoutAPortalTheApplicationPaletteDecidesLive) {
    // Relies on the earlier TearDown having taken the fake portal off the bus.
    ASSERT_FALSE(portalOnBus());
    QPalette dark = savedPalette_;
    // A window colour of 0x20 grey is read as dark, and 0xef below as light.
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    follow(ThemeFollower::Choice::System);
    EXPECT_EQ(Theme::scheme(), Theme::Scheme::Dark);
    QPalette light = savedPalette_;
    light.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    QApplication::setPalette(light);
    ASSERT_TRUE(TestSupport::waitUntil([] { return Theme::scheme() == Theme::Scheme::Light; }, 5s));
}

TEST_F(ThemeTest, APortalWithoutPreferenceLeavesItToTheApplicationPalette) {
    // Scheme 0 states no preference, so the dark palette set below decides.
    startPortal(0);
    QPalette dark = savedPalette_;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    follow(ThemeFollower::Choice::System);
    EXPECT_EQ(Theme::scheme(), Theme::Scheme::Dark);
}

TEST_F(ThemeTest, AFixedChoiceOverridesTheDesktop) {
    startPortal(2);  // the desktop says light
    // theme=dark in config.ini, no --theme: dark, and it stays dark whatever the desktop picks next.
    follow(ThemeFollower::resolve(QString(), QStringLiteral("dark")));
    EXPECT_EQ(Theme::scheme(), Theme::Scheme::Dark);
    desktopPicks("SetColorScheme", {2u});
    TestSupport::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(Theme::scheme(), Theme::Scheme::Dark);
    // --theme over config.ini.
    follower_.reset();
    // The option comes first: light here beats dark from config.ini.
    follow(ThemeFollower::resolve(QStringLiteral("light"), QStringLiteral("dark")));
    EXPECT_EQ(Theme::scheme(), Theme::Scheme::Light);
}

// The table shows the rules. Words match in any case ("Light", "LIGHT") and with surrounding
// spaces trimmed (" dark "). An unknown word such as "purple" falls back to System. A non-empty
// option, even "system", beats the configuration.
TEST(ThemeChoice, WordsOfTheOptionAndTheConfiguration) {
    using C = ThemeFollower::Choice;
    const struct {
        const char *option, *configured;
        C expected;
    } cases[] = {
        {"", "", C::System},       {"", "dark", C::Dark},      {"", "Light", C::Light},
        {"", "purple", C::System}, {"dark", "light", C::Dark}, {"system", "dark", C::System},
        {"LIGHT", "", C::Light},   {"", " dark ", C::Dark},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThemeFollower::resolve(QString::fromLatin1(c.option), QString::fromLatin1(c.configured)),
                  c.expected)
            << c.option << " / " << c.configured;
    // A word outside the known set, here "auto", gives an empty result rather than a default.
    EXPECT_FALSE(ThemeFollower::parseChoice(QStringLiteral("auto")));
}

TEST(ThemeChoice, ThePortalsValueUnwrapped) {
    using P = ColorSchemePortal::Preference;
    // The value may arrive bare or wrapped in one or two QDBusVariant layers, and each unwraps to
    // the same preference. An out-of-range 7 counts as no preference, while a string is Unknown.
    EXPECT_EQ(ColorSchemePortal::fromValue(QVariant::fromValue(1u)), P::Dark);
    EXPECT_EQ(ColorSchemePortal::fromValue(QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)))),
              P::Light);
    EXPECT_EQ(ColorSchemePortal::fromValue(QVariant::fromValue(
                  QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(0u)))))),
              P::NoPreference);
    EXPECT_EQ(ColorSchemePortal::fromValue(QVariant::fromValue(7u)), P::NoPreference);
    EXPECT_EQ(ColorSchemePortal::fromValue(QVariant(QStringLiteral("dark"))), P::Unknown);
}

}  // namespace
