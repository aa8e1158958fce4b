#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The parcelo-service program itself in a child process on a free loopback port, for attacks
// that need the real process: a file size limit standing in for a full disk, the process's own
// memory and threads.
class ServiceProcess {
public:
    // `fileSizeLimit` > 0 sets RLIMIT_FSIZE in the child (writes past it fail with EFBIG).
    explicit ServiceProcess(std::vector<std::string> extraArgs = {}, long long fileSizeLimit = 0);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& dataDir() const { return dataDir_; }
    static std::string binary();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dataDir_;
};

// One HTTP/1.1 exchange over a fresh socket bound to `from` (any 127.x.x.x address reaches the
// loopback service, which is how a test plays several remote addresses).
struct RawReply {
    int status = 0;  // 0: no reply
    std::string headers;
    std::string body;
};
RawReply rawRequest(const std::string& from, int port, const std::string& request);

// A bare connection from `from` for attacks that need the socket itself; -1 when it failed.
int rawConnect(const std::string& from, int port);
// Sends what it can; false once the peer stopped taking bytes.
bool rawSend(int fd, const std::string& bytes);
// Reads until the peer closes (or 30 s pass without a byte); answers what arrived.
std::string rawReadToEnd(int fd);
// A number from /proc/<pid>/status, such as "Threads" or "VmRSS" (kB); -1 when absent.
long procStatus(pid_t pid, const std::string& field);
