/*
 * Drives a whole command-line run. Options are split from the command first, and help, help
 * COMMAND and version are answered before anything touches the profile. Then the command reads its
 * arguments, the profile folder is prepared, and the configuration is reloaded, checked and given
 * its TLS trust. Only then does the command run on the application's main loop; its finish handler
 * records the exit status and quits the loop. Unsaved store changes are written after the loop
 * returns. Usage errors print the problem, the first line of the relevant usage and a hint, and
 * return status 2.
 */
#include "cli/CommandLineShell.h"

#include "cli/GetCommand.h"
#include "cli/ListCommand.h"
#include "cli/NumberCommand.h"
#include "cli/PullCommand.h"
#include "cli/RegisterCommand.h"
#include "cli/SendPhotoCommand.h"
#include "cli/SetNumberCommand.h"
#include "cli/SetPasswordCommand.h"
#include "cli/WatchCommand.h"
#include "lib/core/OptionParser.h"
#include "model/CoredataMgr.h"
#include "platform/AppConfig.h"
#include "platform/TlsTrust.h"
#include "platform/AppInfo.h"
#include "platform/AppPaths.h"
#include "platform/DeviceIdentity.h"
#include "cli/TerminalProgressBar.h"

#include <QCoreApplication>
#include <QTimer>

CommandLineShell::CommandLineShell() = default;

CommandLineShell::~CommandLineShell() = default;

// The order of registration is the order of the Commands list in programUsage.
void CommandLineShell::addBuiltinCommands() {
    addCommand(std::make_unique<RegisterCommand>());
    addCommand(std::make_unique<PullCommand>());
    addCommand(std::make_unique<ListCommand>());
    addCommand(std::make_unique<NumberCommand>());
    addCommand(std::make_unique<SetNumberCommand>());
    addCommand(std::make_unique<SetPasswordCommand>());
    addCommand(std::make_unique<GetCommand>());
    addCommand(std::make_unique<SendPhotoCommand>());
    addCommand(std::make_unique<WatchCommand>());
}

void CommandLineShell::addCommand(std::unique_ptr<CliCommand> command) { commands_.push_back(std::move(command)); }

// A linear search by name: the first command registered under a name wins, and an unknown name
// gives null.
CliCommand* CommandLineShell::command(const QString& name) const {
    for (const auto& command : commands_)
        if (command->name() == name) return command.get();
    return nullptr;
}

QString CommandLineShell::programUsage() const {
    QString text = QStringLiteral(
        "usage: parcelo [OPTIONS] COMMAND [ARGS...]\n"
        "\n"
        "The OrvixParcelo client without a window. The options may also follow the command\n"
        "(`parcelo pull --service-host 127.0.0.1:8080`); after `--` everything goes to the command.\n"
        "\n"
        "Options:\n"
        "  --home DIR                  profile folder (default $ORVIX_PARCELO_HOME, else the XDG data folder)\n"
        "  --service-host HOST[:PORT]  service to talk to (default from <profile>/config.ini,\n"
        "                              $ORVIX_PARCELO_SERVICE_HOST, else 127.0.0.1:8080);\n"
        "                              https://HOST[:PORT] speaks TLS to it\n"
        "  --upload-host HOST[:PORT]   where photos are uploaded (default from <profile>/config.ini,\n"
        "                              $ORVIX_PARCELO_UPLOAD_HOST, else the service host)\n"
        "  --ca-file FILE              certificate authorities (PEM) trusted for https:// hosts\n"
        "                              besides the system's (default ca_file in config.ini,\n"
        "                              $ORVIX_PARCELO_CA_FILE)\n"
        "  --help                      this text; `parcelo COMMAND --help` explains a command\n"
        "  --version                   the client's version\n"
        "\n"
        "Commands:\n");
    // arg(name, -14) pads the name on the right to 14 characters so the summaries line up; a
    // longer name pushes its summary further right.
    for (const auto& command : commands_) text += QStringLiteral("  %1%2\n").arg(command->name(), -14).arg(command->summary());
    text += QStringLiteral(
        "\n"
        "`parcelo watch --download-dir ~/Downloads/Parcelo` receives without end: it prints each new\n"
        "message as it arrives and saves its attachment into the folder (`parcelo watch --help`).\n"
        "\n"
        "Environment: ORVIX_PARCELO_HOME, ORVIX_PARCELO_HWADDR (the hardware address the device\n"
        "identifier is derived from), ORVIX_PARCELO_SERVICE_HOST, ORVIX_PARCELO_UPLOAD_HOST,\n"
        "ORVIX_PARCELO_WEB_ADDRESS (the web page named in a photo's confirmation; default\n"
        "the service host's address), ORVIX_PARCELO_CA_FILE (certificate authorities trusted for\n"
        "https:// hosts besides the system's).\n"
        "Each profile is one device; two profiles on one machine are the same device unless one of\n"
        "them registers with `parcelo register --separate-device`.\n"
        "Exit status: 0 success, 1 the service or the network failed, 2 wrong usage, 3 a local\n"
        "failure (no such message, no attachment, not a picture, a file that cannot be written).");
    return text;
}

