/*
 * Implements `pull`. It makes sure the device is registered, then runs the shared new-message
 * operation with itself as delegate. Once the fetch succeeds, it waits for the shared deletion
 * retrier before printing the count. A failed registration or fetch ends with failure, while
 * deletions that could not be sent only add a warning to a successful run.
 */
#include "app/PullCommand.h"

#include "model/DeletedMsgLog.h"
#include "service/DeleteMsgWatchDog.h"
#include "service/GetNewMsgOperation.h"

#include <QObject>

// Detaches from the shared operation and the retrier, so neither calls back into a destroyed
// command.
PullCommand::~PullCommand() { unregister(); }

QString PullCommand::summary() const { return QStringLiteral("fetch new messages once and store them"); }

QString PullCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo pull\n"
        "\n"
        "Registers the device when needed, fetches the messages waiting on the service, stores\n"
        "them, and waits until their deletion on the service has been sent. Prints \"N条新消息\" or\n"
        "\"没有新消息\".");
}

bool PullCommand::parseArguments(const QStringList& arguments, QString* problem) {
    if (arguments.isEmpty()) return true;
    *problem = QStringLiteral("pull takes no arguments");
    return false;
}

void PullCommand::run() {
    registration_.ensureRegistered([this](bool registered, const OptionalError& error) {
        if (!registered) return finishWithError(error);
        GetNewMsgOperation* operation = GetNewMsgOperation::shareOperation();
        operation->setDelegate(this);
        operation->asynStartOperation();
    });
}

void PullCommand::unregister() {
    GetNewMsgOperation* operation = GetNewMsgOperation::shareOperation();
    // The delegate is cleared only if it is still this command, so another command's delegate
    // stays in place.
    if (operation->delegate() == this) operation->setDelegate(nullptr);
    QObject::disconnect(retrierConnection_);
}

void PullCommand::freshFinished(int count) {
    GetNewMsgOperation::shareOperation()->setDelegate(nullptr);
    count_ = count;
    // Storing woke the retrier; its batches follow one another until nothing is left or one fails.
    finishWhenDeletionsSettled();
}

void PullCommand::freshFailed(const OptionalError& error) {
    unregister();
    finishWithError(error);
}

void PullCommand::finishWhenDeletionsSettled() {
    DeleteMsgWatchDog* retrier = DeleteMsgWatchDog::shareWatchDog();
    if (!retrier->isBusy()) return report(false);
    // The lambda disconnects itself, so only the first runFinished after this point reports. A
    // false `allSent` makes report print the warning.
    retrierConnection_ = QObject::connect(retrier, &DeleteMsgWatchDog::runFinished, retrier, [this](bool allSent) {
        QObject::disconnect(retrierConnection_);
        report(!allSent);
    });
}

void PullCommand::report(bool deletionsFailed) {
    if (deletionsFailed) {
        // The pending count is read again from the log at the time of reporting.
        const size_t pending = DeletedMsgLog::getNewNeedDeletedMsgLogs().size();
        printError(QStringLiteral("parcelo: %1 message deletion(s) could not be sent; the next pull sends them").arg(pending));
    }
    // The exit status is success even when some deletions are still pending.
    printLine(count_ > 0 ? QStringLiteral("%1条新消息").arg(count_) : QStringLiteral("没有新消息"));
    finish(kExitSuccess);
}
