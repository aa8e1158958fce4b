// A crowd of phones against a running parcelo-service: each registers (Main.regDevice, a push
// token, Main.updatePushtoken) and then holds one push stream, and the crowd holds them all until
// it is stopped, reconnecting every stream the service drops on the same schedule as PushService:
// 1 s after the drop, then 2, 4, … up to 30 s between attempts, back to 1 s once a stream is
// greeted. Prints key=value lines:
//   registrations_per_second   phones registered per second (all three calls), over `--workers` connections
//   held_seconds               from the first stream opened to all of them greeted
//   reheld_seconds             after the service dropped them: from the first drop to all greeted again
// With --timeline, after the drop a line every 250 ms until all are greeted again:
//   timeline_s=T held=N waiting=N connecting=N refused=N first_tries=N later_tries=N
// (held: greeted streams; waiting: dropped streams before their retry; connecting: asked, no
// answer yet; refused: attempts answered by something other than a stream, so far; first_tries
// and later_tries: attempts made so far after the drop).
//
//   push_crowd --port P [--phones 10000] [--workers 16] [--addresses 16] [--timeline]
#include "platform/PushService.h"
#include "protocol/ParameterSet.h"
#include "protocol/RequestGenerator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

int port = 0;
int addresses = 16;

int connectFrom(int index) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000001u + static_cast<uint32_t>(index % addresses));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(0x7F000001u);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One request on a keep-alive connection; answers the body (Content-Length replies only).
std::string roundTrip(int fd, const std::string& request) {
    if (!sendAll(fd, request)) return {};
    std::string text;
    char buffer[8192];
    for (;;) {
        const size_t end = text.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t cl = text.find("content-length: ");
            const size_t cl2 = text.find("Content-Length: ");
            const size_t at = cl != std::string::npos && cl < end ? cl : cl2;
            if (at != std::string::npos && at < end) {
                const size_t length = std::strtoul(text.c_str() + at + 16, nullptr, 10);
                if (text.size() >= end + 4 + length) return text.substr(end + 4, length);
            }
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        text.append(buffer, static_cast<size_t>(n));
    }
}

ParameterSet common(const QString& devid, const char* method) {
    return RequestGenerator::genPhoneParams(devid, QString::fromLatin1(method), std::time(nullptr));
}

std::string signedGet(const ParameterSet& p) {
    return "GET " + RequestGenerator::genSignedUrl(QStringLiteral("/intf.php"), p).toStdString() +
           " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Registers phones [first, last) on one connection; answers their push tokens.
std::vector<std::string> registerPhones(int first, int last) {
    std::vector<std::string> tokens;
    const int fd = connectFrom(first);
    if (fd < 0) return tokens;
    for (int i = first; i < last; ++i) {
        const QString devid = QStringLiteral("%1").arg(0xC0DE0000 + i, 32, 16, QLatin1Char('0')).toUpper();
        const auto reg = RequestGenerator::decodeReply(QByteArray::fromStdString(roundTrip(fd, signedGet(common(devid, "Main.regDevice")))));
        const std::string toid = reg.data()["toid"].toText().toStdString();
        const std::string body = roundTrip(fd, "POST /push/register HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        const size_t at = body.find("\"token\":\"");
        if (toid.empty() || at == std::string::npos) break;
        const std::string token = body.substr(at + 9, 64);
        ParameterSet bind = common(devid, "Main.updatePushtoken");
        bind[QStringLiteral("toid")] = QString::fromStdString(toid);
        bind[QStringLiteral("token")] = QString::fromStdString(token);
        if (RequestGenerator::decodeReply(QByteArray::fromStdString(roundTrip(fd, signedGet(bind)))).code != 0) break;
        tokens.push_back(token);
    }
    ::close(fd);
    return tokens;
}

struct Stream {
    int fd = -1;
    bool greeted = false;
    std::string seen;
    // When closed: when to try again, and the delay after that.
    Clock::time_point retryAt;
    int retryMs = PushService::kFirstRetryMs;
};

}  // namespace

