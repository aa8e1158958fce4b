// Push latency: from the moment the web front end's send request is answered to the moment the
// payload of that message arrives at a listening PushService on loopback, over 1,000 messages.
// Target: p50 under 5 ms.
//
// The service runs in this process on a free port (its own threads, real sockets), unless --url
// points at a running parcelo-service. The sender is a thread with its own HTTP connection; the
// PushService lives on the main thread as it does in the client.
//
//   push_latency_bench [--url http://127.0.0.1:8080] [--count 1000]
#include "ParceloService.h"
#include "lib/json/JsonReader.h"
#include "platform/PushService.h"
#include "protocol/ParameterSet.h"
#include "protocol/RequestGenerator.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// Signer borrows an HTTP client it does not own and sends signed GET requests to /intf.php with
// it. serverTime must be filled from the service's timestamp before common() is used for any call
// that depends on the time.
struct Signer {
    httplib::Client* client;
    QString devid = QStringLiteral("5B5B5B5B5B5B5B5B5B5B5B5B5B5B5B5B");
    int64_t serverTime = 0;

    // If no HTTP response arrives, the method returns a default-constructed Reply instead of
    // trying to decode anything.
    RequestGenerator::Reply call(const ParameterSet& params) {
        auto res = client->Get(RequestGenerator::genSignedUrl(QStringLiteral("/intf.php"), params).toStdString());
        if (!res) return {};
        return RequestGenerator::decodeReply(QByteArray::fromStdString(res->body));
    }
    ParameterSet common(const char* method) const {
        // The time comes from the service's own clock plus ten seconds, not from the local clock.
        // If serverTime were still 0, every call would carry the time 10.
        return RequestGenerator::genPhoneParams(devid, QString::fromLatin1(method), serverTime + 10);
    }
};

