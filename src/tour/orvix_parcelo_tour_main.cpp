/*
 * Parses the command line into a language, a colour scheme, a scale and one output folder,
 * prepares Qt to draw without a screen, then hands the folder and a picture-name suffix to
 * ScreenshotTour, whose run() gives the exit status. The Qt environment variables must be set
 * before QApplication is built, and the language, service hooks and theme must be in place before
 * the tour draws anything.
 */
#include <QApplication>
#include <QByteArray>
#include <QString>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/WindowFont.h"
#include "app/WindowLanguage.h"
#include "platform/AppInfo.h"
#include "service/ServiceHooks.h"
#include "tour/ScreenshotTour.h"
#include "widgets/Theme.h"

namespace {
const char kUsage[] =
    "Usage: orvix-parcelo-tour [--language zh|en] [--theme light|dark] [--scale 1|2] DIR\n"
    "Renders every screen and state of the window client with sample data into DIR as PNG files and\n"
    "names each picture, its screen and the state in DIR/index.txt. It runs in a profile of its own,\n"
    "offscreen unless QT_QPA_PLATFORM says otherwise, and never reaches a real service.\n"
    "  --language en  the English window (pictures named NAME.en.png); fails when a text does not fit\n"
    "  --theme dark   the dark colours; the pictures are named NAME.dark.png\n"
    "  --scale 2      drawn at twice the pixels (a device pixel ratio of 2); named NAME.2x.png\n";

// Status 2 marks a wrong command line, apart from the 1 returned when the language texts cannot be
// installed.
int usage(const char* problem) {
    std::fprintf(stderr, "orvix-parcelo-tour: %s\n%s", problem, kUsage);
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    // With SIGXFSZ ignored, a write past the file size limit fails with an error instead of
    // killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    auto language = WindowLanguage::Language::Chinese;
    bool dark = false;
    int scale = 1;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // An option given as the last argument fails the i + 1 < argc test and falls through to
        // the folder branch, where its leading dash makes it a usage error.
        if (std::strcmp(arg, "--language") == 0 && i + 1 < argc) {
            const auto choice = WindowLanguage::parseChoice(QString::fromLocal8Bit(argv[++i]));
            // The tour needs one fixed language, so an unknown value and the System choice are
            // both refused.
            if (!choice || *choice == WindowLanguage::Choice::System) return usage("--language takes zh or en");
            language = *choice == WindowLanguage::Choice::English ? WindowLanguage::Language::English
                                                                  : WindowLanguage::Language::Chinese;
        } else if (std::strcmp(arg, "--theme") == 0 && i + 1 < argc) {
            const char* which = argv[++i];
            if (std::strcmp(which, "dark") == 0)
                dark = true;
            else if (std::strcmp(which, "light") != 0)
                return usage("--theme takes light or dark");
        } else if (std::strcmp(arg, "--scale") == 0 && i + 1 < argc) {
            const char* factor = argv[++i];
            if (std::strcmp(factor, "1") == 0)
                scale = 1;
            else if (std::strcmp(factor, "2") == 0)
                scale = 2;
            else
                return usage("--scale takes 1 or 2");
        } else if (arg[0] == '-' || arg[0] == '\0' || dir) {
            return usage("one folder expected");
        } else {
            dir = arg;
        }
    }
    if (!dir) return usage("one folder expected");
    // A platform already chosen in the environment is kept, so the tour can also draw on a real
    // screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt draws every widget, text and SVG at the scale factor's pixel ratio, as on a 2× screen.
    if (scale != 1) qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    QApplication app(argc, argv);
    AppInfo::applyToApplication();
    WindowFont::apply();
    if (!WindowLanguage::install(app, language)) {
        std::fprintf(stderr, "orvix-parcelo-tour: the English texts are missing\n");
        return 1;
    }
    registerServiceHooks();
    if (dark) Theme::setScheme(Theme::Scheme::Dark);
    QString suffix;
    // For example, --language en --theme dark --scale 2 gives ".en.dark.2x", while Chinese, light,
    // 1× pictures carry no suffix at all.
    if (language == WindowLanguage::Language::English) suffix += QStringLiteral(".en");
    if (dark) suffix += QStringLiteral(".dark");
    if (scale != 1) suffix += QStringLiteral(".%1x").arg(scale);
    return ScreenshotTour(QString::fromLocal8Bit(dir), language, suffix).run();
}
