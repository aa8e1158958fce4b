#include "support/RawHttp.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string ServiceProcess::binary() {
    const char* dir = std::getenv("PARCELO_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/bin/parcelo-service";
}

ServiceProcess::ServiceProcess(std::vector<std::string> extraArgs, long long fileSizeLimit) {
    dataDir_ = TestSupport::makeTempDir("parcelo-service-process").toStdString();
    std::vector<std::string> args = {binary(), "--listen", "127.0.0.1:0", "--data", dataDir_};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (fileSizeLimit > 0) {
            // Past the limit a write fails with EFBIG instead of killing the process, as a full
            // disk fails it with ENOSPC.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // "parcelo-service: listening on http://127.0.0.1:PORT (data in …)"
    std::string text;
    char buffer[512];
    while (text.find('\n') == std::string::npos) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    // The rest of its output is not needed; a closed pipe must not stop it writing.
    ::close(out[0]);
    const size_t at = text.find("127.0.0.1:");
    if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + 10);
}

ServiceProcess::~ServiceProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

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
        const size_t cl = lower.find("\r\ncontent-length:");
        if (cl != std::string::npos && text.size() >= end + 4 + std::strtoull(head.c_str() + cl + 17, nullptr, 10)) break;
    }
    ::close(fd);
    if (text.rfind("HTTP/1.", 0) != 0 || text.size() < 12) return reply;
    reply.status = std::atoi(text.c_str() + 9);
    const size_t end = text.find("\r\n\r\n");
    reply.headers = text.substr(0, end);
    if (end != std::string::npos) reply.body = text.substr(end + 4);
    return reply;
}
