// A crowd of phones against a running parcelo-service: each registers (Main.regDevice, a push
// token, Main.updatePushtoken) and then holds one push stream, and the crowd holds them all until
// it is stopped. A stream that ends or is refused is opened again after PushService's own
// back-off (its first wait, doubled up to its ceiling, back to the first once a stream is up), so
// a restart of the service meets the storm real phones would make. The phones come from loopback
// addresses 127.0.0.2 upwards, `--per-address` of them on each. One thread, non-blocking sockets.
// Prints key=value lines:
//   registrations_per_second   phones registered per second (all three calls), over `--workers` connections
//   held_seconds               from the first stream opened to all of them greeted
//   reheld_seconds             after the service dropped them: from the first drop to all greeted again
//                              ("never" within `--storm-window` seconds, with refused_for_good, the
//                              streams not held by then)
//   open_refusals, storm_refusals   connections refused or answered other than 200 on the way
//   crowd_cpu_seconds_*, crowd_rss_mib   what the crowd itself cost
// With --timeline, after a drop a line every 250 ms until all are held again:
//   timeline_s=T held=N waiting=N connecting=N refusals=N
//
//   push_crowd --port P [--phones 10000] [--workers 16] [--per-address 40] [--storm-window 60]
//              [--pause SECONDS between registering and opening the streams] [--timeline]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "platform/PushService.h"
#include "protocol/ParameterSet.h"
#include "protocol/RequestGenerator.h"

namespace {
using Clock = std::chrono::steady_clock;

int port = 0;
int perAddress = 40;

// A socket of phone `index` connecting (non-blocking: done when it turns writable).
int connectFrom(int index) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000002u + static_cast<uint32_t>(index / perAddress));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(0x7F000001u);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 && errno != EINPROGRESS)) {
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
    // Registration waits for each answer: the socket blocks from here.
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(&ready, 1, 10000) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
        error != 0) {
        ::close(fd);
        return tokens;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (int i = first; i < last; ++i) {
        const QString devid = QStringLiteral("%1").arg(0xC0DE0000 + i, 32, 16, QLatin1Char('0')).toUpper();
        const auto reg = RequestGenerator::decodeReply(
            QByteArray::fromStdString(roundTrip(fd, signedGet(common(devid, "Main.regDevice")))));
        const std::string toid = reg.data()["toid"].toText().toStdString();
        const std::string body =
            roundTrip(fd, "POST /push/register HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        const size_t at = body.find("\"token\":\"");
        if (toid.empty() || at == std::string::npos) break;
        const std::string token = body.substr(at + 9, 64);
        ParameterSet bind = common(devid, "Main.updatePushtoken");
        bind[QStringLiteral("toid")] = QString::fromStdString(toid);
        bind[QStringLiteral("token")] = QString::fromStdString(token);
        if (RequestGenerator::decodeReply(QByteArray::fromStdString(roundTrip(fd, signedGet(bind)))).code !=
            0)
            break;
        tokens.push_back(token);
    }
    ::close(fd);
    return tokens;
}

