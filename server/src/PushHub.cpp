/*
 * Keeps a multimap from token or topic to event sinks behind one mutex. Subscribe adds sinks and
 * replaces a token's oldest once it holds perToken_. Publish copies a key's sinks under the lock
 * and sends to them outside it. Close marks the hub closed and closes every sink. The lock is
 * never held while a sink is sent to or closed.
 */
#include "PushHub.h"

#include <vector>

bool PushHub::hasRoom(const std::string& token) const {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // With perToken_ at 2 and the hub full, a token already holding 2 streams still has room,
    // since its oldest would give way.
    return listeners_.size() < maxListeners_ || listeners_.count(token) >= perToken_;
}

bool PushHub::subscribe(const std::string& token, const std::shared_ptr<EventSink>& sink) {
    std::shared_ptr<EventSink> replaced;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        // find returns the first of the equal keys, the oldest; it is closed only once the lock is
        // released, so a close that calls back into the hub does not deadlock.
        if (perToken_ > 0 && listeners_.count(token) >= perToken_) {
            const auto oldest = listeners_.find(token);
            replaced = oldest->second;
            listeners_.erase(oldest);
        }
        if (listeners_.size() >= maxListeners_) return false;
        listeners_.emplace(token, sink);
    }
    if (replaced) replaced->close();
    return true;
}

void PushHub::unsubscribe(const std::string& token, const std::shared_ptr<EventSink>& sink) {
    std::lock_guard lock(mutex_);
    auto [begin, end] = listeners_.equal_range(token);
    for (auto it = begin; it != end; ++it) {
        if (it->second == sink) {
            listeners_.erase(it);
            return;
        }
    }
}

bool PushHub::subscribe(const std::vector<std::string>& topics, const std::shared_ptr<EventSink>& sink) {
    std::lock_guard lock(mutex_);
    // All or none: with 98 of 100 held, three topics are refused whole rather than added in part.
    if (closed_ || topics.empty() || listeners_.size() + topics.size() > maxListeners_) return false;
    for (const auto& topic : topics) listeners_.emplace(topic, sink);
    return true;
}

void PushHub::unsubscribe(const std::vector<std::string>& topics, const std::shared_ptr<EventSink>& sink) {
    for (const auto& topic : topics) unsubscribe(topic, sink);
}

size_t PushHub::publish(const std::string& token, const std::string& event) {
    std::vector<std::shared_ptr<EventSink>> targets;
    {
        std::lock_guard lock(mutex_);
        auto [begin, end] = listeners_.equal_range(token);
        // Sinks are copied under the lock and written outside it, so a slow send does not hold up
        // the hub.
        for (auto it = begin; it != end; ++it) targets.push_back(it->second);
    }
    for (const auto& sink : targets) sink->send(event);
    return targets.size();
}

void PushHub::close() {
    std::multimap<std::string, std::shared_ptr<EventSink>> all;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        all.swap(listeners_);
    }
    for (auto& [token, sink] : all) sink->close();
}

size_t PushHub::listenerCount() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}

std::vector<std::string> PushHub::topics() const {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    // upper_bound jumps past every stream of the current key, so each key is listed once, in
    // sorted order.
    for (auto it = listeners_.begin(); it != listeners_.end(); it = listeners_.upper_bound(it->first))
        out.push_back(it->first);
    return out;
}

bool PushHub::holds(const std::string& token) const {
    std::lock_guard lock(mutex_);
    return listeners_.count(token) > 0;
}
