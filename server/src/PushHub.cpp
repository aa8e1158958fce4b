#include "PushHub.h"

#include <vector>

std::string PushHub::Listener::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || !events_.empty(); });
    if (events_.empty()) return {};
    std::string event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool PushHub::Listener::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<PushHub::Listener> PushHub::subscribe(const std::string& token) {
    std::lock_guard lock(mutex_);
    if (closed_ || listeners_.size() >= maxListeners_) return nullptr;
    auto listener = std::make_shared<Listener>();
    listeners_.emplace(token, listener);
    return listener;
}

void PushHub::unsubscribe(const std::string& token, const std::shared_ptr<Listener>& listener) {
    std::lock_guard lock(mutex_);
    auto [begin, end] = listeners_.equal_range(token);
    for (auto it = begin; it != end; ++it) {
        if (it->second == listener) {
            listeners_.erase(it);
            return;
        }
    }
}

std::shared_ptr<PushHub::Listener> PushHub::subscribe(const std::vector<std::string>& tokens) {
    std::lock_guard lock(mutex_);
    if (closed_ || tokens.empty() || listeners_.size() >= maxListeners_) return nullptr;
    auto listener = std::make_shared<Listener>();
    for (const auto& token : tokens) listeners_.emplace(token, listener);
    return listener;
}

void PushHub::unsubscribe(const std::vector<std::string>& tokens, const std::shared_ptr<Listener>& listener) {
    for (const auto& token : tokens) unsubscribe(token, listener);
}

size_t PushHub::publish(const std::string& token, const std::string& event) {
    std::vector<std::shared_ptr<Listener>> targets;
    {
        std::lock_guard lock(mutex_);
        auto [begin, end] = listeners_.equal_range(token);
        for (auto it = begin; it != end; ++it) targets.push_back(it->second);
    }
    for (const auto& l : targets) {
        {
            std::lock_guard lock(l->mutex_);
            // A stream that stopped reading must not grow without bound; its client will pull
            // everything anyway once it reconnects.
            if (l->events_.size() >= 256) l->events_.pop_front();
            l->events_.push_back(event);
        }
        l->cv_.notify_one();
    }
    return targets.size();
}

void PushHub::close() {
    std::vector<std::shared_ptr<Listener>> all;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& [token, l] : listeners_) all.push_back(l);
    }
    for (const auto& l : all) {
        {
            std::lock_guard lock(l->mutex_);
            l->closed_ = true;
        }
        l->cv_.notify_all();
    }
}

size_t PushHub::listenerCount() const {
    std::lock_guard lock(mutex_);
    return listeners_.size();
}
