#include "platform/BackgroundWork.h"

#include "platform/OperationQueue.h"

#include <QThreadPool>

namespace {
// The same as the picture jobs of the CPU queue: below the screens.
constexpr double kBackgroundThreadPriority = 0.2;
}  // namespace

namespace BackgroundWork {

QThreadPool* pool() {
    static QThreadPool* threads = [] {
        auto* made = new QThreadPool;
        made->setObjectName(QStringLiteral("BackgroundWork"));
        return made;
    }();
    return threads;
}

void lowerThreadPriority() {
    // Raising a thread's nice level is always allowed, lowering it again is not: the pool's
    // threads serve nothing but this work, so each is lowered once and stays so.
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    OperationQueue::applyThreadPriority(kBackgroundThreadPriority);
}

}  // namespace BackgroundWork
