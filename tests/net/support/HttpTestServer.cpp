#include "support/HttpTestServer.h"

#include <chrono>

std::string HttpTestServer::Recorded::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

HttpTestServer::HttpTestServer() {
    // Idle keep-alive connections are waited for on shutdown; keep that short.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Requests are recorded in the order they arrive, before any handler answers: a redirect's
    // target can be answered on another connection before the redirecting request is logged.
    // The body is filled in once the request has been answered.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex_);
        pending_[&request] = requests_.size();
        requests_.push_back({request.method, request.path, request.headers, std::string(), request.remote_port});
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(&request);
        if (it == pending_.end()) return;
        requests_[it->second].body = request.body;
        pending_.erase(it);
    });
}

HttpTestServer::~HttpTestServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void HttpTestServer::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

QUrl HttpTestServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
}

std::vector<HttpTestServer::Recorded> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}
