#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/WindowFont.h"
#include "app/WindowLanguage.h"
#include "platform/AppInfo.h"
#include "service/ServiceHooks.h"
#include "tour/ScreenshotTour.h"

namespace {
const char kUsage[] =
    "Usage: orvix-parcelo-tour [--language zh|en] DIR\n"
    "Renders every screen and state of the window client with sample data into DIR as PNG files and\n"
    "names each picture, its screen and the state in DIR/index.txt. It runs in a profile of its own,\n"
    "offscreen unless QT_QPA_PLATFORM says otherwise, and never reaches a real service.\n"
    "--language en renders the English window (pictures named NN-name.en.png) and fails when a text\n"
    "does not fit its place; the default is the Chinese window.\n";
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    auto language = WindowLanguage::Language::Chinese;
    int folder = 1;
    if (argc == 4 && std::strcmp(argv[1], "--language") == 0) {
        const auto choice = WindowLanguage::parseChoice(QString::fromLocal8Bit(argv[2]));
        if (!choice || *choice == WindowLanguage::Choice::System) {
            std::fprintf(stderr, "orvix-parcelo-tour: --language wants zh or en\n%s", kUsage);
            return 2;
        }
        language = *choice == WindowLanguage::Choice::English ? WindowLanguage::Language::English
                                                              : WindowLanguage::Language::Chinese;
        folder = 3;
    }
    if (argc != folder + 1 || argv[folder][0] == '-' || argv[folder][0] == '\0') {
        std::fprintf(stderr, "orvix-parcelo-tour: one folder expected\n%s", kUsage);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppInfo::applyToApplication();
    WindowFont::apply();
    if (!WindowLanguage::install(app, language)) {
        std::fprintf(stderr, "orvix-parcelo-tour: the English texts are missing\n");
        return 1;
    }
    registerServiceHooks();
    return ScreenshotTour(QString::fromLocal8Bit(argv[folder]), language).run();
}
