#include "cli/CommandLineShell.h"
#include "platform/AppInfo.h"
#include "service/ServiceHooks.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char** argv) {
    // A file size limit (a quota, RLIMIT_FSIZE) must end in a write error we report, not in a
    // signal that kills us between a file and the store row that names it.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    AppInfo::applyToApplication();
    registerServiceHooks();
    CommandLineShell shell;
    shell.addBuiltinCommands();
    return shell.exec(QCoreApplication::arguments());
}
