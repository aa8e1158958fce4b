#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Operation.h"

// Runs Operations on worker threads, at most maxConcurrentOperationCount() at once. Waiting
// operations start in queue-priority order (higher first), first come first served within one
// priority. Worker threads are created on demand and block while there is nothing to run; a worker
// that stayed idle for a while ends, so an idle queue holds no threads.
//
// Each operation runs with the thread priority it asks for. On Linux a thread's priority is its
// nice level, so threadPriority() is mapped to one (see niceLevelForThreadPriority). Raising the
// nice level is always allowed; lowering it again needs CAP_SYS_NICE or an RLIMIT_NICE allowance.
// Without that a worker keeps the higher nice level, so an operation may run at a lower priority
// than asked, never at a higher one.
class OperationQueue {
public:
    explicit OperationQueue(QString name = QStringLiteral("OperationQueue"));
    // Waits for every added operation to finish (cancel them first for a quick end), then ends the
    // worker threads.
    ~OperationQueue();

    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const QString& name() const { return name_; }

    // Defaults to QThread::idealThreadCount(). Values below 1 are treated as 1. Raising the width
    // starts waiting operations at once.
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // Thread-safe. The queue holds the operation until it has finished. Adding an operation that
    // was already added to a queue is a programming error.
    void addOperation(std::shared_ptr<Operation> operation);

    // Operations added and not yet finished (waiting or running).
    int operationCount() const;
    // Cancels every waiting and running operation; waiting ones then finish without running main().
    void cancelAllOperations();
    // Blocks the calling thread (without running its event loop) until operationCount() is 0.
    void waitUntilAllOperationsAreFinished();

    // 0.5 (the normal priority) maps to nice 0; lower priorities to higher nice levels, 0.0 to
    // +10; higher priorities to negative levels, 1.0 to -10. Values outside [0, 1] are clamped.
    static int niceLevelForThreadPriority(double priority);
    // Sets the calling thread's nice level for `priority`; answers whether the system allowed it.
    static bool applyThreadPriority(double priority);
    // The calling thread's current nice level.
    static int currentNiceLevel();

private:
    struct Worker;

    void workerLoop(Worker* worker);
    void startWorkersLocked();
    std::shared_ptr<Operation> takeNextLocked();

    const QString name_;
    mutable std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable allFinished_;
    // Waiting operations, highest priority first, FIFO within a priority.
    std::list<std::shared_ptr<Operation>> waiting_;
    std::vector<std::shared_ptr<Operation>> running_;
    std::list<std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<Worker>> finishedWorkers_;
    int width_;
    bool stopping_ = false;
};
