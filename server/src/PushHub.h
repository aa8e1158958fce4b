#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The open push streams, by device token. A publisher hands a payload to every stream of a token;
// each stream's own thread waits on its listener and writes what arrives. Closing the hub wakes
// every stream so the server can stop without waiting for keep-alive ticks.
class PushHub {
public:
    class Listener {
    public:
        // Waits until an event arrives, the listener is closed or `timeout` passes. Answers the
        // event; an empty string means "nothing arrived" (closed() tells the two apart).
        std::string next(std::chrono::milliseconds timeout);
        bool closed() const;

    private:
        friend class PushHub;
        mutable std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<std::string> events_;
        bool closed_ = false;
    };

    explicit PushHub(size_t maxListeners) : maxListeners_(maxListeners) {}

    // Nothing when the hub is closed or full.
    std::shared_ptr<Listener> subscribe(const std::string& token);
    void unsubscribe(const std::string& token, const std::shared_ptr<Listener>& listener);
    // One listener hearing several tokens (a web page waiting on messages to several numbers);
    // each token counts against the limit.
    std::shared_ptr<Listener> subscribe(const std::vector<std::string>& tokens);
    void unsubscribe(const std::vector<std::string>& tokens, const std::shared_ptr<Listener>& listener);
    // Answers how many streams it reached.
    size_t publish(const std::string& token, const std::string& event);
    void close();
    size_t listenerCount() const;

private:
    mutable std::mutex mutex_;
    std::multimap<std::string, std::shared_ptr<Listener>> listeners_;
    size_t maxListeners_;
    bool closed_ = false;
};
