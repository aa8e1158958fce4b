/*
 * Implements the `pull` command as one CliPull run. Its outcome callback reports a failed fetch as
 * an error and warns about deletions that are still pending. It then prints how many messages
 * arrived and finishes with success.
 */
#include "cli/PullCommand.h"

#include "model/DeletedMsgLog.h"

QString PullCommand::summary() const { return QStringLiteral("fetch new messages once and store them"); }

QString PullCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo pull\n"
        "\n"
        "Registers the device when needed, fetches the messages waiting on the service, stores\n"
        "them, and waits until their deletion on the service has been sent. Prints \"N new messages\" or\n"
        "\"no new messages\".");
}

bool PullCommand::parseArguments(const QStringList& arguments, QString* problem) {
    if (arguments.isEmpty()) return true;
    *problem = QStringLiteral("pull takes no arguments");
    return false;
}

QString PullCommand::pendingDeletionsText(const QString& when) {
    // The count is read from the deleted-message log when this is called, so it is whatever is
    // still waiting to be sent at that moment.
    const size_t pending = DeletedMsgLog::getNewNeedDeletedMsgLogs().size();
    return QStringLiteral("%1 message deletion(s) could not be sent; %2 sends them").arg(pending).arg(when);
}

void PullCommand::run() {
    // No callback is passed for stored messages; only the final outcome is used here.
    pull_.start(nullptr, [this](const CliPull::Outcome& outcome) {
        if (!outcome.fetched) return finishWithError(outcome.error);
        if (outcome.deletionsFailed) printProblem(pendingDeletionsText(QStringLiteral("the next pull")));
        // Singular and plural are chosen by count: 0 gives "no new messages", 1 gives "1 new
        // message", 7 gives "7 new messages".
        printLine(outcome.count == 0   ? QStringLiteral("no new messages")
                  : outcome.count == 1 ? QStringLiteral("1 new message")
                                       : QStringLiteral("%1 new messages").arg(outcome.count));
        finish(kExitSuccess);
    });
}
