#include "RateLimiter.h"

#include "ServiceStore.h"

#include <limits>

RateLimiter::Window& RateLimiter::windowOf(const std::string& key, int64_t now) {
    if (now - lastSweep_ > window_) {
        // Forget keys that have been quiet for a whole window so the table does not grow forever.
        for (auto it = events_.begin(); it != events_.end();) {
            if (it->second.events.empty() || it->second.events.back().first <= now - window_)
                it = events_.erase(it);
            else
                ++it;
        }
        lastSweep_ = now;
    }
    Window& w = events_[key];
    while (!w.events.empty() && w.events.front().first <= now - window_) {
        w.total -= w.events.front().second;
        w.events.pop_front();
    }
    return w;
}

bool RateLimiter::allow(const std::string& key, int64_t now, int64_t weight) {
    if (limit_ <= 0) return true;
    // A store that cannot answer refuses: a counter that fails open is no limit.
    if (shared_) return shared_->countEvent(scope_, key, now, window_, limit_, weight).value_or(false);
    std::lock_guard lock(mutex_);
    Window& w = windowOf(key, now);
    if (w.total + weight > limit_) return false;
    w.events.emplace_back(now, weight);
    w.total += weight;
    return true;
}

int64_t RateLimiter::remaining(const std::string& key, int64_t now) {
    if (limit_ <= 0) return std::numeric_limits<int64_t>::max();
    std::lock_guard lock(mutex_);
    return limit_ - windowOf(key, now).total;
}
