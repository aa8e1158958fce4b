#pragma once

#include <httplib.h>

#include <QString>
#include <QUrl>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An HTTP server on a free loopback port in the test process, for HTTP client tests. Register
// handlers on server() first, then start(). Every request is recorded in the order it arrived.
class HttpTestServer {
public:
    struct Recorded {
        std::string method;
        std::string path;
        httplib::Headers headers;
        std::string body;
        int remotePort = 0;
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    };

    HttpTestServer();
    ~HttpTestServer();

    httplib::Server& server() { return server_; }
    void start();
    int port() const { return port_; }
    QUrl url(const QString& path) const;
    std::vector<Recorded> requests() const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Recorded> requests_;
    std::map<const httplib::Request*, size_t> pending_;  // recorded, not yet answered
};
