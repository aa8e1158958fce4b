/*
 * Starts one of the built programs as a child process and polls it every 10 ms until it ends or
 * its deadline passes, sampling the child's resident high-water mark from /proc on each poll.
 */
#include "support/ProgramRun.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>

namespace {
// The high-water mark of a running process's resident size.
qint64 residentPeakKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   12345 kB" gives 12345; an unreadable file, as once the process
        // is gone, gives 0.
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
    }
    return 0;
}
}  // namespace

ProgramRun runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra,
                      int timeoutMs, const QStringList& unset) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : unset) environment.remove(name);
    // Names in unset are removed before extra is applied, so a name given in both ends up set.
    for (const QString& key : extra.keys()) environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    process.start(TestSupport::binaryPath(program), arguments);
    ProgramRun run;
    if (!process.waitForStarted(30000)) return run;
    const qint64 pid = process.processId();
    QDeadlineTimer deadline(timeoutMs);
    while (!process.waitForFinished(10)) {
        if (process.state() == QProcess::NotRunning) break;
        run.peakKiB = std::max(run.peakKiB, residentPeakKiB(pid));
        // On timeout the child is killed and the run comes back with status -1 and no output.
        if (deadline.hasExpired()) {
            process.kill();
            process.waitForFinished();
            return run;
        }
    }
    // A crash gives -1 instead of an exit code.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
