/*
 * Starts a helper process owned by `context` and calls `failed` when it cannot start, crashes or
 * exits non-zero. The two signal handlers share one flag, so `failed` runs at most once.
 */
#include "platform/DesktopLauncher.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

bool DesktopLauncher::available(const QString& program) {
    return !QStandardPaths::findExecutable(program).isEmpty() || QFileInfo(program).isExecutable();
}

void DesktopLauncher::run(const QString& program, const QStringList& arguments, QObject* context, std::function<void()> failed) {
    auto* process = new QProcess(context);
    // Set once either handler has settled the outcome, so a later signal cannot call `failed`
    // again.
    auto done = std::make_shared<bool>(false);
    auto fail = [done, failed] {
        if (*done) return;
        *done = true;
        if (failed) failed();
    };
    QObject::connect(process, &QProcess::finished, context, [process, fail, done](int exitCode, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || exitCode != 0) fail();
        *done = true;
    });
    QObject::connect(process, &QProcess::errorOccurred, context, [process, fail](QProcess::ProcessError error) {
        // Other errors, such as a crash, are left to the finished handler.
        if (error != QProcess::FailedToStart) return;
        process->deleteLater();
        fail();
    });
    process->start(program, arguments);
}
