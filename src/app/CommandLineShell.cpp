/*
 * Runs the client without a window. It parses the global options, which may come before or after
 * the command word, picks a built-in command by name, checks that command's arguments, and then
 * prepares the profile folder and the configuration. The command then runs inside the Qt event
 * loop. It reports its exit status through its finish handler, which also ends the loop, and any
 * unsaved store changes are written afterwards. Help, version and usage errors are answered before
 * the profile or the configuration is touched.
 */
#include "app/CommandLineShell.h"

#include "app/GetCommand.h"
#include "app/ListCommand.h"
#include "app/NumberCommand.h"
#include "app/PullCommand.h"
#include "app/RegisterCommand.h"
#include "app/SendPhotoCommand.h"
#include "app/SetNumberCommand.h"
#include "app/SetPasswordCommand.h"
#include "app/WatchCommand.h"
#include "model/CoredataMgr.h"
#include "platform/AppConfig.h"
#include "platform/TlsTrust.h"
#include "platform/AppInfo.h"
#include "platform/AppPaths.h"
#include "platform/DeviceIdentity.h"
#include "app/TerminalProgressBar.h"

#include <QCoreApplication>
#include <QTimer>

CommandLineShell::CommandLineShell() = default;

CommandLineShell::~CommandLineShell() = default;

// The order here is also the order of the command list in programUsage.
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

// A linear search by name. The first match wins, and an unknown or empty name gives nullptr.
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
    // A field width of -14 left-aligns the name in 14 characters: "pull" is followed by 10 spaces
    // and then the summary. A name longer than that gets no padding.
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

// Prints only the first line of `usage` (its synopsis line), not the whole text, and returns the
// wrong-usage exit status 2.
int CommandLineShell::usageError(const QString& problem, const QString& usage) {
    CliCommand::printProblem(problem);
    CliCommand::printError(usage.section(QLatin1Char('\n'), 0, 0));
    CliCommand::printError(QStringLiteral("Try 'parcelo --help'."));
    return CliCommand::kExitUsage;
}

bool CommandLineShell::parseOptions(const QStringList& arguments, Invocation* invocation, QString* problem) const {
    bool optionsEnded = false;
    for (int index = 1; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        const bool haveCommand = !invocation->command.isNull();
        // A single-dash word other than -h, such as "-x", is treated as a plain word, not as an
        // option.
        if (optionsEnded || (!argument.startsWith(QLatin1String("--")) && argument != QLatin1String("-h"))) {
            if (!haveCommand)
                invocation->command = argument;
            else
                invocation->commandArguments << argument;
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // --name VALUE or --name=VALUE; answers false when `argument` is another option.
        auto takeValue = [&](const QString& option, QString* value) -> bool {
            if (argument.startsWith(option + QLatin1Char('='))) {
                *value = argument.mid(option.size() + 1);
                return true;
            }
            if (argument != option) return false;
            *value = index + 1 < arguments.size() ? arguments[++index] : QString();
            return true;
        };
        // These flags stay global after the command too, so `pull --help` prints the usage of
        // pull.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            invocation->help = true;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            invocation->version = true;
            continue;
        }
        // The global options that take a value, with what each one needs for the error message. A
        // repeated option overwrites the earlier value.
        const struct {
            const char* option;
            QString* value;
            const char* needs;
        } valued[] = {{"--home", &invocation->home, "a folder"},
                      {"--service-host", &invocation->serviceHost, "HOST[:PORT]"},
                      {"--upload-host", &invocation->uploadHost, "HOST[:PORT]"},
                      {"--ca-file", &invocation->caFile, "a PEM file"}};
        bool taken = false;
        // `argument` stays bound to the word the loop started with, even after takeValue advances
        // the index, so at most one entry can match it.
        for (const auto& option : valued) {
            const QString name = QString::fromLatin1(option.option);
            if (!takeValue(name, option.value)) continue;
            taken = true;
            if (option.value->isEmpty()) {
                *problem = QStringLiteral("%1 needs %2").arg(name, QString::fromLatin1(option.needs));
                return false;
            }
        }
        if (taken) continue;
        // Options of the command itself (get --to, list --json, ...).
        if (haveCommand) {
            invocation->commandArguments << argument;
            continue;
        }
        *problem = QStringLiteral("unknown option %1 (the command's own options follow the command)").arg(argument);
        return false;
    }
    // Only hosts given on the command line are checked here. Those from the environment or
    // config.ini are checked in configurationProblem.
    for (const auto& [value, option] : {std::pair{invocation->serviceHost, "--service-host"}, std::pair{invocation->uploadHost, "--upload-host"}}) {
        if (!value.isEmpty() && !AppConfig::isHostAndPort(value)) {
            *problem = QStringLiteral("%1 wants HOST[:PORT] (a port from 1 to 65535), not '%2'").arg(QString::fromLatin1(option), value);
            return false;
        }
    }
    return true;
}

