// A loopback HTTP sink for bench/transfer-vs-curl.sh: reads each request body (Content-Length),
// throws it away and answers 200 "ok". Prints its port, then serves until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace {
// The loop continues after partial sends. MSG_NOSIGNAL makes a write to a closed peer return an
// error instead of raising SIGPIPE, and both an error and a return of 0 give false.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// The name is matched without regard to case and must be followed directly by a colon. Leading
// spaces are dropped from the value. The first matching line wins, and a missing header gives an
// empty string.
std::string headerValue(const std::string& head, const char* name) {
    size_t lineStart = 0;
    size_t nameLength = std::strlen(name);
    while (lineStart < head.size()) {
        size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) lineEnd = head.size();
        std::string line = head.substr(lineStart, lineEnd - lineStart);
        if (line.size() > nameLength && strncasecmp(line.c_str(), name, nameLength) == 0 && line[nameLength] == ':') {
            size_t value = line.find_first_not_of(' ', nameLength + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        lineStart = lineEnd + 2;
    }
    return {};
}

void serve(int fd) {
    // A 1 MiB buffer is reused on each connection for every receive. pending holds bytes read past
    // the end of a head, which may be body bytes or the next request.
    std::vector<char> buffer(1 << 20);
    std::string pending;
    for (;;) {
        size_t headEnd;
        // Reading continues until a blank line ends the head. A single recv may also deliver part
        // of the body or of the next request.
        while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
            ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) return;
            pending.append(buffer.data(), static_cast<size_t>(got));
        }
        // The head keeps its last CRLF so headerValue sees every line end. The blank line is then
        // erased, so pending begins at the body.
        std::string head = pending.substr(0, headEnd + 2);
        pending.erase(0, headEnd + 4);
        // Clients that send Expect: 100-continue wait for this answer before they send the body.
        if (strcasecmp(headerValue(head, "Expect").c_str(), "100-continue") == 0) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!sendAll(fd, kContinue, sizeof kContinue - 1)) return;
        }
        // A missing or non-numeric Content-Length gives 0, and the request is then treated as
        // having no body.
        long long left = std::atoll(headerValue(head, "Content-Length").c_str());
        // Body bytes already held in pending are used up first. With Content-Length 5000 and 1200
        // bytes in pending, for example, 1200 are erased and 3800 more are read.
        long long already = std::min<long long>(left, static_cast<long long>(pending.size()));
        pending.erase(0, static_cast<size_t>(already));
        left -= already;
        while (left > 0) {
            // Each read is capped at the bytes still owed, so bytes of a following request on the
            // same connection are left in the socket for the next head.
            ssize_t got = ::recv(fd, buffer.data(), static_cast<size_t>(std::min<long long>(left, buffer.size())), 0);
            if (got <= 0) return;
            left -= got;
        }
        static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
        // Once the reply is sent, the loop waits for the next request on the same connection.
        if (!sendAll(fd, kReply, sizeof kReply - 1)) return;
    }
}
}  // namespace

int main() {
    // The socket is bound to loopback with port 0, because the zeroed address leaves the port at
    // 0. The kernel chooses the port, and getsockname reads it back.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        std::perror("bind/listen");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is flushed straight away, so a script reading stdout through a pipe gets it before
    // the server starts serving.
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        // Each connection gets its own detached thread, which closes its descriptor when serve
        // returns.
        std::thread([fd] {
            serve(fd);
            ::close(fd);
        }).detach();
    }
}
