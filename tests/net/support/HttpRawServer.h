#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A TCP server on a free loopback port whose every connection is handled by a scripted function on
// its own thread, for servers that misbehave (stall, drop the connection, answer by hand). The
// handler gets the connected socket and the connection's index (0 for the first); the socket is
// closed when the handler returns. Destruction wakes handlers blocked in waitForStop().
class HttpRawServer {
public:
    using Handler = std::function<void(int fd, int connection)>;

    explicit HttpRawServer(Handler handler);
    ~HttpRawServer();

    int port() const { return port_; }
    QUrl url(const QString& path, const QString& scheme = QStringLiteral("http")) const;
    int connectionCount() const { return connections_.load(); }
    // Raw requests as received by readRequest(), in order.
    std::vector<QByteArray> requests() const;

    // Reads one request head (and a body of "Content-Length" bytes); records and answers it.
    QByteArray readRequest(int fd);
    static bool sendAll(int fd, const QByteArray& data);
    // Blocks until the server is being destroyed or `timeoutMs` passed.
    void waitForStop(int timeoutMs = 60000);

private:
    void acceptLoop();

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<std::thread> workers_;
    std::vector<QByteArray> requests_;
};

// Answers the value of header `name` in a raw request head (case-insensitive), or empty.
QByteArray rawHeader(const QByteArray& request, const QByteArray& name);
