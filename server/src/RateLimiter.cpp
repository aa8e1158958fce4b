#include "RateLimiter.h"

bool RateLimiter::allow(const std::string& key, int64_t now) {
    if (limit_ <= 0) return true;
    std::lock_guard lock(mutex_);
    if (now - lastSweep_ > window_) {
        // Forget keys that have been quiet for a whole window so the table does not grow forever.
        for (auto it = events_.begin(); it != events_.end();) {
            if (it->second.empty() || it->second.back() <= now - window_)
                it = events_.erase(it);
            else
                ++it;
        }
        lastSweep_ = now;
    }
    auto& times = events_[key];
    while (!times.empty() && times.front() <= now - window_) times.pop_front();
    if (static_cast<int>(times.size()) >= limit_) return false;
    times.push_back(now);
    return true;
}
