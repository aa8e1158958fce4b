/*
 * Runs an operation at most once and records cancellation, execution and finishing in atomic
 * flags.
 */
#include "platform/Operation.h"

#include "lib/core/Check.h"

Operation::Operation() = default;

Operation::~Operation() = default;

void Operation::cancel() {
    cancelled_.store(true);
}

void Operation::start() {
    // exchange tests and sets started_ in one step.
    PARCELO_CHECK(!started_.exchange(true), "![operation isStarted]");
    if (!cancelled_.load()) {
        executing_.store(true);
        main();
        executing_.store(false);
    }
    finished_.store(true);
    emit finishedChanged();
}
