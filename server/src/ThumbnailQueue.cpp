/*
 * Runs a fixed pool of worker threads that take thumbnail jobs from a bounded queue and hand each
 * result back through a promise to the caller blocked in make. When nothing is queued and idle
 * work is set, workers call it after each quiet period, and again at once while it answers true.
 * stop flags the workers under the mutex, wakes them all and joins them.
 */
#include "ThumbnailQueue.h"

ThumbnailQueue::ThumbnailQueue(int workers, size_t capacity, std::function<bool(const std::string&)> make)
    : make_(std::move(make)), capacity_(capacity) {
    // At least one worker even when workers is zero or negative, so a queued job always has a
    // thread to finish it.
    for (int i = 0; i < std::max(workers, 1); ++i) threads_.emplace_back([this] { run(); });
}

ThumbnailQueue::~ThumbnailQueue() {
    stop();
}

void ThumbnailQueue::setIdleWork(std::function<bool()> idle, std::chrono::milliseconds period) {
    {
        std::lock_guard lock(mutex_);
        idle_ = std::move(idle);
        idlePeriod_ = period;
    }
    cv_.notify_all();
}

void ThumbnailQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

bool ThumbnailQueue::make(const std::string& hash) {
    std::future<bool> result;
    {
        std::lock_guard lock(mutex_);
        // A full or stopping queue answers false at once instead of making the caller wait.
        if (stopping_ || jobs_.size() >= capacity_) return false;
        jobs_.push_back(Job{hash, {}});
        result = jobs_.back().done.get_future();
    }
    cv_.notify_one();
    return result.get();
}

void ThumbnailQueue::run() {
    bool moreIdleWork = false;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [&] { return stopping_ || !jobs_.empty(); };
            if (!idle_) {
                // Woken as well when idle work is set.
                cv_.wait(lock, [&] { return ready() || idle_; });
                // Woken only because idle work was set: loop again to take the timed branch.
                if (!ready()) continue;
            } else if (!cv_.wait_for(lock, moreIdleWork ? std::chrono::milliseconds(0) : idlePeriod_,
                                     ready)) {
                // Queued pictures always go first: someone waits for their answer.
                const auto idle = idle_;
                lock.unlock();
                // Runs the copy without the lock, so setIdleWork can replace it meanwhile; true
                // makes the next wait zero.
                moreIdleWork = idle();
                continue;
            }
            // Reached only when stopping with nothing queued, so pictures queued before stop are
            // still made.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job.done.set_value(make_(job.hash));
    }
}

size_t ThumbnailQueue::waiting() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}
