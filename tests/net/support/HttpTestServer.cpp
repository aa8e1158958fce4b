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
    // The logger sees each request once it has been answered, body included.
    server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
        std::lock_guard lock(mutex_);
        requests_.push_back({request.method, request.path, request.headers, request.body, request.remote_port});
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
