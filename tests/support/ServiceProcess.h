#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The reference service program (build/bin/parcelo-service) in a child process on a free loopback
// port, with a fresh data folder of its own; stopped with SIGTERM when the object goes. Every test
// that needs the service as a process starts it through this class.
class ServiceProcess {
public:
    // `extraArguments` follow --listen and --data. `fileSizeLimit` > 0 sets RLIMIT_FSIZE in the
    // child, so its writes past the limit fail with EFBIG as a full disk fails them with ENOSPC.
    explicit ServiceProcess(const QStringList& extraArguments = {}, qint64 fileSizeLimit = 0);
    virtual ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Whether it started and said where it listens.
    bool running() const { return port_ > 0; }
    // 0 when it did not start; kept after stop().
    int port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // "http://host:port", or "https://host:port" when it speaks TLS.
    QString baseUrl() const { return scheme_ + QStringLiteral("://") + host(); }
    qint64 pid() const { return pid_; }
    const QString& dataDir() const { return dataDir_; }
    // What it printed on standard output and standard error so far.
    QString log() const;
    // Stops it and waits for its end (SIGKILL after 20 s); the port stays reserved for nobody.
    void stop();

    static QString binary();

private:
    QProcess process_;
    QString dataDir_, logPath_;
    int port_ = 0;
    QString scheme_ = QStringLiteral("http");
    qint64 pid_ = 0;
};
