#pragma once

#include <sys/types.h>

#include <string>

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
