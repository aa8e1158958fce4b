#pragma once

#include "HttpRouter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The transport: an event-driven HTTP/1.1 server on Boost.Beast and Asio, in the clear or over
// TLS (OpenSSL). A couple of threads
// carry every connection (a quiet push stream costs a socket and a small record, no thread, no
// buffer and no timer: one wheel per thread visits them for keep-alives); the route
// handlers, which may block on the store or on a thumbnail, run on a small pool of their own.
// Every request head must arrive whole within a deadline, every body is bounded by its route
// before it is read (chunked ones included; compressed ones are refused), and one remote address
// holds a bounded number of connections.
class HttpServer {
public:
    struct Limits {
        int ioThreads = 2;
        int workerThreads = 4;
        int headDeadlineSeconds = 10;
        int bodyIdleSeconds = 30;
        int maxConnectionsPerAddress = 64;  // 0: no cap
        // Addresses of our own reverse proxies (as normalAddress writes them). A request from one
        // counts for the client its X-Forwarded-For names, and a proxy's connections are not
        // capped per address; from anyone else the header is ignored.
        std::vector<std::string> trustedProxies;
        // A service API call carries its text in the query: 10,000 characters of Chinese are some
        // 90 KB once percent-encoded.
        size_t maxHeaderBytes = 128 * 1024;
    };

    HttpServer(HttpRouter& router, Limits limits);
    // An IPv4 or IPv6 address written the one way the server names a peer; nothing when `text` is
    // not an address.
    static std::optional<std::string> normalAddress(const std::string& text);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Speaks TLS (1.2 and 1.3) on every connection with the certificate chain and private key of
    // these PEM files. Before start(); false with a reason.
    bool useTls(const std::string& certFile, const std::string& keyFile, std::string* error);
    bool usesTls() const;
    // Binds and listens; port 0 picks a free one. False with a reason.
    bool listen(const std::string& host, int port, std::string* error);
    int port() const;
    // Starts serving on the server's own threads.
    void start();
    // Stops accepting, ends every connection and joins the threads.
    void stop();

    size_t connectionCount() const;
    // The longest the keep-alive wheel has held an I/O thread in one tick, since start.
    double longestKeepAliveTickMs() const;
    // The same tick's time on the thread's CPU: the work, without the time the machine ran others.
    double longestKeepAliveTickCpuMs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    int64_t longestKeepAliveTickMicros_ = 0;
    int64_t longestKeepAliveTickCpuMicros_ = 0;
};
