#pragma once

#include "HttpExchange.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The open push streams, by device token. A publisher hands an event to every stream of a token;
// the transport writes it out without a thread of its own per stream. A token holds a bounded
// number of streams (a phone reconnecting over a dead connection it has not noticed yet needs a
// second one for a moment): the newest replaces the oldest, so one token cannot crowd out every
// other phone. Closing the hub ends every stream.
class PushHub {
public:
    PushHub(size_t maxListeners, size_t perToken) : maxListeners_(maxListeners), perToken_(perToken) {}

    // Whether a stream of `token` would be taken now (the hub is open and not full, or the token
    // has streams of its own to give way).
    bool hasRoom(const std::string& token) const;
    // False when the hub is closed or full.
    bool subscribe(const std::string& token, const std::shared_ptr<EventSink>& sink);
    void unsubscribe(const std::string& token, const std::shared_ptr<EventSink>& sink);
    // One stream hearing several topics (a web page waiting on messages to several numbers). Each
    // topic counts against the hub's limit and none replaces another's stream: many pages may
    // wait on the same number. False when the hub is closed or has no room for all of them.
    bool subscribe(const std::vector<std::string>& topics, const std::shared_ptr<EventSink>& sink);
    void unsubscribe(const std::vector<std::string>& topics, const std::shared_ptr<EventSink>& sink);
    // Answers how many streams it reached.
    size_t publish(const std::string& token, const std::string& event);
    void close();
    size_t listenerCount() const;
    // Whether a stream of `token` is held here now.
    bool holds(const std::string& token) const;
    // Every token and topic with a stream here now.
    std::vector<std::string> topics() const;

private:
    mutable std::mutex mutex_;
    // Streams of one token in the order they came (a multimap keeps equal keys in insertion order).
    std::multimap<std::string, std::shared_ptr<EventSink>> listeners_;
    size_t maxListeners_;
    size_t perToken_;
    bool closed_ = false;
};
