#include "ThumbnailQueue.h"

ThumbnailQueue::ThumbnailQueue(int workers, size_t capacity, std::function<bool(const std::string&)> make)
    : make_(std::move(make)), capacity_(capacity) {
    for (int i = 0; i < std::max(workers, 1); ++i) threads_.emplace_back([this] { run(); });
}

ThumbnailQueue::~ThumbnailQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
}

bool ThumbnailQueue::make(const std::string& hash) {
    std::future<bool> result;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= capacity_) return false;
        jobs_.push_back(Job{hash, {}});
        result = jobs_.back().done.get_future();
    }
    cv_.notify_one();
    return result.get();
}

void ThumbnailQueue::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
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
