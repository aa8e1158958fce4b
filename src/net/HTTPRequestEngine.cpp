/*
 * Runs the network work of every request on one detached thread built around a libcurl multi
 * handle. Other threads only append closures to commands_ under mutex_ and wake the multi handle.
 * Each round the thread runs those closures, moves transfers from waiting_ into running_ up to
 * MaxConcurrentRequests, drives libcurl and hands each finished handle to its transfer. It then
 * checks idle time-outs and sleeps in curl_multi_poll. Results reach the main thread through
 * postToMainThread, which stops posting once the application object's post routine has run.
 */
#include "net/HTTPRequestEngine.h"

#include "net/HTTPRequestTransfer.h"
#include "platform/MainThread.h"

#include <QCoreApplication>

#include <algorithm>
#include <thread>

namespace {
// Both the post routine and postToMainThread take this lock, and the post happens while it is
// held, so teardown cannot slip in between the check and the post.
std::mutex mainThreadMutex;
bool mainThreadGone = false;

// How often running requests are examined for their idle time-out.
constexpr int TimeoutCheckIntervalMs = 100;
constexpr int IdleWaitMs = 60 * 1000;
}  // namespace

HTTPRequestEngine& HTTPRequestEngine::shared() {
    // Never destroyed: the thread blocks in its wait for the rest of the process.
    static HTTPRequestEngine* engine = new HTTPRequestEngine;
    return *engine;
}

void HTTPRequestEngine::postToMainThread(std::function<void()> call) {
    std::lock_guard lock(mainThreadMutex);
    // Calls made before an application object exists are dropped as well.
    if (mainThreadGone || QCoreApplication::instance() == nullptr) return;
    MainThread::post(std::move(call));
}

HTTPRequestEngine::HTTPRequestEngine() {
    // Runs when the application object is destroyed; from then on results are dropped.
    qAddPostRoutine([] {
        std::lock_guard lock(mainThreadMutex);
        mainThreadGone = true;
    });
    // Global initialisation comes before the multi and share handles are created.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    // Only the request thread touches handles, so the share needs no locking callbacks.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    // The thread captures this, which is never destroyed, so detaching it leaves no dangling
    // pointer.
    std::thread([this] { run(); }).detach();
}

void HTTPRequestEngine::post(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
    }
    // Wakes curl_multi_poll so the command runs now rather than after the wait, which can last up
    // to 60 seconds when idle.
    curl_multi_wakeup(multi_);
}

void HTTPRequestEngine::start(std::shared_ptr<HTTPRequestTransfer> transfer) {
    // waiting_ is only touched inside commands, so only the request thread ever changes it.
    post([this, transfer = std::move(transfer)] { waiting_.push_back(transfer); });
}

void HTTPRequestEngine::cancel(std::shared_ptr<HTTPRequestTransfer> transfer) {
    post([this, transfer = std::move(transfer)] {
        // A transfer still waiting is taken out of the queue. A running one is failed by cancel(),
        // which marks it complete, and startWaiting later drops it from running_.
        auto it = std::find(waiting_.begin(), waiting_.end(), transfer);
        if (it != waiting_.end()) waiting_.erase(it);
        transfer->cancel();
    });
}

bool HTTPRequestEngine::startWaiting() {
    bool started = false;
    // Completed transfers are dropped first, so their slots are free for waiting ones.
    std::erase_if(running_, [](const auto& transfer) { return transfer->isComplete(); });
    while (static_cast<int>(running_.size()) < MaxConcurrentRequests && !waiting_.empty()) {
        std::shared_ptr<HTTPRequestTransfer> next = std::move(waiting_.front());
        waiting_.pop_front();
        // A transfer cancelled or failed while it waited is skipped.
        if (next->isComplete()) continue;
        // begin() reports its own failure through the transfer's result, so a transfer that fails
        // to begin is simply not kept.
        if (next->begin(multi_, share_)) {
            running_.push_back(std::move(next));
            started = true;
        }
    }
    return started;
}

void HTTPRequestEngine::run() {
    for (;;) {
        std::vector<std::function<void()>> commands;
        {
            std::lock_guard lock(mutex_);
            // Swapping lets the commands run without holding the lock, so other threads can post
            // meanwhile; those commands run in the next round.
            commands.swap(commands_);
        }
        for (auto& command : commands) command();
        startWaiting();

        int stillRunning = 0;
        curl_multi_perform(multi_, &stillRunning);
        std::vector<std::pair<CURL*, CURLcode>> done;
        int queued = 0;
        // Messages are collected first and handled afterwards, because handleDone may remove the
        // handle and add a new one through begin().
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) done.emplace_back(message->easy_handle, message->data.result);
        }
        for (auto [easy, code] : done) {
            HTTPRequestTransfer* transfer = nullptr;
            // begin() stored the transfer pointer as the handle's private data.
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
            if (transfer != nullptr) transfer->handleDone(code);
        }
        auto now = HTTPRequestTransfer::Clock::now();
        for (const auto& transfer : running_) transfer->checkTimeout(now);

        if (startWaiting() || !done.empty()) continue;  // let new sends start at once

        // With nothing running, the thread sleeps up to a minute unless a post wakes it.
        int waitMs = IdleWaitMs;
        if (!running_.empty()) {
            long curlTimeout = -1;
            curl_multi_timeout(multi_, &curlTimeout);
            waitMs = TimeoutCheckIntervalMs;
            // For example, libcurl asking for 30 ms gives a 30 ms wait, while 500 ms is cut to 100
            // ms so idle time-outs are checked ten times a second.
            if (curlTimeout >= 0 && curlTimeout < waitMs) waitMs = static_cast<int>(curlTimeout);
        }
        curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    }
}
