#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/WindowFont.h"
#include "platform/AppInfo.h"
#include "service/ServiceHooks.h"
#include "tour/ScreenshotTour.h"

namespace {
const char kUsage[] =
    "Usage: orvix-parcelo-tour DIR\n"
    "Renders every screen and state of the window client with sample data into DIR as PNG files and\n"
    "names each picture, its screen and the state in DIR/index.txt. It runs in a profile of its own,\n"
    "offscreen unless QT_QPA_PLATFORM says otherwise, and never reaches a real service.\n";
}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        std::fprintf(stderr, "orvix-parcelo-tour: one folder expected\n%s", kUsage);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppInfo::applyToApplication();
    WindowFont::apply();
    registerServiceHooks();
    return ScreenshotTour(QString::fromLocal8Bit(argv[1])).run();
}