int CommandLineShell::usageError(const QString& problem, const QString& usage) {
    CliCommand::printProblem(problem);
    // Only the usage's first line, its synopsis, is printed, not the whole help.
    CliCommand::printError(usage.section(QLatin1Char('\n'), 0, 0));
    CliCommand::printError(QStringLiteral("Try 'parcelo --help'."));
    return CliCommand::kExitUsage;
}

bool CommandLineShell::parseOptions(const QStringList& arguments, Invocation* invocation, QString* problem) const {
    OptionParser parser;
    invocation->client.declare(parser);
    parser.flag({QStringLiteral("--help"), QStringLiteral("-h")}, &invocation->help);
    parser.flag({QStringLiteral("--version")}, &invocation->version);
    // Options of the command itself (get --to, list --json, ...) follow it and are its to read.
    parser.keepUnknownAfterFirstArgument();
    if (!parser.parse(arguments)) {
        *problem = parser.problem();
        // Unknown options are refused only before the command name, so the hint tells the user to
        // put the command's options after it.
        if (problem->startsWith(QLatin1String("unknown option")))
            *problem += QStringLiteral(" (the command's own options follow the command)");
        return false;
    }
    // The first plain argument is the command; everything after it, options the parser kept
    // included, goes to the command. With no plain argument the command stays null, which exec
    // reports as "no command given".
    if (!parser.arguments().isEmpty()) {
        invocation->command = parser.arguments().front();
        invocation->commandArguments = parser.arguments().mid(1);
    }
    return true;
}

QString CommandLineShell::configurationProblem() {
    const struct {
        AppConfig::Key key;
        const char* what;
    } hosts[] = {{AppConfig::Key::ServiceHost, "service host"}, {AppConfig::Key::UploadHost, "upload host"}};
    for (const auto& host : hosts) {
        const QString value = AppConfig::value(host.key);
        if (!AppConfig::isHostAndPort(value))
            return QStringLiteral("the %1 '%2' (from %3 or %4 in config.ini) is not HOST[:PORT]")
                .arg(QString::fromLatin1(host.what), value, AppConfig::environmentName(host.key), AppConfig::iniKey(host.key));
    }
    const QString trust = TlsTrust::problem();
    if (!trust.isEmpty()) return trust;
    const QByteArray forced = qgetenv("ORVIX_PARCELO_HWADDR");
    if (!forced.isEmpty() && !DeviceIdentity::parseHardwareAddress(QString::fromLatin1(forced)))
        return QStringLiteral("ORVIX_PARCELO_HWADDR is not a hardware address like 0A:1B:2C:3D:4E:5F: '%1'").arg(QString::fromLatin1(forced));
    const QString own = AppConfig::hardwareAddress();
    // The hardware address in config.ini is checked only when the environment gives none, and only
    // when it is set.
    if (forced.isEmpty() && !own.isEmpty() && !DeviceIdentity::parseHardwareAddress(own))
        return QStringLiteral("hardware_address in %1 is not a hardware address like 0A:1B:2C:3D:4E:5F: '%2'").arg(AppConfig::configFilePath(), own);
    return QString();
}

