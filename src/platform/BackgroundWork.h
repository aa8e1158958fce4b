#pragma once

#include "platform/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

class QThreadPool;

// Work whose cost grows with a file (decoding a picture, reading a text, copying an attachment) runs
// on a pool thread so the window never stands still; only its answer comes back to the main thread.
namespace BackgroundWork {

// The threads of this work: as many as the machine has cores, each below the main thread's
// priority, so the window keeps its share of the processor while they run.
QThreadPool* pool();
// Called by each job on its thread before the work.
void lowerThreadPriority();

// Runs `work()` on a pool thread, then `done(result)` on the main thread, and only while `receiver`
// (a screen or widget) still lives: an answer that arrives after its screen went is dropped. `work`
// must touch no widget and no record, only copies of what it needs; its result must be copyable.
template <class Work, class Done>
void run(QObject* receiver, Work work, Done done) {
    PARCELO_CHECK_MAIN_THREAD();
    QPointer<QObject> alive(receiver);
    (void)QtConcurrent::run(pool(), [alive, work = std::move(work), done = std::move(done)]() mutable {
        lowerThreadPriority();
        auto result = work();
        // The QPointer is only read on the main thread, where the receiver is destroyed too.
        MainThread::post([alive, done = std::move(done), result = std::move(result)]() mutable {
            if (alive) done(std::move(result));
        });
    });
}

}  // namespace BackgroundWork