// v is a copy, so sorting does not disturb the caller's samples. The index is floor(p/100 * n),
// clamped to n - 1. With 1000 samples, p50 reads index 500, p99 reads index 990, and p100 clamps
// from 1000 to 999, which is the maximum. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())));
    return v[i];
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::string url;
    int count = 1000;
    // Arguments are read as flag and value pairs. A flag left at the end with no value is ignored,
    // and an unknown flag also skips the argument after it. A --count that is not a number gives 0
    // from atoi, which is raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--url") url = argv[i + 1];
        if (a == "--count") count = std::max(1, std::atoi(argv[i + 1]));
    }

    // The temporary directory lasts until main returns, so the in-process service keeps its data
    // directory until after stop().
    QTemporaryDir dir;
    std::unique_ptr<ParceloService> service;
    if (url.empty()) {
        ServiceOptions o;
        // Port 0 lets the operating system choose a free port, and baseUrl() then reports which
        // one it chose.
        o.port = 0;
        o.dataDir = dir.path().toStdString();
        o.webSendsPerMinute = 0;
        o.deviceRequestsPerMinute = 0;
        service = std::make_unique<ParceloService>(o);
        std::string error;
        if (!service->start(&error)) {
            std::fprintf(stderr, "push_latency: %s\n", error.c_str());
            return 1;
        }
        url = service->baseUrl();
    }

    // Only the main thread uses this client: first for the setup calls, later for the token
    // binding in the registered handler. The sender thread opens a client of its own.
    httplib::Client setup(url);
    Signer signer{&setup};
    {
        // These parameters are built by hand because common() needs serverTime, and serverTime is
        // what this call fetches.
        ParameterSet p;
        p[QStringLiteral("method")] = QStringLiteral("Main.getServerTimestamp");
        p[QStringLiteral("rtick")] = QStringLiteral("1");
        p[QStringLiteral("_token")] = QStringLiteral("appios");
        const auto t = signer.call(p);
        if (!t.succeeded()) {
            std::fprintf(stderr, "push_latency: no service at %s\n", url.c_str());
            return 1;
        }
        signer.serverTime = t.data().toInt64();
    }
    // The toid that registration returns is the target of every web send, and it is also the key
    // the push token is bound to.
    const auto reg = signer.call(signer.common("Main.regDevice"));
    const QString toid = reg.data()["toid"].toText();
    if (toid.isEmpty()) {
        std::fprintf(stderr, "push_latency: registration failed\n");
        return 1;
    }

    // The mutex guards arrivals and listening, which the main-thread handlers write and the sender
    // thread reads. One condition variable wakes the sender for both kinds of change.
    std::mutex mutex;
    std::condition_variable arrivedCv;
    std::map<int64_t, Clock::time_point> arrivals;
    bool listening = false;

    // PushService is created on the main thread, so its signals run these handlers there while
    // app.exec() is running.
    PushService push(QUrl(QString::fromStdString(url)));
    QObject::connect(&push, &PushService::registered, [&](const QByteArray& token) {
        ParameterSet p = signer.common("Main.updatePushtoken");
        p[QStringLiteral("toid")] = toid;
        p[QStringLiteral("token")] = QString::fromLatin1(token.toHex());
        // The push token is sent as hex and bound to this device's toid. Until this call succeeds,
        // a sent message has no token to deliver to.
        if (!signer.call(p).succeeded()) std::fprintf(stderr, "push_latency: token not accepted\n");
    });
    QObject::connect(&push, &PushService::notificationReceived, [&](const JsonValue& payload) {
        // The arrival time is taken before the lock is acquired, so waiting for the mutex does not
        // add to the measured latency. A repeated msgid overwrites its earlier time.
        const auto at = Clock::now();
        std::lock_guard lock(mutex);
        arrivals[payload["params"]["msgid"].toInt64()] = at;
        arrivedCv.notify_all();
    });
    QObject::connect(&push, &PushService::listeningChanged, [&](bool on) {
        std::lock_guard lock(mutex);
        listening = on;
        arrivedCv.notify_all();
    });
    push.start();

    std::vector<double> answeredToArrived, requestToArrived;
    int overtaken = 0, lost = 0;
    // The sender waits up to 30 s for the stream to open. If it never opens, the sender posts quit
    // to the application and returns, so exec() ends and join() can finish.
    std::thread sender([&] {
        {
            std::unique_lock lock(mutex);
            if (!arrivedCv.wait_for(lock, std::chrono::seconds(30), [&] { return listening; })) {
                std::fprintf(stderr, "push_latency: the push stream did not open\n");
                QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
                return;
            }
        }
        // Bind after the stream is up; give the binding call a moment to land (it runs on the
        // main thread right after registration).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Keep-alive reuses one connection for all sends, and TCP_NODELAY keeps the small posts
        // from waiting behind Nagle's algorithm.
        httplib::Client web(url);
        web.set_keep_alive(true);
        web.set_tcp_nodelay(true);
        const std::string body = R"({"to":")" + toid.toStdString() + R"(","content":"latency probe"})";
        for (int i = 0; i < count; ++i) {
            // start is taken just before each post and answered just after it. A send with no 200
            // answer, or whose payload does not arrive within 10 s, counts as lost and gives no
            // sample.
            const auto start = Clock::now();
            auto res = web.Post("/api/send", body, "application/json");
            const auto answered = Clock::now();
            if (!res || res->status != 200) {
                ++lost;
                continue;
            }
            JsonReader reader;
            // The msgid in the send's JSON answer is the key under which the notification handler
            // records the arrival.
            const int64_t msgid = reader.objectWithData(std::string_view(res->body))["msgid"].toInt64();
            std::unique_lock lock(mutex);
            // The predicate is checked before any waiting, so a payload that arrived before the
            // answer is found at once.
            if (!arrivedCv.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals.count(msgid) > 0; })) {
                ++lost;
                continue;
            }
            const auto arrived = arrivals[msgid];
            const double a = std::chrono::duration<double, std::milli>(arrived - answered).count();
            // A negative value means the payload arrived before the send was answered. Such a
            // sample is counted in overtaken and recorded as 0 in answeredToArrived.
            // requestToArrived is never clamped, because start always comes before the arrival.
            if (a < 0) ++overtaken;
            answeredToArrived.push_back(std::max(0.0, a));
            requestToArrived.push_back(std::chrono::duration<double, std::milli>(arrived - start).count());
        }
        // The quit is queued, so it runs on the main thread's event loop. exec() then returns and
        // the join below completes.
        QMetaObject::invokeMethod(qApp, "quit", Qt::QueuedConnection);
    });
    app.exec();
    sender.join();
    push.stop();
    if (service) service->stop();

    std::printf("push latency over %zu messages (%d lost) on %s\n", answeredToArrived.size(), lost, url.c_str());
    std::printf("  send answered -> payload at PushService: p50 %.3f ms  p99 %.3f ms  max %.3f ms  (target p50 < 5 ms)\n",
                percentile(answeredToArrived, 50), percentile(answeredToArrived, 99), percentile(answeredToArrived, 100));
    std::printf("  (payload arrived before the send's answer in %d cases; counted as 0)\n", overtaken);
    std::printf("  send started  -> payload at PushService: p50 %.3f ms  p99 %.3f ms\n", percentile(requestToArrived, 50),
                percentile(requestToArrived, 99));
    // The exit status is 1 if any message was lost, whatever the latencies were.
    return lost == 0 ? 0 : 1;
}
