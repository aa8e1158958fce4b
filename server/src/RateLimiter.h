#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

class ServiceStore;

// Counts events per key in a sliding window; an event may weigh more than one (bytes of an
// upload against a daily quota). Thread-safe. Instances sharing one store count in the store
// (share()), so a client spreading its requests over them gets one allowance, not one each.
class RateLimiter {
public:
    RateLimiter(int64_t limit, int64_t windowSeconds) : limit_(limit), window_(windowSeconds) {}

    // Records one event for `key` at `now` and answers whether it is within the limit. A limit of 0
    // lets everything through. Refused events do not count, so a client that backs off recovers.
    bool allow(const std::string& key, int64_t now, int64_t weight = 1);
    // Counts in `store` under `scope` from now on (a store shared by instances).
    void share(ServiceStore* store, std::string scope) {
        shared_ = store;
        scope_ = std::move(scope);
    }
    // What `key` may still spend in the window now (this instance's count).
    int64_t remaining(const std::string& key, int64_t now);

private:
    struct Window {
        std::deque<std::pair<int64_t, int64_t>> events;  // time, weight
        int64_t total = 0;
    };
    Window& windowOf(const std::string& key, int64_t now);

    int64_t limit_;
    int64_t window_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> events_;
    int64_t lastSweep_ = 0;
    ServiceStore* shared_ = nullptr;
    std::string scope_;
};
