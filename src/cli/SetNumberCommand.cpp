/*
 * Implements set-number. After registration it gives the number to the shared update-to-key
 * operation, makes this command its delegate and starts it. The succeed and failed callbacks
 * detach the delegate and finish. The destructor detaches as well, so the shared operation does
 * not keep a pointer to a destroyed command.
 */
#include "cli/SetNumberCommand.h"

#include "service/UpdateToKeyOperation.h"

SetNumberCommand::~SetNumberCommand() { unregister(); }

QString SetNumberCommand::summary() const { return QStringLiteral("choose a personal express number (once a day)"); }

QString SetNumberCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo set-number N\n"
        "\n"
        "Asks the service to make N the personal express number of this device (the service\n"
        "allows one change a day). Prints \"done\" on success, else the service's reason.");
}

bool SetNumberCommand::parseArguments(const QStringList& arguments, QString* problem) {
    // An empty string counts as missing; otherwise the text is passed on without further checks.
    if (arguments.size() != 1 || arguments[0].isEmpty()) {
        *problem = QStringLiteral("set-number takes exactly one number");
        return false;
    }
    number_ = arguments[0];
    return true;
}

void SetNumberCommand::run() {
    registration_.ensureRegistered([this](bool registered, const OptionalError& error) {
        if (!registered) return finishWithError(error);
        UpdateToKeyOperation* operation = UpdateToKeyOperation::shareOperation();
        operation->setTokey(number_);
        operation->setDelegate(this);
        operation->asynStartOperation();
    });
}

void SetNumberCommand::unregister() {
    UpdateToKeyOperation* operation = UpdateToKeyOperation::shareOperation();
    // It is detached only while this command is still the delegate, so another command that has
    // taken over the shared operation keeps its place.
    if (operation->delegate() == this) operation->setDelegate(nullptr);
}

void SetNumberCommand::updateToKeySucceed() {
    unregister();
    printLine(QStringLiteral("done"));
    finish(kExitSuccess);
}

void SetNumberCommand::updateToKeyFailed(const OptionalError& error) {
    unregister();
    finishWithError(error);
}
