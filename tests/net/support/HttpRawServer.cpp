#include "support/HttpRawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

HttpRawServer::HttpRawServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname below reads back which one, so
    // parallel tests do not collide.
    address.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, once port_ and listenFd_ are set, because acceptLoop and url() read them.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpRawServer::~HttpRawServer() {
    {
        // stopping_ is set under mutex_ so that a waitForStop() that has just checked its
        // predicate cannot miss the notify_all below.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    // The accept thread is joined before workers_ is swapped out, so no worker can be appended
    // after the swap.
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock and joining outside it lets workers still inside readRequest
        // take mutex_ without deadlocking.
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

void HttpRawServer::acceptLoop() {
    while (!stopping_) {
        pollfd entry{listenFd_, POLLIN, 0};
        // The 50 ms timeout bounds how long the loop takes to notice stopping_.
        if (::poll(&entry, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // fetch_add returns the old count, so the first connection gets index 0.
        int index = connections_.fetch_add(1);
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd, index] {
            handler_(fd, index);
            ::close(fd);
        });
    }
}

QUrl HttpRawServer::url(const QString& path, const QString& scheme) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port_).arg(path));
}

std::vector<QByteArray> HttpRawServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

QByteArray HttpRawServer::readRequest(int fd) {
    QByteArray data;
    char buffer[16384];
    qsizetype headEnd = -1;
    qsizetype needed = -1;
    while (true) {
        if (headEnd < 0) {
            headEnd = data.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                // The head passed on keeps the last header's CRLF (headEnd + 2) but not the blank
                // line.
                QByteArray length = rawHeader(data.left(headEnd + 2), "Content-Length");
                // Total bytes to wait for. For example, headEnd 40 and Content-Length 5 need 40 +
                // 4 + 5 = 49. Without that header, only the head and its blank line are awaited.
                needed = headEnd + 4 + (length.isEmpty() ? 0 : length.toLongLong());
            }
        }
        if (needed >= 0 && data.size() >= needed) break;
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, 100);
        // Checked after every 100 ms poll, so a stalled client cannot hold up destruction much
        // longer than that.
        if (stopping_) break;
        if (ready <= 0) continue;
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // A closed or failed connection ends the read, and whatever arrived is still recorded.
        if (got <= 0) break;
        data.append(buffer, got);
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(data);
    return data;
}

bool HttpRawServer::sendAll(int fd, const QByteArray& data) {
    qsizetype offset = 0;
    while (offset < data.size()) {
        // MSG_NOSIGNAL makes a send to a peer that has closed return an error instead of raising
        // SIGPIPE. A partial send only advances offset.
        ssize_t sent = ::send(fd, data.constData() + offset, static_cast<size_t>(data.size() - offset), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        offset += sent;
    }
    return true;
}

void HttpRawServer::waitForStop(int timeoutMs) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once if destruction has already begun, and it guards against
    // spurious wakeups.
    stopped_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return stopping_.load(); });
}

QByteArray rawHeader(const QByteArray& request, const QByteArray& name) {
    for (const QByteArray& line : request.split('\n')) {
        qsizetype colon = line.indexOf(':');
        // Skips lines without a colon or with an empty name. A line's trailing CR goes away with
        // trimmed().
        if (colon <= 0) continue;
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) return line.mid(colon + 1).trimmed();
    }
    return {};
}
