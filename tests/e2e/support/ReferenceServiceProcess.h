#pragma once

#include "lib/json/JsonValue.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The reference service (build/bin/parcelo-service) as a child process on a free loopback port,
// with its own fresh data folder; stopped when the object goes. port() is 0 when it did not start.
// `extraArguments` go to the program after those (--tls-cert, --public-url, ...).
class ReferenceServiceProcess {
public:
    explicit ReferenceServiceProcess(const QStringList& extraArguments = {});
    ~ReferenceServiceProcess();

    int port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // "http://host:port", or "https://host:port" when it speaks TLS.
    QString baseUrl() const { return scheme_ + QStringLiteral("://") + host(); }

    // The web side: the photos shown for a number and password ("photos" of /api/photos).
    JsonValue photos(const QString& toid, const QString& password) const;
    // The web side sends a message with a file to `toid`; answers the message id, 0 on failure.
    int64_t sendFile(const QString& toid, const QString& content, const QString& fileName, const QByteArray& data) const;
    // The web side sends a text to `toid`; answers the message id, 0 on failure.
    int64_t sendText(const QString& toid, const QString& content) const;
    // Stops the service (the port stays reserved for nobody); port() keeps its value.
    void stop();
    // GET of an address the service handed out; empty unless it answered 200.
    QByteArray get(const QString& url) const;

private:
    QProcess process_;
    int port_ = 0;
    QString scheme_ = QStringLiteral("http");
};
