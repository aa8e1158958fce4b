/*
 * A loopback HTTP host for tests. Each "/lookup" request is served on the host's own thread, bumps
 * a counter, keeps its "id" parameter and gets the body most recently set. The mutex guards that
 * state between the server thread and the test, and the destructor stops the server and then
 * joins.
 */
#pragma once

#include <QString>

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>

// Answers "/lookup" with whatever body the test sets, and counts the requests.
class LookupHost {
public:
    LookupHost() {
        server_.Get("/lookup", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++requests_;
            lastId_ = req.get_param_value("id");
            res.set_content(body_, "application/json");
        });
        // Binding before the thread starts makes port_ known as soon as construction returns, so
        // base() can be used at once.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LookupHost() {
        server_.stop();
        thread_.join();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    void setBody(const std::string& body) {
        std::lock_guard lock(mutex_);
        body_ = body;
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string lastId() {
        std::lock_guard lock(mutex_);
        return lastId_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::string body_;
    std::string lastId_;
    int requests_ = 0;
};
