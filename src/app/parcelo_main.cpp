/*
 * Command-line entry point: once app identity and service hooks are set, the shell runs a builtin
 * command.
 */
#include "app/CommandLineShell.h"
#include "platform/AppInfo.h"
#include "service/ServiceHooks.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppInfo::applyToApplication();
    registerServiceHooks();
    CommandLineShell shell;
    shell.addBuiltinCommands();
    return shell.exec(QCoreApplication::arguments());
}