int main(int argc, char** argv) {
    int phones = 10000, workers = 16;
    bool timeline = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--timeline") timeline = true;
        if (i + 1 == argc) break;
        if (a == "--port") port = std::atoi(argv[i + 1]);
        if (a == "--phones") phones = std::atoi(argv[i + 1]);
        if (a == "--workers") workers = std::atoi(argv[i + 1]);
        if (a == "--addresses") addresses = std::atoi(argv[i + 1]);
        if (a != "--timeline") ++i;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);

    // Registration, `workers` phones at a time.
    std::vector<std::vector<std::string>> parts(static_cast<size_t>(workers));
    const auto regStart = Clock::now();
    {
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] { parts[w] = registerPhones(phones * w / workers, phones * (w + 1) / workers); });
        for (auto& t : threads) t.join();
    }
    const double regSeconds = std::chrono::duration<double>(Clock::now() - regStart).count();
    std::vector<std::string> tokens;
    for (auto& p : parts) tokens.insert(tokens.end(), p.begin(), p.end());
    std::printf("phones_registered=%zu\nregistrations_per_second=%.0f\n", tokens.size(), tokens.size() / regSeconds);

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Stream> streams(tokens.size());
    size_t greeted = 0;
    bool dropped = false;
    Clock::time_point dropStart;
    size_t refused = 0, firstTries = 0, laterTries = 0, connecting = 0;
    // A failed attempt waits as PushService does: the delay doubles up to its ceiling.
    const auto scheduleRetry = [&](Stream& s) {
        s.retryAt = Clock::now() + std::chrono::milliseconds(s.retryMs);
        s.retryMs = std::min(s.retryMs * 2, PushService::kMaxRetryMs);
    };
    const auto open = [&](size_t i) {
        Stream& s = streams[i];
        if (dropped) ++(s.retryMs == PushService::kFirstRetryMs * 2 ? firstTries : laterTries);
        s.fd = connectFrom(static_cast<int>(i));
        s.greeted = false;
        s.seen.clear();
        if (s.fd < 0 || !sendAll(s.fd, "GET /push/listen?token=" + tokens[i] + " HTTP/1.1\r\nHost: x\r\n\r\n")) {
            if (s.fd >= 0) ::close(s.fd);
            s.fd = -1;
            ++refused;
            scheduleRetry(s);
            return;
        }
        ++connecting;
        ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, s.fd, &ev);
    };
    const auto heldStart = Clock::now();
    for (size_t i = 0; i < streams.size(); ++i) open(i);

    std::vector<epoll_event> events(1024);
    char buffer[4096];
    Clock::time_point nextLine;
    for (;;) {
        // Streams whose connection failed or was dropped are tried again when their delay is up.
        const auto now = Clock::now();
        for (size_t i = 0; i < streams.size(); ++i)
            if (streams[i].fd < 0 && streams[i].retryAt <= now) open(i);
        if (timeline && dropped && greeted < streams.size() && now >= nextLine) {
            size_t waiting = 0;
            for (const auto& s : streams) waiting += s.fd < 0;
            std::fprintf(stdout,
                         "timeline_s=%.2f held=%zu waiting=%zu connecting=%zu refused=%zu first_tries=%zu "
                         "later_tries=%zu\n",
                         std::chrono::duration<double>(now - dropStart).count(), greeted, waiting, connecting,
                         refused, firstTries, laterTries);
            nextLine = now + std::chrono::milliseconds(250);
        }
        const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
        for (int k = 0; k < n; ++k) {
            const size_t i = events[k].data.u64;
            Stream& s = streams[i];
            const ssize_t got = ::recv(s.fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                if (!s.greeted) {
                    s.seen.append(buffer, static_cast<size_t>(got));
                    // An answer other than a stream ends the attempt as it ends PushService's
                    // request, whether or not the proxy keeps the connection open afterwards.
                    const bool refusedNow = s.seen.size() >= 12 && s.seen.compare(0, 12, "HTTP/1.1 200") != 0;
                    if (refusedNow) {
                        --connecting;
                        ++refused;
                        ::epoll_ctl(epoll, EPOLL_CTL_DEL, s.fd, nullptr);
                        ::close(s.fd);
                        s.fd = -1;
                        scheduleRetry(s);
                        continue;
                    }
                    if (s.seen.find(": connected") != std::string::npos) {
                        s.greeted = true;
                        s.seen.clear();
                        s.retryMs = PushService::kFirstRetryMs;
                        --connecting;
                        if (++greeted == streams.size()) {
                            const auto since = dropped ? dropStart : heldStart;
                            std::printf("%s=%.2f\n", dropped ? "reheld_seconds" : "held_seconds",
                                        std::chrono::duration<double>(Clock::now() - since).count());
                            std::printf("streams_held=%zu\n", greeted);
                        }
                    }
                }
                continue;
            }
            if (got < 0 && errno == EAGAIN) continue;
            // Dropped by the service: reconnect, as a phone would.
            if (!dropped || greeted == streams.size()) {
                if (greeted == streams.size()) {
                    dropped = true;
                    dropStart = Clock::now();
                }
            }
            if (s.greeted) {
                --greeted;
            } else {
                --connecting;
                ++refused;
            }
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, s.fd, nullptr);
            ::close(s.fd);
            s.fd = -1;
            scheduleRetry(s);
        }
    }
}
