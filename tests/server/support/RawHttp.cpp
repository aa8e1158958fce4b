#include "support/RawHttp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The local address gets port 0 from zero-initialisation, so bind picks a free port. The 30 s send
// and receive timeouts bound how long a silent peer can stall a test. On any bind or connect
// failure the socket is closed and -1 returned.
int rawConnect(const std::string& from, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool rawSend(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error return instead of raising
        // SIGPIPE, which would end the whole test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string rawReadToEnd(int fd) {
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

long procStatus(pid_t pid, const std::string& field) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    while (std::fgets(line, sizeof line, f)) {
        // The ':' must follow the name directly, so asking for "Vm" cannot match the "VmRSS:"
        // line. atol skips the blanks after the colon and stops at a trailing " kB", so "VmRSS:
        // 1234 kB" gives 1234.
        if (std::strncmp(line, field.c_str(), field.size()) == 0 && line[field.size()] == ':') {
            value = std::atol(line + field.size() + 1);
            break;
        }
    }
    std::fclose(f);
    return value;
}

RawReply rawRequest(const std::string& from, int port, const std::string& request) {
    RawReply reply;
    const int fd = rawConnect(from, port);
    if (fd < 0) return reply;
    rawSend(fd, request);
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Enough once the head and a body of the stated length are in.
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        const std::string head = text.substr(0, end);
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // 17 is the length of "\r\ncontent-length:", so the number is read from just after the
        // colon. Reading stops once text holds the head, the 4-byte blank line and that many body
        // bytes. With no Content-Length it goes on until close or timeout.
        const size_t cl = lower.find("\r\ncontent-length:");
        if (cl != std::string::npos && text.size() >= end + 4 + std::strtoull(head.c_str() + cl + 17, nullptr, 10)) break;
    }
    ::close(fd);
    if (text.rfind("HTTP/1.", 0) != 0 || text.size() < 12) return reply;
    // For "HTTP/1.1 200 OK" the code starts at offset 9. The size check above guarantees three
    // characters there.
    reply.status = std::atoi(text.c_str() + 9);
    const size_t end = text.find("\r\n\r\n");
    reply.headers = text.substr(0, end);
    if (end != std::string::npos) reply.body = text.substr(end + 4);
    return reply;
}
