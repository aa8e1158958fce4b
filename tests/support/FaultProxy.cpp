/*
 * Runs the proxy: one accept thread hands each loopback connection to its own worker thread. The
 * worker reads the request head and draws a fault from a generator seeded by the seed and the
 * connection's index. It then answers by itself, holds the line, or forwards the exchange to the
 * upstream, cutting or throttling the answer on the way back. The mutex guards the upstream
 * address, the recorded heads, the fault counts, the stall count and the lists of workers and open
 * sockets; the stop flag and the answer rate are atomics read without it. Each socket a worker
 * opens is registered in the open list so the destructor can shut it down and wake that worker.
 */
#include "support/FaultProxy.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Upper bound on each poll, so that a loop blocked on a socket sees the stop flag within about
// this long.
constexpr int PollMs = 200;
// A request head that has not ended after more than this many bytes ends the connection without an
// answer.
constexpr size_t MaxHead = 64 * 1024;

// splitmix64: decorrelates the connection index from the seed, so that neighbouring connections
// get unrelated decisions.
uint64_t mixSeed(uint64_t seed, uint64_t index) {
    uint64_t z = seed + 0x9e3779b97f4a7c15ULL * (index + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Loops over partial sends until every byte is out; MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendAll(int fd, const std::string& data) { return sendAll(fd, data.data(), data.size()); }

// Waits for data; false once the proxy is stopping or the peer is gone for good.
bool waitReadable(int fd, const std::atomic<bool>& stopping) {
    for (;;) {
        if (stopping.load()) return false;
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, PollMs);
        if (ready > 0) return true;
        // A timeout or an interrupted poll goes round again to recheck the stop flag.
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Gives -1 when stopping or polling fails, 0 when the peer closed, else the byte count of one
// recv.
ssize_t receive(int fd, char* buffer, size_t size, const std::atomic<bool>& stopping) {
    if (!waitReadable(fd, stopping)) return -1;
    ssize_t got;
    do {
        got = ::recv(fd, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of a header in a head (case-insensitive name), or -1 for a number that is absent.
long long headerNumber(const std::string& head, const std::string& name) {
    // lower() keeps the length, so an offset found in the lowered copy is valid in the original.
    // The leading CRLF keeps the request line from matching, and keeps a name such as
    // X-Content-Length from matching Content-Length.
    const std::string text = lower(head);
    const std::string key = "\r\n" + lower(name) + ":";
    const size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::atoll(head.c_str() + at + key.size());
}

// Every "Connection" header replaced by "Connection: close".
std::string closingHead(const std::string& head) {
    std::string out;
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        if (line.empty()) break;
        // Any Connection line is dropped; the one close header appended below makes the upstream
        // end the connection after its answer, which is what ends the forwarding loop in serve.
        if (lower(line).rfind("connection:", 0) != 0) out += line + "\r\n";
        start = end + 2;
    }
    return out + "Connection: close\r\n\r\n";
}

int connectTo(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const char kErrorPage[] =
    "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>"
    "<body><h1>Internal Server Error</h1><p>The proxy could not complete your request.</p></body></html>";

}  // namespace

FaultProxy::FaultProxy(uint64_t seed, Mix mix) : seed_(seed), mix_(mix) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the kernel pick a free port, read back with getsockname;
    // if binding or listening fails, the descriptor is -1, the port stays 0 and no thread starts.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 128) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return;
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

FaultProxy::~FaultProxy() {
    stopping_ = true;
    // The accept thread is joined first, so no worker can be added after the list is taken below.
    if (acceptThread_.joinable()) acceptThread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Shutting a socket down makes its poll report readable and recv return 0, so a worker
        // blocked on that peer ends at once.
        for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    // Joined outside the lock, because each worker takes the mutex as it finishes.
    for (std::thread& worker : workers) worker.join();
}

void FaultProxy::setUpstream(const std::string& host, int port) {
    // Workers read the address under the mutex only after their request head has arrived, so
    // connections already open when this is called still reach the new address.
    std::lock_guard lock(mutex_);
    upstreamHost_ = host;
    upstreamPort_ = port;
}

const char* FaultProxy::faultName(Fault fault) {
    switch (fault) {
    case None: return "none";
    case Drop: return "drop";
    case ErrorPage: return "errorPage";
    case CutHeaders: return "cutHeaders";
    case CutBody: return "cutBody";
    case Stall: return "stall";
    case ResetUpload: return "resetUpload";
    case FaultCount: break;
    }
    // FaultCount and any out-of-range value give "?".
    return "?";
}

std::vector<std::string> FaultProxy::requestHeads() const {
    std::lock_guard lock(mutex_);
    return requestHeads_;
}

std::map<std::string, int> FaultProxy::injected() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, int> counts;
    // Starts at Drop, so None is never listed; faults never injected appear with 0.
    for (int f = Drop; f < FaultCount; ++f) counts[faultName(static_cast<Fault>(f))] = counts_[f];
    return counts;
}

void FaultProxy::acceptLoop() {
    while (!stopping_) {
        pollfd entry{listenFd_, POLLIN, 0};
        if (::poll(&entry, 1, PollMs) <= 0) continue;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The index follows accept order and alone seeds the worker's generator, so the same order
        // of connections gives the same decisions.
        const uint64_t index = static_cast<uint64_t>(connections_++);
        std::lock_guard lock(mutex_);
        openSockets_.push_back(client);
        // The worker deregisters and closes the client socket after serve returns, however it
        // returned, so an early return in serve drops the connection.
        workers_.emplace_back([this, client, index] {
            serve(client, index);
            std::lock_guard inner(mutex_);
            openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), client), openSockets_.end());
            ::close(client);
        });
    }
}

FaultProxy::Fault FaultProxy::choose(uint64_t random, bool hasBody, const std::string& path) {
    // Each chance is a band of the 0–99 roll, in enum order. With drop 10 and errorPage 5, roll 7
    // gives Drop, roll 12 becomes 2 after the first band and gives ErrorPage, and roll 40 passes
    // every band and gives None.
    int roll = static_cast<int>(random % 100);
    const int chances[] = {0, mix_.drop, mix_.errorPage, mix_.cutHeaders, mix_.cutBody, mix_.stall, mix_.resetUpload};
    for (int f = Drop; f < FaultCount; ++f) {
        if (roll < chances[f]) {
            // A roll that lands in a band whose fault does not apply gives None instead of trying
            // later bands; a Stall also needs the path under stallOnlyUnder and room in the
            // budget, which counts stalls over all connections.
            if (f == ResetUpload && !hasBody) return None;
            if (f == Stall) {
                if (path.rfind(mix_.stallOnlyUnder, 0) != 0) return None;
                std::lock_guard lock(mutex_);
                if (mix_.stallBudget >= 0 && stalls_ >= mix_.stallBudget) return None;
                ++stalls_;
            }
            return static_cast<Fault>(f);
        }
        roll -= chances[f];
    }
    return None;
}

void FaultProxy::serve(int client, uint64_t index) {
    // The first draw picks the fault; later draws pick the share of an upload or the cut point.
    std::mt19937_64 random(mixSeed(seed_, index));
    char buffer[64 * 1024];

    // The request head, and whatever of the body came with it.
    std::string received;
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        ssize_t got = receive(client, buffer, sizeof buffer, stopping_);
        // Ends without an answer on EOF, error, stop, or a head past MaxHead; the check runs
        // before the append, so up to one buffer more may be held.
        if (got <= 0 || received.size() > MaxHead) return;
        received.append(buffer, static_cast<size_t>(got));
        headEnd = received.find("\r\n\r\n");
    }
    std::string head = received.substr(0, headEnd + 4);
    // Body bytes that arrived in the same reads as the head; they count toward Content-Length
    // below.
    std::string bodyStart = received.substr(headEnd + 4);
    {
        std::lock_guard lock(mutex_);
        requestHeads_.push_back(head);
    }
    // An absent or negative Content-Length counts as no body.
    const long long bodyLength = std::max(0LL, headerNumber(head, "Content-Length"));

    const uint64_t roll = random();
    // "GET /path HTTP/1.1"
    const size_t pathStart = head.find(' ') + 1;
    // From "POST /a/b HTTP/1.1" this yields "/a/b", the text between the first two spaces.
    const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
    const Fault fault = enabled_ ? choose(roll, bodyLength > 0, path) : None;
    if (fault != None) {
        std::lock_guard lock(mutex_);
        ++counts_[fault];
    }

    // Reads the body beyond bodyStart, keeping it when into is given; false if the client ends or
    // the proxy stops first.
    auto readRestOfBody = [&](std::string* into) {
        long long left = bodyLength - static_cast<long long>(bodyStart.size());
        while (left > 0) {
            ssize_t got = receive(client, buffer, static_cast<size_t>(std::min<long long>(left, sizeof buffer)), stopping_);
            if (got <= 0) return false;
            if (into) into->append(buffer, static_cast<size_t>(got));
            left -= got;
        }
        return true;
    };

    switch (fault) {
    case Drop:
        // The client is closed right after its head, before any body is read or anything is
        // answered.
        return;
    case ErrorPage: {
        // The rest of the upload is taken and discarded before the 500 is sent; the upstream is
        // never contacted.
        readRestOfBody(nullptr);
        const std::string page = kErrorPage;
        sendAll(client, "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        return;
    }
    case Stall:
        // Held until the client gives up (it closes: recv answers 0) or the proxy stops.
        while (receive(client, buffer, sizeof buffer, stopping_) > 0) {
        }
        return;
    default:
        break;
    }

    std::string upstreamHost;
    int upstreamPort;
    {
        std::lock_guard lock(mutex_);
        upstreamHost = upstreamHost_;
        upstreamPort = upstreamPort_;
    }
    int upstream = connectTo(upstreamHost, upstreamPort);
    // An unreachable upstream closes the client without an answer.
    if (upstream < 0) return;
    {
        std::lock_guard lock(mutex_);
        openSockets_.push_back(upstream);
    }
    // Every path from here closes the upstream through this, which also removes it from the open
    // list.
    auto closeUpstream = [&] {
        std::lock_guard lock(mutex_);
        openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), upstream), openSockets_.end());
        ::close(upstream);
    };

    if (!sendAll(upstream, closingHead(head)) || !sendAll(upstream, bodyStart)) return closeUpstream();
    if (fault == ResetUpload) {
        // Part of the body reaches the service, then the connection is torn down under the client.
        const long long keep = static_cast<long long>(random() % static_cast<uint64_t>(bodyLength));
        long long forwarded = static_cast<long long>(bodyStart.size());
        while (forwarded < keep) {
            ssize_t got = receive(client, buffer, static_cast<size_t>(std::min<long long>(keep - forwarded, sizeof buffer)), stopping_);
            if (got <= 0) break;
            sendAll(upstream, buffer, static_cast<size_t>(got));
            forwarded += got;
        }
        // The worker's close of the client socket then sends a reset instead of an orderly end.
        linger hard{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        // The upstream is closed in order, so the service sees a request that ends short of its
        // Content-Length.
        return closeUpstream();
    }
    {
        // The rest of the body streams through as it comes.
        long long left = bodyLength - static_cast<long long>(bodyStart.size());
        while (left > 0) {
            ssize_t got = receive(client, buffer, static_cast<size_t>(std::min<long long>(left, sizeof buffer)), stopping_);
            // A client that ends early or an upstream that refuses bytes ends both connections
            // without an answer.
            if (got <= 0 || !sendAll(upstream, buffer, static_cast<size_t>(got))) return closeUpstream();
            left -= got;
        }
    }

    // The answer: its head is gathered first, so that a cut point can be chosen inside it or
    // inside the body it announces.
    std::string answer;
    size_t answerHeadEnd = std::string::npos;
    while (answerHeadEnd == std::string::npos) {
        ssize_t got = receive(upstream, buffer, sizeof buffer, stopping_);
        // An upstream that closes before a whole answer head has what came so far passed on uncut,
        // and the exchange ends.
        if (got <= 0) {
            sendAll(client, answer);
            return closeUpstream();
        }
        answer.append(buffer, static_cast<size_t>(got));
        answerHeadEnd = answer.find("\r\n\r\n");
    }
    const size_t answerHeadSize = answerHeadEnd + 4;
    const long long answerLength = headerNumber(answer.substr(0, answerHeadSize), "Content-Length");
    long long cut = -1;  // bytes of the answer the client gets; -1: all
    if (fault == CutHeaders || (fault == CutBody && answerLength == 0)) {
        // The cut lies in 1..answerHeadSize-2, so the blank line ending the head never arrives
        // whole: a 100-byte head gives the client 1 to 98 bytes. CutBody on an answer that
        // announces no body is cut here too.
        cut = 1 + static_cast<long long>(random() % (answerHeadSize - 2));  // ends before the blank line
    } else if (fault == CutBody) {
        const long long span = answerLength > 0 ? answerLength : 64 * 1024;
        // The client gets the whole head and fewer body bytes than announced: a 100-byte head with
        // Content-Length 50 gives a cut of 100 to 149; without Content-Length the cut falls in the
        // first 64 KiB of the body.
        cut = static_cast<long long>(answerHeadSize) + static_cast<long long>(random() % static_cast<uint64_t>(span));
    }

    long long sent = 0;
    // Sends at most what remains before the cut and counts it; false once the cut is reached or a
    // send fails, which stops all further forwarding.
    auto forward = [&](const char* data, size_t size) {
        size_t allowed = size;
        if (cut >= 0) allowed = static_cast<size_t>(std::clamp<long long>(cut - sent, 0, static_cast<long long>(size)));
        bool ok = sendAll(client, data, allowed);
        sent += static_cast<long long>(allowed);
        return ok && (cut < 0 || sent < cut);
    };
    // A slice of the throttled rate every tick.
    constexpr int TickMs = 50;
    auto sliceSize = [&] {
        const long long rate = answerRate_.load();
        if (rate <= 0) return sizeof buffer;
        // Each 50 ms tick carries rate/20 bytes, at least 1 and at most a buffer: 1000 B/s gives
        // 50-byte slices, 10 B/s gives 1-byte slices.
        return static_cast<size_t>(std::clamp<long long>(rate * TickMs / 1000, 1, static_cast<long long>(sizeof buffer)));
    };
    auto pace = [&] {
        if (answerRate_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(TickMs));
    };
    // The first slice holds at least the whole answer head, never more than has been received, so
    // a throttled client still gets the head at once.
    const size_t firstSlice = std::min(answer.size(), std::max(answerHeadSize, sliceSize()));
    bool open = forward(answer.data(), firstSlice);
    // The rest of what came with the head goes at the same pace.
    for (size_t at = firstSlice; open && at < answer.size();) {
        pace();
        const size_t take = std::min(answer.size() - at, sliceSize());
        open = forward(answer.data() + at, take);
        at += take;
    }
    if (open) {
        for (;;) {
            pace();
            // Reading no more than one slice per tick makes the throttle also limit how fast the
            // upstream is drained; the loop ends when the upstream closes, the proxy stops or
            // forward says stop.
            ssize_t got = receive(upstream, buffer, sliceSize(), stopping_);
            if (got <= 0 || !forward(buffer, static_cast<size_t>(got))) break;
        }
    }
    // The client socket is left to the worker, which closes it after serve returns.
    closeUpstream();
}
