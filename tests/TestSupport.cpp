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

}  // namespace TestSupport
