#pragma once

#include "platform/Operation.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace TestSupport {

// Blocks the operations that wait on it until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// An operation whose work is a function given by the test; counts how often main() ran.
class FunctionOperation : public Operation {
public:
    explicit FunctionOperation(std::function<void(Operation&)> body = [](Operation&) {})
        : body_(std::move(body)) {}
    std::atomic<int> mainRuns{0};

protected:
    void main() override {
        mainRuns += 1;
        body_(*this);
    }

private:
    std::function<void(Operation&)> body_;
};

}  // namespace TestSupport
