#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

// Counts events per key in a sliding window. Thread-safe.
class RateLimiter {
public:
    RateLimiter(int limit, int64_t windowSeconds) : limit_(limit), window_(windowSeconds) {}

    // Records one event for `key` at `now` and answers whether it is within the limit. A limit of 0
    // lets everything through. Refused events do not count, so a client that backs off recovers.
    bool allow(const std::string& key, int64_t now);

private:
    int limit_;
    int64_t window_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<int64_t>> events_;
    int64_t lastSweep_ = 0;
};
