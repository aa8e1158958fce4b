/*
 * Runs one pull as a chain. First registration, then the shared fetch operation with this object
 * as its delegate, then a wait on the shared deletion retrier, then complete(). running_ gates
 * each step, so an abandoned pull ignores late answers. detach() clears the delegate and the
 * retrier connection so the shared objects stop calling into this pull.
 */
#include "cli/CliPull.h"

#include "service/DeleteMsgWatchDog.h"
#include "service/GetNewMsgOperation.h"

CliPull::~CliPull() { detach(); }

void CliPull::start(Stored stored, Done done) {
    if (running_) return;
    running_ = true;
    stored_ = std::move(stored);
    done_ = std::move(done);
    outcome_ = Outcome{};
    // The callback checks running_ because abandon() may run before registration answers.
    registration_.ensureRegistered([this](bool registered, const OptionalError& error) {
        if (!running_) return;
        if (!registered) {
            outcome_.error = error;
            return complete();
        }
        GetNewMsgOperation* operation = GetNewMsgOperation::shareOperation();
        operation->setDelegate(this);
        operation->asynStartOperation();
    });
}

void CliPull::abandon() {
    detach();
    running_ = false;
    stored_ = nullptr;
    done_ = nullptr;
}

void CliPull::detach() {
    GetNewMsgOperation* operation = GetNewMsgOperation::shareOperation();
    if (operation->delegate() == this) operation->setDelegate(nullptr);
    QObject::disconnect(retrierConnection_);
}

void CliPull::freshFinished(int count) {
    GetNewMsgOperation::shareOperation()->setDelegate(nullptr);
    outcome_.fetched = true;
    outcome_.count = count;
    if (stored_) stored_(count);
    // The stored_ callback may itself call abandon(); in that case the deletions are not awaited
    // and done_ is never called.
    if (!running_) return;  // the receiver let go of us
    settleDeletions();
}

void CliPull::freshFailed(const OptionalError& error) {
    detach();
    outcome_.error = error;
    complete();
}

void CliPull::settleDeletions() {
    // Storing woke the retrier; its batches follow one another until nothing is left or one fails.
    DeleteMsgWatchDog* retrier = DeleteMsgWatchDog::shareWatchDog();
    // When the retrier is idle there is nothing to wait for, so the pull completes at once with
    // deletionsFailed left false.
    if (!retrier->isBusy()) return complete();
    retrierConnection_ = QObject::connect(retrier, &DeleteMsgWatchDog::runFinished, this, [this](bool allSent) {
        QObject::disconnect(retrierConnection_);
        outcome_.deletionsFailed = !allSent;
        complete();
    });
}

void CliPull::complete() {
    running_ = false;
    stored_ = nullptr;
    // done_ is moved out, and running_ cleared, before the call, so a done callback that starts
    // the next pull installs its own callback without this one clearing it.
    if (Done done = std::move(done_)) done(outcome_);
}