// Checks the settings as they stand after the overrides, from whatever source they came: both
// hosts, then the TLS trust, then the hardware address. A hardware address forced by the
// environment is checked, and the one in config.ini is checked only when the environment forces
// none. Returns an empty string when nothing is wrong.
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
    if (forced.isEmpty() && !own.isEmpty() && !DeviceIdentity::parseHardwareAddress(own))
        return QStringLiteral("hardware_address in %1 is not a hardware address like 0A:1B:2C:3D:4E:5F: '%2'").arg(AppConfig::configFilePath(), own);
    return QString();
}

// The order of checks decides the answer. A parse error comes first, then the `help` word, then
// --help, then --version, and only then a missing or unknown command and its arguments. So
// `--version` with an unknown command still prints the version.
int CommandLineShell::exec(const QStringList& arguments) {
    Invocation invocation;
    QString problem;
    if (!parseOptions(arguments, &invocation, &problem)) return usageError(problem, programUsage());
    if (invocation.command == QLatin1String("help")) {
        // `help pull` prints the usage of pull. `help` alone, or with an unknown name, prints the
        // program usage.
        CliCommand* about = command(invocation.commandArguments.value(0));
        CliCommand::printLine(about ? about->usage() : programUsage());
        return CliCommand::kExitSuccess;
    }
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
    if (!selected->parseArguments(invocation.commandArguments, &problem)) return usageError(problem, selected->usage());

    // --home is applied before profileRoot is read, so it wins over the default.
    if (!invocation.home.isEmpty()) AppPaths::setProfileRoot(invocation.home);
    // An empty root, or one that cannot be made a private folder, is a local failure with exit
    // status 3.
    if (AppPaths::profileRoot().isEmpty() || !AppPaths::makePrivateDirectory(AppPaths::profileRoot())) {
        CliCommand::printProblem(QStringLiteral("cannot use the profile folder '%1'").arg(AppPaths::profileRoot()));
        return CliCommand::kExitLocal;
    }
    // The reload happens only once the profile root is final, because config.ini lives in the
    // profile. The command-line values are then laid over it as overrides.
    AppConfig::reload();
    if (!invocation.serviceHost.isEmpty()) AppConfig::setOverride(AppConfig::Key::ServiceHost, invocation.serviceHost);
    if (!invocation.uploadHost.isEmpty()) AppConfig::setOverride(AppConfig::Key::UploadHost, invocation.uploadHost);
    if (!invocation.caFile.isEmpty()) AppConfig::setOverride(AppConfig::Key::CaFile, invocation.caFile);
    // A bad address or identity in the environment or the file is wrong usage too, and must stop
    // the command before anything registers under the wrong device.
    problem = configurationProblem();
    if (!problem.isEmpty()) return usageError(problem, selected->usage());
    // The trust settings are applied only after configurationProblem found none.
    TlsTrust::apply();

    // If the loop ever ends without the command finishing, the exit status stays at failure (1).
    int status = CliCommand::kExitFailure;
    // Capturing `status` by reference is sound because this frame stays alive until
    // QCoreApplication::exec returns.
    selected->setFinishHandler([&status](int result) {
        status = result;
        // Leave the loop on its next turn, after whatever the finishing call still has to do.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    });
    TerminalProgressBar::installInterruptHandler();
    // The command starts on the first turn of the loop, so its asynchronous work runs with a live
    // event loop.
    QTimer::singleShot(0, QCoreApplication::instance(), [selected] { selected->run(); });
    QCoreApplication::exec();
    // What the operations changed without saving (a registration, a taken push token) is written
    // before the process ends, as the window client does when it quits.
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    if (store->hasChanges()) store->save();
    return status;
}