struct Stream {
    enum class State { Waiting, Connecting, Asked, Held };
    int fd = -1;
    State state = State::Waiting;
    int delayMs = PushService::kFirstRetryMs;
    std::string seen;
};

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double rssMib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    int phones = 10000, workers = 16, stormWindow = 60, pause = 0;
    bool timeline = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--timeline") {
            timeline = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (a == "--port") port = std::atoi(argv[i + 1]);
        if (a == "--phones") phones = std::atoi(argv[i + 1]);
        if (a == "--workers") workers = std::atoi(argv[i + 1]);
        if (a == "--per-address") perAddress = std::max(1, std::atoi(argv[i + 1]));
        if (a == "--storm-window") stormWindow = std::atoi(argv[i + 1]);
        if (a == "--pause") pause = std::atoi(argv[i + 1]);
        ++i;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);

    // Registration, `workers` phones at a time.
    std::vector<std::vector<std::string>> parts(static_cast<size_t>(workers));
    const auto regStart = Clock::now();
    {
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back(
                [&, w] { parts[w] = registerPhones(phones * w / workers, phones * (w + 1) / workers); });
        for (auto& t : threads) t.join();
    }
    const double regSeconds = std::chrono::duration<double>(Clock::now() - regStart).count();
    std::vector<std::string> tokens;
    for (auto& p : parts) tokens.insert(tokens.end(), p.begin(), p.end());
    std::printf("phones_registered=%zu\nregistrations_per_second=%.0f\ncrowd_addresses=%zu\n", tokens.size(),
                tokens.size() / regSeconds, (tokens.size() + perAddress - 1) / perAddress);
    // A pause in which the service can be measured with its phones known and no stream open.
    std::this_thread::sleep_for(std::chrono::seconds(pause));
    const double cpuAtStart = cpuSeconds();

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Stream> streams(tokens.size());
    // Reconnections due, soonest first.
    using Due = std::pair<Clock::time_point, size_t>;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    size_t held = 0;
    size_t refusals = 0;
    bool dropped = false;
    bool reported = false;
    Clock::time_point since = Clock::now();

    const auto watch = [&](size_t i, uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, streams[i].fd, &ev);
    };
    // What a phone does when its stream ends or cannot be opened: wait, then try again, each wait
    // twice the last up to the ceiling, back to the first wait once a stream is up.
    const auto retryLater = [&](size_t i) {
        Stream& s = streams[i];
        if (s.state == Stream::State::Held) {
            --held;
            if (!dropped && reported) {
                dropped = true;
                reported = false;
                since = Clock::now();
                std::printf("crowd_cpu_seconds_holding=%.2f\n", cpuSeconds() - cpuAtStart);
            }
        }
        if (s.fd >= 0) ::close(s.fd);
        s.fd = -1;
        s.seen.clear();
        s.state = Stream::State::Waiting;
        due.emplace(Clock::now() + std::chrono::milliseconds(s.delayMs), i);
        s.delayMs = std::min(s.delayMs * 2, PushService::kMaxRetryMs);
    };
    const auto open = [&](size_t i) {
        Stream& s = streams[i];
        s.fd = connectFrom(static_cast<int>(i));
        if (s.fd < 0) return retryLater(i);
        s.state = Stream::State::Connecting;
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, s.fd, &ev);
    };
    for (size_t i = 0; i < streams.size(); ++i) open(i);

    std::vector<epoll_event> events(1024);
    char buffer[4096];
    Clock::time_point nextLine;
    for (;;) {
        if (timeline && dropped && !reported && Clock::now() >= nextLine) {
            size_t waiting = 0, connecting = 0;
            for (const auto& s : streams) {
                waiting += s.state == Stream::State::Waiting;
                connecting += s.state == Stream::State::Connecting || s.state == Stream::State::Asked;
            }
            std::printf("timeline_s=%.2f held=%zu waiting=%zu connecting=%zu refusals=%zu\n",
                        std::chrono::duration<double>(Clock::now() - since).count(), held, waiting, connecting,
                        refusals);
            nextLine = Clock::now() + std::chrono::milliseconds(250);
        }
        while (!due.empty() && due.top().first <= Clock::now()) {
            const size_t i = due.top().second;
            due.pop();
            open(i);
        }
        if (dropped && !reported && Clock::now() - since > std::chrono::seconds(stormWindow)) {
            reported = true;
            std::printf("reheld_seconds=never\nrefused_for_good=%zu\n", streams.size() - held);
        }
        const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 10);
        for (int k = 0; k < n; ++k) {
            const size_t i = events[k].data.u64;
            Stream& s = streams[i];
            if (s.state == Stream::State::Connecting) {
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0 ||
                    !sendAll(s.fd, "GET /push/listen?token=" + tokens[i] + " HTTP/1.1\r\nHost: x\r\n\r\n")) {
                    ++refusals;
                    retryLater(i);
                    continue;
                }
                s.state = Stream::State::Asked;
                watch(i, EPOLLIN);
                continue;
            }
            const ssize_t got = ::recv(s.fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EAGAIN) continue;
            if (got <= 0) {
                // Dropped by the service, or refused before the greeting.
                if (s.state == Stream::State::Asked) ++refusals;
                retryLater(i);
                continue;
            }
            if (s.state != Stream::State::Asked) continue;  // keep-alives and pushes: nothing to do
            s.seen.append(buffer, static_cast<size_t>(got));
            if (s.seen.size() >= 12 && s.seen.compare(0, 12, "HTTP/1.1 200") != 0) {
                // A refusal (busy, unknown token): the phone waits and asks again.
                ++refusals;
                retryLater(i);
                continue;
            }
            if (s.seen.find(": connected") == std::string::npos) continue;
            s.state = Stream::State::Held;
            s.delayMs = PushService::kFirstRetryMs;
            std::string().swap(s.seen);
            if (++held == streams.size() && !reported) {
                reported = true;
                std::printf("%s=%.2f\nstreams_held=%zu\n%s=%zu\n",
                            dropped ? "reheld_seconds" : "held_seconds",
                            std::chrono::duration<double>(Clock::now() - since).count(), held,
                            dropped ? "storm_refusals" : "open_refusals", refusals);
                std::printf("%s=%.2f\ncrowd_rss_mib=%.1f\n",
                            dropped ? "crowd_cpu_seconds_storm" : "crowd_cpu_seconds_open",
                            cpuSeconds() - cpuAtStart, rssMib());
                refusals = 0;
                dropped = false;
            }
        }
    }
}
