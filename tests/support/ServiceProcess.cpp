#include "support/ServiceProcess.h"

#include <sys/resource.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <csignal>

#include "TestSupport.h"

QString ServiceProcess::binary() {
    return TestSupport::binaryPath(QStringLiteral("parcelo-service"));
}

ServiceProcess::ServiceProcess(const QStringList& extraArguments, qint64 fileSizeLimit) {
    const QString work = TestSupport::makeTempDir(QStringLiteral("parcelo-service-process"));
    dataDir_ = work + QStringLiteral("/data");
    QDir().mkpath(dataDir_);
    // Its output goes to a file rather than a pipe: a pipe nobody reads while a test runs no event
    // loop would fill up and stop the service in the middle of a write.
    logPath_ = work + QStringLiteral("/service.log");
    process_.setProgram(binary());
    process_.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                      QStringLiteral("--data"), dataDir_} +
                          extraArguments);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(logPath_);
    if (fileSizeLimit > 0) {
        process_.setChildProcessModifier([fileSizeLimit] {
            // Past the limit a write fails instead of the signal ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    process_.start();
    if (!process_.waitForStarted(30000)) return;
    pid_ = process_.processId();
    // "parcelo-service: listening on http://127.0.0.1:PORT (data in …)", https with --tls-cert
    const QRegularExpression listening(QStringLiteral("listening on (https?)://127\\.0\\.0\\.1:(\\d+)"));
    const QDeadlineTimer deadline(60000);
    for (;;) {
        const auto match = listening.match(log());
        if (match.hasMatch()) {
            scheme_ = match.captured(1);
            port_ = match.captured(2).toInt();
            return;
        }
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) return;
        process_.waitForFinished(20);
    }
}

ServiceProcess::~ServiceProcess() {
    stop();
}

QString ServiceProcess::log() const {
    QFile file(logPath_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void ServiceProcess::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(20000)) process_.kill();
    process_.waitForFinished(5000);
}
