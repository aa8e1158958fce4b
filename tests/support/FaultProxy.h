#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP proxy on a free loopback port that passes HTTP/1.1 exchanges to an upstream server and
// breaks some of them the way real networks and proxies do. It belongs to the tests: the service
// itself never injects faults.
//
// Every client connection carries one exchange (the proxy asks both sides for "Connection:
// close"). What happens to the n-th connection is decided by a generator seeded with (seed, n), so
// a run with the same seed and the same order of connections breaks the same exchanges at the same
// bytes. The faults:
//   drop         the connection is closed after the request head, before anything is answered
//   errorPage    the proxy answers "500" with an HTML page of its own, without asking upstream
//   cutHeaders   the answer is cut off inside its header block
//   cutBody      the answer is cut off inside its body
//   stall        nothing is answered; the connection is held until the client gives up
//   resetUpload  a request with a body is reset (RST) part-way through its body
// Faults that come after the request reached upstream leave the exchange done on the service side
// and lost on ours, which is exactly what a client must survive.
class FaultProxy {
public:
    enum Fault { None, Drop, ErrorPage, CutHeaders, CutBody, Stall, ResetUpload, FaultCount };

    // Chances in percent of each fault for one connection (their sum at most 100).
    struct Mix {
        int drop = 0;
        int errorPage = 0;
        int cutHeaders = 0;
        int cutBody = 0;
        int stall = 0;
        int resetUpload = 0;
        // At most this many stalls in all (each costs the client a whole time-out); -1: no bound.
        int stallBudget = -1;
        // Stalls only for request paths that start with this (empty: any path).
        std::string stallOnlyUnder;
    };

    FaultProxy(uint64_t seed, Mix mix);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // The upstream may start after the proxy (it hands out the proxy's address).
    void setUpstream(const std::string& host, int port);
    // Passes everything through unharmed while off.
    void setFaultsEnabled(bool enabled) { enabled_ = enabled; }
    // Answers trickle to the client at about this many bytes a second (0: as fast as they come),
    // so that a test can act in the middle of a download. Read for every slice, so a change
    // reaches exchanges that are under way.
    void setAnswerBytesPerSecond(long long rate) { answerRate_ = rate; }
    // The head of every request that reached the proxy so far, in the order they came.
    std::vector<std::string> requestHeads() const;

    int port() const { return port_; }
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    // How often each fault was injected so far, by name ("drop", "errorPage", ...).
    std::map<std::string, int> injected() const;
    int connections() const { return connections_.load(); }
    static const char* faultName(Fault fault);

private:
    void acceptLoop();
    void serve(int client, uint64_t index);
    Fault choose(uint64_t random, bool hasBody, const std::string& path);

    uint64_t seed_;
    Mix mix_;
    std::string upstreamHost_;
    int upstreamPort_ = 0;
    std::atomic<bool> enabled_{true};
    std::atomic<long long> answerRate_{0};
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> openSockets_;
    std::vector<std::string> requestHeads_;
    int counts_[FaultCount] = {};
    int stalls_ = 0;
};
