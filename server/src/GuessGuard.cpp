#include "GuessGuard.h"

#include "ServiceStore.h"

#include <algorithm>

int64_t GuessGuard::waitFor(std::initializer_list<std::string> keys, int64_t now) {
    if (free_ <= 0) return 0;
    // A store that cannot answer keeps the door shut for a second rather than open.
    if (shared_) return shared_->guessWait(scoped(keys), now).value_or(1);
    std::lock_guard lock(mutex_);
    int64_t wait = 0;
    for (const auto& key : keys) {
        const auto it = entries_.find(key);
        if (it != entries_.end()) wait = std::max(wait, it->second.blockedUntil - now);
    }
    return wait;
}

void GuessGuard::fail(std::initializer_list<std::string> keys, int64_t now) {
    if (free_ <= 0) return;
    if (shared_) {
        (void)shared_->guessFail(scoped(keys), now, free_, window_, maxBackoff_);
        return;
    }
    std::lock_guard lock(mutex_);
    if (now - lastSweep_ > window_) sweep(now);
    for (const auto& key : keys) {
        Entry& e = entries_[key];
        if (now - e.lastFailure > window_ && now >= e.blockedUntil) e.failures = 0;
        ++e.failures;
        e.lastFailure = now;
        if (e.failures > free_) {
            const int doublings = std::min(e.failures - free_ - 1, 30);
            e.blockedUntil = now + std::min<int64_t>(maxBackoff_, int64_t(1) << doublings);
        }
    }
}

void GuessGuard::sweep(int64_t now) {
    // Keys quiet for a whole window and no longer blocked carry nothing; dropping them keeps a
    // guesser who tries a million numbers from growing the table for ever.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (now - it->second.lastFailure > window_ && now >= it->second.blockedUntil)
            it = entries_.erase(it);
        else
            ++it;
    }
    lastSweep_ = now;
}

std::vector<std::string> GuessGuard::scoped(std::initializer_list<std::string> keys) const {
    std::vector<std::string> out;
    for (const auto& key : keys) out.push_back(scope_ + ":" + key);
    return out;
}