int CommandLineShell::exec(const QStringList& arguments) {
    Invocation invocation;
    QString problem;
    if (!parseOptions(arguments, &invocation, &problem)) return usageError(problem, programUsage());
    // "help COMMAND" prints that command's usage, or the program's usage when the name is missing
    // or unknown, and exits 0 without touching the profile.
    if (invocation.command == QLatin1String("help")) {
        CliCommand* about = command(invocation.commandArguments.value(0));
        CliCommand::printLine(about ? about->usage() : programUsage());
        return CliCommand::kExitSuccess;
    }
    // The command is looked up before --help is handled so that "parcelo pull --help" prints
    // pull's usage. --help is answered before --version when both are given.
    CliCommand* selected = invocation.command.isNull() ? nullptr : command(invocation.command);
    if (invocation.help) {
        CliCommand::printLine(selected ? selected->usage() : programUsage());
        return CliCommand::kExitSuccess;
    }
    if (invocation.version) {
        CliCommand::printLine(QStringLiteral("parcelo %1").arg(AppInfo::shortVersion()));
        return CliCommand::kExitSuccess;
    }
    if (invocation.command.isNull()) return usageError(QStringLiteral("no command given"), programUsage());
    if (!selected) return usageError(QStringLiteral("unknown command %1").arg(invocation.command), programUsage());
    // The command reads its arguments before the profile folder is created, so wrong usage leaves
    // no folder behind.
    if (!selected->parseArguments(invocation.commandArguments, &problem)) return usageError(problem, selected->usage());

    // --home replaces the profile root only when it is given. An empty root, or a folder that
    // cannot be made private, ends the run with status 3.
    if (!invocation.client.home.isEmpty()) AppPaths::setProfileRoot(invocation.client.home);
    if (AppPaths::profileRoot().isEmpty() || !AppPaths::makePrivateDirectory(AppPaths::profileRoot())) {
        CliCommand::printProblem(QStringLiteral("cannot use the profile folder '%1'").arg(AppPaths::profileRoot()));
        return CliCommand::kExitLocal;
    }
    // The configuration is reloaded from the chosen profile, then the hosts from the command line
    // are applied on top, so the check below sees the values the run will use.
    AppConfig::reload();
    invocation.client.applyHosts();
    // A bad address or identity in the environment or the file is wrong usage too, and must stop
    // the command before anything registers under the wrong device.
    problem = configurationProblem();
    if (!problem.isEmpty()) return usageError(problem, selected->usage());
    // Trust is applied only after configurationProblem has found nothing wrong.
    TlsTrust::apply();

    // The status starts as failure, so a loop that ends without the command's finish() reports 1.
    int status = CliCommand::kExitFailure;
    // The handler writes into this frame's status, which lives until QCoreApplication::exec
    // returns below.
    selected->setFinishHandler([&status](int result) {
        status = result;
        // Leave the loop on its next turn, after whatever the finishing call still has to do.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    });
    // The interrupt handler is installed before the loop starts, so an interrupt during the
    // command reaches it.
    TerminalProgressBar::installInterruptHandler();
    // The command starts on the first turn of the loop, so its operations, callbacks and finish()
    // all happen with the loop running.
    QTimer::singleShot(0, QCoreApplication::instance(), [selected] { selected->run(); });
    QCoreApplication::exec();
    // What the operations changed without saving (a registration, a taken push token) is written
    // before the process ends, as the window client does when it quits.
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    // The store is saved whatever status the command ended with, and only when something changed.
    if (store->hasChanges()) store->save();
    return status;
}
