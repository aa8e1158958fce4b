// A text sent through the service's web API until its row is painted in the window client's list:
// the sender is a thread with its own connection; the window client (AppDelegate, push channel,
// list) runs offscreen on the main thread as it does for a person. Prints p50 and p99 in ms.
//   push_to_row --url http://127.0.0.1:PORT [--count 200]
#include "app/AppDelegate.h"
#include "lib/json/JsonReader.h"
#include "model/User.h"
#include "platform/AppConfig.h"
#include "platform/AppInfo.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "service/RegistDeviceOperation.h"
#include "service/ServiceHooks.h"
#include "view/MessageView/MessagePageView.h"
#include "view/MessageView/MessageViewCell.h"

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// Shared between the sender thread and the main thread. awaitedId is the message id whose row is
// awaited (0 means none), and paintSeen and paintedAt are guarded by mutex and signalled through
// painted.
std::mutex mutex;
std::condition_variable painted;
std::atomic<int64_t> awaitedId{0};
Clock::time_point paintedAt;
bool paintSeen = false;

// Installed on the whole application, so it sees every object's events on the main thread, where
// the list's cells are painted.
class RowPaintWatcher : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returns false on every path, so the filter only observes and each paint still reaches
        // its cell.
        if (event->type() != QEvent::Paint) return false;
        auto* cell = qobject_cast<MessageViewCell*>(watched);
        const int64_t id = awaitedId.load();
        if (!cell || id == 0 || !cell->msgView()->msg() || cell->msgView()->msg()->msgID() != id) return false;
        std::lock_guard lock(mutex);
        // Only the first paint of the awaited row counts; later repaints of the same cell leave
        // paintedAt alone until the sender resets paintSeen.
        if (!paintSeen) {
            paintSeen = true;
            paintedAt = Clock::now();
            painted.notify_all();
        }
        return false;
    }
};

// Takes v by value and sorts the copy. The caller only calls it with a non-empty vector. With 200
// values, p=0.99 picks index min(199, 198)=198 and p=0.5 picks index 100.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    QString url;
    int count = 200;
    // Reads arguments in flag/value pairs, so a trailing flag without a value is ignored, and so
    // are unknown flags.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (QLatin1String(argv[i]) == QLatin1String("--url")) url = QString::fromLocal8Bit(argv[i + 1]);
        if (QLatin1String(argv[i]) == QLatin1String("--count")) count = atoi(argv[i + 1]);
    }
    if (url.isEmpty()) {
        std::fprintf(stderr, "usage: push_to_row --url http://127.0.0.1:PORT [--count N]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppInfo::applyToApplication();
    // Runs under a throwaway profile directory that is removed when profile goes out of scope.
    QTemporaryDir profile;
    AppPaths::setProfileRoot(profile.path());
    const QUrl service(url);
    const QString host = QStringLiteral("%1:%2").arg(service.host()).arg(service.port());
    AppConfig::setOverride(AppConfig::Key::ServiceHost, host);
    AppConfig::setOverride(AppConfig::Key::UploadHost, host);
    registerServiceHooks();
    // A person who has been through the guide and the agreement.
    UserDefaults::setValue(QStringLiteral("USER_PROTOCAL"), true);
    UserDefaults::setValue(QStringLiteral("INTRODUCE_VERSION"), AppInfo::shortVersion());
    RegistDeviceOperation::sharedOperation()->asynStartOperation();
    // One timer serves both waits: registration gets up to 20 s from here, and the push token gets
    // what is left of 40 s in total.
    QElapsedTimer wait;
    wait.start();
    while (User::defaultUser()->toid().isEmpty() && wait.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString toid = User::defaultUser()->toid();
    if (toid.isEmpty()) {
        std::fprintf(stderr, "push_to_row: registration failed\n");
        return 1;
    }
    User::defaultUser()->saveUpdate();

    RowPaintWatcher watcher;
    // The watcher must be installed before the delegate launches so that no cell paint is missed.
    app.installEventFilter(&watcher);
    AppDelegate delegate;
    delegate.didFinishLaunchingWithOptions();
    while (User::defaultUser()->token().isEmpty() && wait.elapsed() < 40000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (User::defaultUser()->token().isEmpty()) {
        std::fprintf(stderr, "push_to_row: the push token never reached the service\n");
        return 1;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 500);

    std::vector<double> latencies;
    int lost = 0;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        httplib::Client client(service.host().toStdString(), service.port());
        for (int i = 0; i < count; ++i) {
            {
                std::lock_guard lock(mutex);
                // Cleared before the post so that a paint recorded for the previous message cannot
                // satisfy this wait.
                paintSeen = false;
            }
            const std::string body = "{\"to\":\"" + toid.toStdString() + "\",\"password\":\"\",\"content\":\"message " +
                                     std::to_string(i) + "\",\"signature\":\"\"}";
            // Latency runs from just before the POST to the paint time stamped on the main thread.
            const auto start = Clock::now();
            auto res = client.Post("/api/send", body, "application/json");
            if (!res || res->status != 200) {
                ++lost;
                continue;
            }
            JsonReader reader;
            awaitedId = reader.objectWithData(std::string_view(res->body))["msgid"].toInt64();
            std::unique_lock lock(mutex);
            // Returns false after 10 s without the row's paint, and that message is then counted
            // as lost.
            if (painted.wait_for(lock, std::chrono::seconds(10), [] { return paintSeen; }))
                latencies.push_back(std::chrono::duration<double, std::milli>(paintedAt - start).count());
            else
                ++lost;
        }
        // Ends the main thread's event loop. That loop must keep processing events while the
        // sender waits, or no row would ever be painted.
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::AllEvents, 5);
    sender.join();
    std::printf("sent=%d\n", count);
    std::printf("lost=%d\n", lost);
    if (!latencies.empty()) {
        std::printf("push_to_row_p50_ms=%.2f\n", percentile(latencies, 0.5));
        std::printf("push_to_row_p99_ms=%.2f\n", percentile(latencies, 0.99));
    }
    // Non-zero if any send failed or any row went unpainted within the wait.
    return lost == 0 ? 0 : 1;
}
