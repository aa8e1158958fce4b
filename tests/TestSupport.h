#pragma once

#include <QString>

#include <sys/resource.h>
#include <csignal>

#include <chrono>
#include <functional>

namespace TestSupport {
// Runs the main event loop until `done` answers true or `timeout` passes; answers `done()`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the main event loop for `duration`.
void spin(std::chrono::milliseconds duration);
// A fresh empty directory under the system's temporary directory, removed at process exit.
QString makeTempDir(const QString& prefix = QStringLiteral("parcelo-test"));
// Path of a file under tests/fixtures.
QString fixturePath(const QString& name);
// Path of a built program (for tests that start the programs as processes).
QString binaryPath(const QString& name);

// While it lives, writes of this process (and of programs it starts meanwhile) stop past `bytes`
// with an error, as on a full disk; SIGXFSZ is ignored so a write fails instead of ending the
// process. active() is false when the limit could not be set.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return active_; }

private:
    struct sigaction previousAction_ = {};
    rlimit previousLimit_ = {};
    bool active_ = false;
};
}  // namespace TestSupport
