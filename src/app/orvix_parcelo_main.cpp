#include <QApplication>
#include <QSettings>
#include <csignal>
#include <cstdio>

#include "app/AppDelegate.h"
#include "app/ThemeFollower.h"
#include "app/WindowClientOptions.h"
#include "app/StartupNotification.h"
#include "app/WindowFont.h"
#include "app/WindowLanguage.h"
#include "model/CoredataMgr.h"
#include "platform/AppConfig.h"
#include "platform/AppInfo.h"
#include "platform/AppPaths.h"
#include "platform/InstanceChannel.h"
#include "platform/SignalQuitter.h"
#include "platform/TlsTrust.h"
#include "service/ServiceHooks.h"

namespace {

// The whole window is drawn at one scale: Qt already follows the screen's DPI, and `ui_scale` in
// config.ini multiplies that for people who want it larger or smaller.
void applyUiScale() {
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) return;
    QSettings config(AppConfig::configFilePath(), QSettings::IniFormat);
    bool ok = false;
    const double scale = config.value(QStringLiteral("client/ui_scale")).toDouble(&ok);
    if (ok && scale >= 0.5 && scale <= 4.0) qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
}

// --language wins over `language` in config.ini; a value there that is none of system, zh and en
// is the same as system, as a typo must not leave the window speaking nothing.
WindowLanguage::Choice languageChoice(const std::optional<WindowLanguage::Choice>& option) {
    if (option) return *option;
    QSettings config(AppConfig::configFilePath(), QSettings::IniFormat);
    return WindowLanguage::parseChoice(config.value(QStringLiteral("client/language")).toString())
        .value_or(WindowLanguage::Choice::System);
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit must end in a write error we report, not in a signal that kills us.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const WindowClientOptions options = WindowClientOptions::parse(arguments);
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "orvix-parcelo: %s\n%s", qPrintable(options.error), qPrintable(WindowClientOptions::usage()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(WindowClientOptions::usage()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", qPrintable(AppInfo::shortVersion()));
        return 0;
    }
    if (!options.client.home.isEmpty()) AppPaths::setProfileRoot(options.client.home);
    applyUiScale();
    // Qt takes the start-up notification's id out of the environment as it connects to X11; a start
    // in the tray shows no window that would end it, so it is ended by hand below.
    const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");

    QApplication app(argc, argv);
    AppInfo::applyToApplication();
    // The installed desktop entry's name: how a desktop matches the window to its icon and menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("orvix-parcelo"));
    WindowFont::apply();
    AppPaths::makePrivateDirectory(AppPaths::profileRoot());
    AppConfig::reload();
    options.client.applyHosts();
    const auto language =
        WindowLanguage::resolve(languageChoice(options.language), QProcessEnvironment::systemEnvironment());
    if (!WindowLanguage::install(app, language))
        std::fprintf(stderr, "orvix-parcelo: the English texts are missing\n");
    TlsTrust::apply();

    // One window per profile: a second start hands its pictures to the first and ends.
    InstanceChannel channel(AppPaths::profileRoot());
    if (channel.claim() == InstanceChannel::Role::Secondary) {
        QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
        if (token.isEmpty()) token = startupId;
        QString error;
        if (!channel.handOver(options.files, token, &error)) {
            std::fprintf(stderr, "orvix-parcelo: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    registerServiceHooks();

    // Before the first screen is built, so it is built in the right colours.
    const QSettings config(AppConfig::configFilePath(), QSettings::IniFormat);
    ThemeFollower theme(
        ThemeFollower::resolve(options.theme, config.value(QStringLiteral("client/theme")).toString()));

    SignalQuitter quitter;
    QObject::connect(&quitter, &SignalQuitter::quitRequested, &app, [] { QApplication::quit(); });
    int status = 0;
    {
        AppDelegate delegate;
        delegate.setInstanceChannel(&channel);
        delegate.setStartsInTray(options.tray);
        delegate.didFinishLaunchingWithOptions();
        if (options.tray && !delegate.window()->isVisible()) StartupNotification::complete(startupId);
        delegate.openFiles(options.files);
        status = app.exec();
    }
    // Whatever the records still hold goes out before the process ends.
    CoredataMgr::shareCoreDataMgr()->save();
    return status;
}
