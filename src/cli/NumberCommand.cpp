/*
 * Implements the `number` command. It accepts no arguments, and has the registration helper make
 * sure the device is registered. When the callback reports success it prints the default user's
 * share ID and finishes with success. A failed registration ends with the error it reported.
 */
#include "cli/NumberCommand.h"

#include "model/User.h"

QString NumberCommand::summary() const { return QStringLiteral("print the express number senders use"); }

QString NumberCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo number\n"
        "\n"
        "Prints the express number as shown to the owner: the personal number when one is set,\n"
        "else the number the service assigned. Registers the device first when it has none.");
}

bool NumberCommand::parseArguments(const QStringList& arguments, QString* problem) {
    if (arguments.isEmpty()) return true;
    *problem = QStringLiteral("number takes no arguments");
    return false;
}

void NumberCommand::run() {
    registration_.ensureRegistered([this](bool registered, const OptionalError& error) {
        if (!registered) return finishWithError(error);
        printLine(User::defaultUser()->shareID());
        finish(kExitSuccess);
    });
}
