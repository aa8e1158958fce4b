#pragma once

#include "cli/CliCommand.h"
#include "platform/ClientOptions.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The `parcelo` program: reads the program's own options, picks the command and runs it on the
// main loop of the running application object, then saves the store and answers the command's
// exit status.
//
//   parcelo [--home DIR] [--service-host HOST[:PORT]] [--upload-host HOST[:PORT]] [--ca-file FILE]
//           COMMAND [ARGS...]
//
// The program's options are taken before or after the command (people add them where they
// remember them); after "--" everything belongs to the command. --home wins over
// $ORVIX_PARCELO_HOME; --service-host over <profile>/config.ini and $ORVIX_PARCELO_SERVICE_HOST.
class CommandLineShell {
public:
    CommandLineShell();
    ~CommandLineShell();

    // The commands every build has; later commands register here too.
    void addBuiltinCommands();
    void addCommand(std::unique_ptr<CliCommand> command);
    CliCommand* command(const QString& name) const;

    // Runs the whole program for `arguments` (the first is the program's name). Needs an
    // application object; returns the exit status.
    int exec(const QStringList& arguments);

    QString programUsage() const;

private:
    struct Invocation {
        QString command;  // null when none was given
        QStringList commandArguments;
        ClientOptions client;
        bool help = false;
        bool version = false;
    };
    // Splits the program's options from the command and its own arguments; false with a reason
    // for wrong usage (an unknown option before the command, a malformed host).
    bool parseOptions(const QStringList& arguments, Invocation* invocation, QString* problem) const;
    // What is wrong with the configuration the profile and the environment give, or empty.
    static QString configurationProblem();
    int usageError(const QString& problem, const QString& usage);

    std::vector<std::unique_ptr<CliCommand>> commands_;
};
