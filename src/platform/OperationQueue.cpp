/*
 * addOperation() inserts an operation into waiting_ by priority and starts enough workers to run
 * waiting work up to width_. Each worker loops in workerLoop(): under mutex_ it moves the front
 * operation to running_, runs it unlocked at the nice level its thread priority maps to, then
 * removes it and signals allFinished_ once both lists are empty. A worker idle for
 * kIdleWorkerLifetime moves itself to finishedWorkers_, and the next addOperation() or the
 * destructor joins it. mutex_ guards every list and width_.
 */
#include "platform/OperationQueue.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "lib/core/Check.h"

namespace {
// A worker that found nothing to do for this long ends; the next busy moment starts a fresh one.
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(30);

pid_t currentThreadId() {
    // gettid answers the kernel id of the calling thread, which setpriority and getpriority take
    // so that they act on one thread, not on the whole process.
    return static_cast<pid_t>(::syscall(SYS_gettid));
}
}  // namespace

struct OperationQueue::Worker {
    std::thread thread;
};

OperationQueue::OperationQueue(QString name)
    : name_(std::move(name)), width_(std::max(1, QThread::idealThreadCount())) {}

OperationQueue::~OperationQueue() {
    // Waiting first means no added operation is dropped; only then are the workers told to stop.
    waitUntilAllOperationsAreFinished();
    std::list<std::unique_ptr<Worker>> workers;
    std::vector<std::unique_ptr<Worker>> retired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // The lists are moved out under the lock and joined after it is released, since a worker
        // needs the lock to leave its loop.
        workers.swap(workers_);
        retired.swap(finishedWorkers_);
    }
    workAvailable_.notify_all();
    for (auto& worker : workers) worker->thread.join();
    // Once stopping_ is set no worker retires on its own any more, so these are all of them.
    for (auto& worker : retired) worker->thread.join();
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return width_;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    width_ = std::max(1, count);
    startWorkersLocked();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    PARCELO_CHECK(operation != nullptr, "operation != nil");
    std::vector<std::unique_ptr<Worker>> retired;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        PARCELO_CHECK(std::find(waiting_.begin(), waiting_.end(), operation) == waiting_.end() &&
                          std::find(running_.begin(), running_.end(), operation) == running_.end() &&
                          !operation->isFinished(),
                      "operation is not already in a queue");
        // Behind every operation of the same or a higher priority, ahead of all lower ones.
        const auto priority = operation->queuePriority();
        // Example: with waiting priorities High, Normal, Normal, Low, a new Normal goes before
        // Low, the first waiting entry with a lower priority, so after both Normals.
        auto position = std::find_if(waiting_.begin(), waiting_.end(),
                                     [priority](const std::shared_ptr<Operation>& waiting) {
                                         return waiting->queuePriority() < priority;
                                     });
        waiting_.insert(position, std::move(operation));
        retired.swap(finishedWorkers_);
        startWorkersLocked();
    }
    // Retired workers have left their loop; joining only collects their threads.
    for (auto& worker : retired) worker->thread.join();
}

int OperationQueue::operationCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(waiting_.size() + running_.size());
}

void OperationQueue::cancelAllOperations() {
    std::vector<std::shared_ptr<Operation>> operations;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        operations.assign(waiting_.begin(), waiting_.end());
        operations.insert(operations.end(), running_.begin(), running_.end());
    }
    for (auto& operation : operations) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock<std::mutex> lock(mutex_);
    allFinished_.wait(lock, [this] { return waiting_.empty() && running_.empty(); });
}

void OperationQueue::startWorkersLocked() {
    // Example: width 4, one running, three waiting and two workers give demand min(3, 3) = 3 and
    // available 2 - 1 = 1, so two workers are added and the idle one takes the third operation.
    const int freeSlots = width_ - static_cast<int>(running_.size());
    const int demand = std::min(static_cast<int>(waiting_.size()), freeSlots);
    if (demand <= 0) return;
    // Workers that are not running an operation are idle or about to look for work.
    const int available = static_cast<int>(workers_.size()) - static_cast<int>(running_.size());
    for (int i = std::max(0, available); i < demand; ++i) {
        auto worker = std::make_unique<Worker>();
        Worker* raw = worker.get();
        workers_.push_back(std::move(worker));
        // The worker is listed before its thread starts, and that thread can take mutex_ only
        // after the caller releases it, so workerLoop() always finds itself in workers_.
        raw->thread = std::thread([this, raw] { workerLoop(raw); });
    }
    workAvailable_.notify_all();
}

std::shared_ptr<Operation> OperationQueue::takeNextLocked() {
    if (waiting_.empty() || static_cast<int>(running_.size()) >= width_) return nullptr;
    std::shared_ptr<Operation> operation = std::move(waiting_.front());
    waiting_.pop_front();
    running_.push_back(operation);
    return operation;
}

void OperationQueue::workerLoop(Worker* worker) {
    const QByteArray threadName = name_.toUtf8().left(15);
    pthread_setname_np(pthread_self(), threadName.constData());
    int niceLevel = currentNiceLevel();

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (std::shared_ptr<Operation> operation = takeNextLocked()) {
            lock.unlock();
            // The nice level is changed only when it differs from the wanted level; if lowering
            // fails, currentNiceLevel() records the higher level and the change is tried again for
            // the next operation.
            const int wanted = niceLevelForThreadPriority(operation->threadPriority());
            if (wanted != niceLevel) {
                applyThreadPriority(operation->threadPriority());
                niceLevel = currentNiceLevel();
            }
            operation->start();
            Operation* finished = operation.get();
            // The last reference may be ours: let the operation go before taking the lock again.
            operation.reset();
            lock.lock();
            running_.erase(std::find_if(
                running_.begin(), running_.end(),
                [finished](const std::shared_ptr<Operation>& running) { return running.get() == finished; }));
            if (waiting_.empty() && running_.empty()) allFinished_.notify_all();
            continue;
        }
        if (stopping_) return;
        // Notifications are ignored while there is no work that can start; a false answer after
        // the timeout means the worker stayed idle, so it retires.
        const bool woken = workAvailable_.wait_for(lock, kIdleWorkerLifetime, [this] {
            return stopping_ || (!waiting_.empty() && static_cast<int>(running_.size()) < width_);
        });
        if (!woken) break;
    }
    // Retire: hand our thread to whoever takes the lock next, since a thread cannot join itself.
    auto self = std::find_if(workers_.begin(), workers_.end(),
                             [worker](const std::unique_ptr<Worker>& w) { return w.get() == worker; });
    PARCELO_CHECK(self != workers_.end(), "worker is registered");
    finishedWorkers_.push_back(std::move(*self));
    workers_.erase(self);
}

int OperationQueue::niceLevelForThreadPriority(double priority) {
    if (!(priority >= 0.0)) priority = 0.0;  // also catches NaN
    priority = std::min(priority, 1.0);
    // Example: 0.25 gives lround(0.25 * 20) = 5, 0.5 gives 0 and 1.0 gives -10.
    return static_cast<int>(std::lround((0.5 - priority) * 20.0));
}

bool OperationQueue::applyThreadPriority(double priority) {
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()),
                         niceLevelForThreadPriority(priority)) == 0;
}

int OperationQueue::currentNiceLevel() {
    errno = 0;
    const int level = ::getpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()));
    // getpriority can rightly answer -1, so errno, cleared first, tells an error apart; an error
    // answers 0.
    return errno == 0 ? level : 0;
}
