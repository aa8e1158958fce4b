#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class ServiceStore;

// Slows down guessing. Failures are counted per key (a remote address, a number tried); after
// `freeFailures` within the window every attempt on that key must wait a back-off that doubles
// with each further failure up to `maxBackoff`. The caller asks before it looks anything up, so a
// guesser learns nothing while it waits, and it reports every failure. Thread-safe.
class GuessGuard {
public:
    GuessGuard(int freeFailures, int64_t windowSeconds, int64_t maxBackoffSeconds)
        : free_(freeFailures), window_(windowSeconds), maxBackoff_(maxBackoffSeconds) {}

    // Seconds until an attempt on any of `keys` may be looked at; 0 lets it through.
    int64_t waitFor(std::initializer_list<std::string> keys, int64_t now);
    void fail(std::initializer_list<std::string> keys, int64_t now);
    // Counts in `store`, its keys prefixed with `scope`, from now on.
    void share(ServiceStore* store, std::string scope) {
        shared_ = store;
        scope_ = std::move(scope);
    }

private:
    struct Entry {
        int failures = 0;
        int64_t lastFailure = 0;
        int64_t blockedUntil = 0;
    };
    void sweep(int64_t now);
    std::vector<std::string> scoped(std::initializer_list<std::string> keys) const;

    int free_;
    int64_t window_;
    int64_t maxBackoff_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    int64_t lastSweep_ = 0;
    ServiceStore* shared_ = nullptr;
    std::string scope_;
};
