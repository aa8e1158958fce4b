/*
 * Runs the register subcommand: any argument fails parsing. Otherwise
 * `registration_.ensureRegistered` is awaited, and its callback either ends with the error it
 * reports or prints the default user's `shareID` and exits with success.
 */
#include "app/RegisterCommand.h"

#include "model/User.h"

QString RegisterCommand::summary() const { return QStringLiteral("register this device and print its express number"); }

QString RegisterCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo register\n"
        "\n"
        "Registers the device with the service when the account has no express number yet, then\n"
        "prints the express number senders use (the personal one when set).");
}

bool RegisterCommand::parseArguments(const QStringList& arguments, QString* problem) {
    // An empty list is the only one accepted, so `run` never sees arguments.
    if (arguments.isEmpty()) return true;
    *problem = QStringLiteral("register takes no arguments");
    return false;
}

void RegisterCommand::run() {
    registration_.ensureRegistered([this](bool registered, const OptionalError& error) {
        if (!registered) return finishWithError(error);
        printLine(User::defaultUser()->shareID());
        finish(kExitSuccess);
    });
}
