#include "app/CommandLineShell.h"

#include "app/GetCommand.h"
#include "app/ListCommand.h"
#include "app/NumberCommand.h"
#include "app/PullCommand.h"
#include "app/RegisterCommand.h"
#include "app/SendPhotoCommand.h"
#include "app/SetNumberCommand.h"
#include "app/SetPasswordCommand.h"
#include "model/CoredataMgr.h"
#include "platform/AppConfig.h"
#include "platform/AppInfo.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QTimer>

CommandLineShell::CommandLineShell() = default;

CommandLineShell::~CommandLineShell() = default;

void CommandLineShell::addBuiltinCommands() {
    addCommand(std::make_unique<RegisterCommand>());
    addCommand(std::make_unique<PullCommand>());
    addCommand(std::make_unique<ListCommand>());
    addCommand(std::make_unique<NumberCommand>());
    addCommand(std::make_unique<SetNumberCommand>());
    addCommand(std::make_unique<SetPasswordCommand>());
    addCommand(std::make_unique<GetCommand>());
    addCommand(std::make_unique<SendPhotoCommand>());
}

void CommandLineShell::addCommand(std::unique_ptr<CliCommand> command) { commands_.push_back(std::move(command)); }

CliCommand* CommandLineShell::command(const QString& name) const {
    for (const auto& command : commands_)
        if (command->name() == name) return command.get();
    return nullptr;
}

QString CommandLineShell::programUsage() const {
    QString text = QStringLiteral(
        "usage: parcelo [--home DIR] [--service-host HOST[:PORT]] [--upload-host HOST[:PORT]] COMMAND [ARGS...]\n"
        "\n"
        "The OrvixParcelo client without a window.\n"
        "\n"
        "Options:\n"
        "  --home DIR                  profile folder (default $ORVIX_PARCELO_HOME, else the XDG data folder)\n"
        "  --service-host HOST[:PORT]  service to talk to (default from <profile>/config.ini,\n"
        "                              $ORVIX_PARCELO_SERVICE_HOST, else 127.0.0.1:8080)\n"
        "  --upload-host HOST[:PORT]   where photos are uploaded (default from <profile>/config.ini,\n"
        "                              $ORVIX_PARCELO_UPLOAD_HOST, else 127.0.0.1:8080)\n"
        "  --help                      this text; `parcelo COMMAND --help` explains a command\n"
        "  --version                   the client's version\n"
        "\n"
        "Commands:\n");
    for (const auto& command : commands_) text += QStringLiteral("  %1%2\n").arg(command->name(), -14).arg(command->summary());
    text += QStringLiteral(
        "\n"
        "Environment: ORVIX_PARCELO_HOME, ORVIX_PARCELO_HWADDR (the hardware address the device\n"
        "identifier is derived from), ORVIX_PARCELO_SERVICE_HOST, ORVIX_PARCELO_UPLOAD_HOST.\n"
        "Exit status: 0 success, 1 the service or the network failed, 2 wrong usage.");
    return text;
}

int CommandLineShell::usageError(const QString& problem, const QString& usage) {
    CliCommand::printError(QStringLiteral("parcelo: %1").arg(problem));
    CliCommand::printError(usage.section(QLatin1Char('\n'), 0, 0));
    CliCommand::printError(QStringLiteral("Try 'parcelo --help'."));
    return CliCommand::kExitUsage;
}

int CommandLineShell::exec(const QStringList& arguments) {
    QString home;
    QString serviceHost;
    QString uploadHost;
    int index = 1;
    // The program's own options come before the command.
    for (; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        if (!argument.startsWith(QLatin1String("-"))) break;
        auto takeValue = [&](const QString& option, QString* value) -> bool {
            if (argument.startsWith(option + QLatin1Char('='))) {
                *value = argument.mid(option.size() + 1);
                return true;
            }
            if (argument != option) return false;
            if (index + 1 >= arguments.size()) {
                *value = QString();
                return true;
            }
            *value = arguments[++index];
            return true;
        };
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            CliCommand::printLine(programUsage());
            return CliCommand::kExitSuccess;
        }
        if (argument == QLatin1String("--version")) {
            CliCommand::printLine(QStringLiteral("parcelo %1").arg(AppInfo::shortVersion()));
            return CliCommand::kExitSuccess;
        }
        if (takeValue(QStringLiteral("--home"), &home)) {
            if (home.isEmpty()) return usageError(QStringLiteral("--home needs a folder"), programUsage());
            continue;
        }
        if (takeValue(QStringLiteral("--service-host"), &serviceHost)) {
            if (serviceHost.isEmpty()) return usageError(QStringLiteral("--service-host needs HOST[:PORT]"), programUsage());
            continue;
        }
        if (takeValue(QStringLiteral("--upload-host"), &uploadHost)) {
            if (uploadHost.isEmpty()) return usageError(QStringLiteral("--upload-host needs HOST[:PORT]"), programUsage());
            continue;
        }
        return usageError(QStringLiteral("unknown option %1").arg(argument), programUsage());
    }
    if (index >= arguments.size()) return usageError(QStringLiteral("no command given"), programUsage());
    const QString name = arguments[index];
    if (name == QLatin1String("help")) {
        CliCommand* about = index + 1 < arguments.size() ? command(arguments[index + 1]) : nullptr;
        CliCommand::printLine(about ? about->usage() : programUsage());
        return CliCommand::kExitSuccess;
    }
    CliCommand* selected = command(name);
    if (!selected) return usageError(QStringLiteral("unknown command %1").arg(name), programUsage());
    const QStringList commandArguments = arguments.mid(index + 1);
    if (commandArguments.contains(QStringLiteral("--help")) || commandArguments.contains(QStringLiteral("-h"))) {
        CliCommand::printLine(selected->usage());
        return CliCommand::kExitSuccess;
    }
    QString problem;
    if (!selected->parseArguments(commandArguments, &problem)) return usageError(problem, selected->usage());

    if (!home.isEmpty()) AppPaths::setProfileRoot(home);
    if (AppPaths::profileRoot().isEmpty() || !AppPaths::makePrivateDirectory(AppPaths::profileRoot())) {
        CliCommand::printError(QStringLiteral("parcelo: cannot use the profile folder '%1'").arg(AppPaths::profileRoot()));
        return CliCommand::kExitFailure;
    }
    AppConfig::reload();
    if (!serviceHost.isEmpty()) AppConfig::setOverride(AppConfig::Key::ServiceHost, serviceHost);
    if (!uploadHost.isEmpty()) AppConfig::setOverride(AppConfig::Key::UploadHost, uploadHost);

    int status = CliCommand::kExitFailure;
    selected->setFinishHandler([&status](int result) {
        status = result;
        // Leave the loop on its next turn, after whatever the finishing call still has to do.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    });
    QTimer::singleShot(0, QCoreApplication::instance(), [selected] { selected->run(); });
    QCoreApplication::exec();
    // What the operations changed without saving (a registration, a taken push token) is written
    // before the process ends, as the window client does when it quits.
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    if (store->hasChanges()) store->save();
    return status;
}
