#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Thumbnails are made by a fixed few threads from a bounded queue, so a crowd of uploads of
// pictures costs at most that many cores; past the bound an upload gets no thumbnail instead of
// a wait behind everybody else.
class ThumbnailQueue {
public:
    ThumbnailQueue(int workers, size_t capacity, std::function<bool(const std::string&)> make);
    ~ThumbnailQueue();
    ThumbnailQueue(const ThumbnailQueue&) = delete;
    ThumbnailQueue& operator=(const ThumbnailQueue&) = delete;

    // Makes the thumbnail of a stored file and waits for it; false when it is not a picture we
    // make thumbnails of, or when the queue is full.
    bool make(const std::string& hash);
    // From now on a worker with nothing queued for `period` calls `idle` (work left by others, such
    // as another instance's jobs), again at once while it answers true. Queued pictures go first.
    void setIdleWork(std::function<bool()> idle, std::chrono::milliseconds period);
    // Ends the workers once the job in hand is done; later pictures get no thumbnail.
    void stop();
    // Pictures waiting for a worker.
    size_t waiting();

private:
    struct Job {
        std::string hash;
        std::promise<bool> done;
    };
    void run();

    std::function<bool(const std::string&)> make_;
    std::function<bool()> idle_;
    std::chrono::milliseconds idlePeriod_{0};
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};
