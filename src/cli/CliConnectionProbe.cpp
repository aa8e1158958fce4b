/*
 * Reaches a host a second time, outside the request client, to turn a bare connection failure into
 * a line that names the address and the socket's cause. connectFailure opens a blocking socket to
 * the configured host and, for a TLS host, completes the handshake; it returns empty when that
 * works. explain maps the request client's error codes to lines and calls connectFailure only for
 * a connection failure. Each wait blocks the main loop for up to the timeout.
 */
#include "cli/CliConnectionProbe.h"

#include "net/HTTPRequest.h"
#include "platform/AppConfig.h"

#include <QSslSocket>
#include <QStringList>
#include <QUrl>

namespace {
// Common socket errors get short fixed phrases. Anything else falls back to the socket's own error
// text in lower case, so it reads inside the sentence.
QString causeOf(QAbstractSocket::SocketError error, const QString& fallback) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QStringLiteral("connection refused");
    case QAbstractSocket::HostNotFoundError: return QStringLiteral("host not found");
    case QAbstractSocket::SocketTimeoutError: return QStringLiteral("no answer (timed out)");
    case QAbstractSocket::NetworkError: return QStringLiteral("network unreachable");
    case QAbstractSocket::SocketAccessError: return QStringLiteral("not permitted");
    default: return fallback.toLower();
    }
}
}  // namespace

QString CliConnectionProbe::connectFailure(const QString& hostValue, int timeoutMs) {
    const bool tls = AppConfig::usesTls(hostValue);
    // The address as the requests were sent to it.
    const QUrl url(AppConfig::urlOf(hostValue));
    // For TLS the full URL is shown, scheme included; otherwise the host value as it was
    // configured.
    const QString shown = tls ? url.toString() : hostValue;
    QSslSocket socket;
    // url.port(default) answers the default only when the host value names no port, so a TLS host
    // without a port is tried on 443 and a plain one on 80.
    socket.connectToHost(url.host(), static_cast<quint16>(url.port(tls ? 443 : 80)));
    QString cause;
    if (!socket.waitForConnected(timeoutMs)) {
        cause = causeOf(socket.error(), socket.errorString());
    } else if (!tls) {
        socket.abort();
        return QString();
    } else {
        // The trust is the one every request of ours uses, so what fails here failed there.
        socket.startClientEncryption();
        // This is a second wait of up to timeoutMs, so a TLS probe can block for twice the
        // timeout.
        if (socket.waitForEncrypted(timeoutMs)) {
            socket.abort();
            return QString();
        }
        QStringList certificateProblems;
        for (const QSslError& error : socket.sslHandshakeErrors()) certificateProblems << error.errorString().toLower();
        // Certificate errors, when the handshake reported any, are listed joined by "; ".
        // Otherwise the socket's general error text follows "TLS handshake failed".
        cause = certificateProblems.isEmpty()
                    ? QStringLiteral("TLS handshake failed: ") + socket.errorString().toLower()
                    : QStringLiteral("certificate verify failed: ") + certificateProblems.join(QStringLiteral("; "));
    }
    socket.abort();
    return QStringLiteral("connecting to %1: %2").arg(shown, cause);
}

QString CliConnectionProbe::explain(const Error& error, const QString& hostAndPort) {
    switch (error.code) {
    case HTTPRequest::ConnectionFailureErrorType: {
        // The host is probed now, after the failure. If it accepts the connection, the failure is
        // reported as a broken exchange rather than a refused connection.
        const QString refused = connectFailure(hostAndPort);
        if (!refused.isEmpty()) return refused;
        // It answers now: the connection broke off in the middle of the exchange.
        return QStringLiteral("talking to %1: the connection broke off").arg(hostAndPort);
    }
    case HTTPRequest::RequestTimedOutErrorType: return QStringLiteral("talking to %1: no answer in time").arg(hostAndPort);
    // A cancelled request is not explained, so it adds no line.
    case HTTPRequest::RequestCancelledErrorType: return QString();
    default: return QStringLiteral("talking to %1: %2").arg(hostAndPort, error.description);
    }
}
