#pragma once

#include <QString>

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
}  // namespace TestSupport
