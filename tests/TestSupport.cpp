/*
 * Test helpers: waiting on the event loop until a condition holds or for a set time, temporary
 * directories that last the whole run, paths built from environment variables, and a scoped limit
 * on file size.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

namespace TestSupport {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // On timeout the condition is checked once more, so false means it still failed after the
        // last events ran.
        if (timer.elapsed() > timeout.count()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
    return true;
}

void spin(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(200);
    }
}

QString makeTempDir(const QString& prefix) {
    // The static list keeps every QTemporaryDir alive, so the directories are removed only when
    // the program exits.
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/" + prefix + "-XXXXXX");
    QString path = dir->path();
    dirs.push_back(std::move(dir));
    return path;
}

QString fixturePath(const QString& name) {
    return QString::fromLocal8Bit(qgetenv("PARCELO_SOURCE_DIR")) + "/tests/fixtures/" + name;
}

QString binaryPath(const QString& name) {
    return QString::fromLocal8Bit(qgetenv("PARCELO_BINARY_DIR")) + "/bin/" + name;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    // With SIGXFSZ ignored, writing past the limit makes the write fail rather than end the
    // process. The old action and limit are saved for the destructor.
    sigaction(SIGXFSZ, &ignore, &previousAction_);
    getrlimit(RLIMIT_FSIZE, &previousLimit_);
    rlimit limited = previousLimit_;
    limited.rlim_cur = bytes;
    // active_ is false when setrlimit refuses, for example a size above the hard limit.
    active_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previousLimit_);
    sigaction(SIGXFSZ, &previousAction_, nullptr);
}
}  // namespace TestSupport
