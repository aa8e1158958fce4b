#include "app/CommandLineShell.h"
#include "platform/AppInfo.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    AppInfo::applyToApplication();
    CommandLineShell shell;
    shell.addBuiltinCommands();
    return shell.exec(QCoreApplication::arguments());
}
