#pragma once

#include "lib/core/Error.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// One command of the `parcelo` command line. The shell parses the program's own options, picks the
// command by name, lets it read its arguments and then runs it on the main loop; the command ends
// the run with finish(). Commands use the same operations and the same main loop as the window
// client, so a command is a small driver, never a second implementation.
//
// Adding a command: derive from this class and register an instance in
// CommandLineShell::addBuiltinCommands().
// A QObject, so that the operations it is the delegate of never call a command that went away.
class CliCommand : public QObject {
public:
    // Exit statuses every command uses.
    enum ExitStatus : int {
        kExitSuccess = 0,
        kExitFailure = 1,  // the service or the network failed
        kExitUsage = 2,    // wrong usage
        kExitLocal = 3,    // nothing to do with the network: no such message, no attachment, not a
                           // picture, a file that cannot be written
    };

    virtual ~CliCommand() = default;

    // The word that selects the command ("pull").
    virtual QString name() const = 0;
    // One line for the program's help.
    virtual QString summary() const = 0;
    // The command's full help: synopsis line(s) first, then a description.
    virtual QString usage() const = 0;
    // Reads the arguments after the command's name. False, with a one-line reason, for wrong usage.
    virtual bool parseArguments(const QStringList& arguments, QString* problem) = 0;
    // Starts the work; runs on the main loop, which keeps turning until finish() is called.
    virtual void run() = 0;

    void setFinishHandler(std::function<void(int)> handler) { finishHandler_ = std::move(handler); }
    bool isFinished() const { return finished_; }

    // Standard output and standard error, UTF-8, one line at a time, flushed at once.
    static void printLine(const QString& text);
    static void printError(const QString& text);
    // A problem on standard error, the way every problem of the program is printed:
    // "parcelo: text".
    static void printProblem(const QString& text);
    // What went wrong, for the terminal: the service's reason as the service's table has it, else
    // the command line's own English.
    static QString reasonOf(const OptionalError& error);

protected:
    // Ends the command with an exit status; only the first call counts.
    void finish(int status);
    // Ends the command as a failure of the service or the network: prints reasonOf(`error`) (a
    // failure without error object has one too) and, for a failure of the
    // connection itself, the address tried and the cause; exits with status 1. `hostTried` is the
    // "host[:port]" the failed request went to (the service host unless said otherwise).
    void finishWithError(const OptionalError& error, const QString& hostTried = QString());
    // A transfer that could not write or read its own file (a full disk, a folder gone) failed on
    // this machine, not on the network.
    static bool isLocalFailure(const Error& error);
    // Ends the command with a local failure (status 3), the reason on standard error.
    void finishLocally(const QString& problem);

private:
    std::function<void(int)> finishHandler_;
    bool finished_ = false;
};
