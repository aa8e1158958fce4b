/*
 * Implements set-password. It parses a literal password, "-" for one read from standard input, or
 * --clear. After registration it gives the optional password to the shared update-permit
 * operation, becomes its delegate and starts it. Both callbacks and the destructor detach the
 * delegate, the callbacks before finishing.
 */
#include "cli/SetPasswordCommand.h"

#include "service/UpdatePermitOperation.h"

#include <QTextStream>

SetPasswordCommand::~SetPasswordCommand() { unregister(); }

QString SetPasswordCommand::summary() const { return QStringLiteral("set or clear the send password"); }

QString SetPasswordCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo set-password PASSWORD\n"
        "       parcelo set-password -\n"
        "       parcelo set-password --clear\n"
        "\n"
        "Sets the password senders must enter (\"-\" reads it from the first line of standard\n"
        "input, which keeps it out of the process list), or removes it with --clear.\n"
        "Prints \"done\" on success, else the service's reason.");
}

bool SetPasswordCommand::parseArguments(const QStringList& arguments, QString* problem) {
    // Exactly one non-empty argument is accepted; `set-password` alone or with two words is
    // refused.
    if (arguments.size() != 1 || arguments[0].isEmpty()) {
        *problem = QStringLiteral("set-password takes a password, \"-\" or --clear");
        return false;
    }
    const QString& argument = arguments[0];
    if (argument == QLatin1String("--clear")) {
        // An empty password_ is what run() passes on as the request to remove the password.
        password_.reset();
        return true;
    }
    if (argument == QLatin1String("-")) {
        // Only the first line of standard input is read; an empty first line or end of input is
        // refused rather than setting an empty password.
        QTextStream in(stdin);
        const QString line = in.readLine();
        if (line.isEmpty()) {
            *problem = QStringLiteral("no password on standard input");
            return false;
        }
        password_ = line;
        return true;
    }
    // This is checked after --clear and "-", so any other word starting with "--" is refused as an
    // unknown option; a password starting with "--" can still be given through "-".
    if (argument.startsWith(QLatin1String("--"))) {
        *problem = QStringLiteral("unknown option %1").arg(argument);
        return false;
    }
    password_ = argument;
    return true;
}

void SetPasswordCommand::run() {
    registration_.ensureRegistered([this](bool registered, const OptionalError& error) {
        if (!registered) return finishWithError(error);
        UpdatePermitOperation* operation = UpdatePermitOperation::shareOperation();
        operation->setPermitCode(password_);
        operation->setDelegate(this);
        operation->asynStartOperation();
    });
}

void SetPasswordCommand::unregister() {
    UpdatePermitOperation* operation = UpdatePermitOperation::shareOperation();
    // It is detached only while this command is still the delegate, so another user of the shared
    // operation keeps its place.
    if (operation->delegate() == this) operation->setDelegate(nullptr);
}

void SetPasswordCommand::updatePermitSucceed() {
    unregister();
    printLine(QStringLiteral("done"));
    finish(kExitSuccess);
}

void SetPasswordCommand::updatePermitFailed(const OptionalError& error) {
    unregister();
    finishWithError(error);
}
