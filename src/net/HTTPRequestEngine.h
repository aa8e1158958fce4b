#pragma once

#include <curl/curl.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class HTTPRequestTransfer;

// The request thread of the HTTP request client: one thread, created on first use and kept for the
// life of the process, does the network input and output of every request through one libcurl
// multi handle (so connections are shared and reused) and one cookie store. At most
// MaxConcurrentRequests transfers run at once; the others wait in the order they were started.
// While nothing runs, the thread blocks.
class HTTPRequestEngine {
public:
    static constexpr int MaxConcurrentRequests = 4;

    static HTTPRequestEngine& shared();

    // Any thread.
    void start(std::shared_ptr<HTTPRequestTransfer> transfer);
    void cancel(std::shared_ptr<HTTPRequestTransfer> transfer);

    // Queues `call` on the main thread, unless the application object is being torn down: a
    // transfer still running when the program quits must not post to a dying event loop.
    static void postToMainThread(std::function<void()> call);

private:
    HTTPRequestEngine();
    void post(std::function<void()> command);
    void run();
    bool startWaiting();  // true when a waiting transfer was sent

    CURLM* multi_ = nullptr;
    CURLSH* share_ = nullptr;
    std::mutex mutex_;
    std::vector<std::function<void()>> commands_;
    // request thread only
    std::deque<std::shared_ptr<HTTPRequestTransfer>> waiting_;
    std::vector<std::shared_ptr<HTTPRequestTransfer>> running_;
};
