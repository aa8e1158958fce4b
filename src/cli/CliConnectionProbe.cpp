#include "cli/CliConnectionProbe.h"

#include "net/HTTPRequest.h"

#include <QTcpSocket>

namespace {
void splitHostAndPort(const QString& hostAndPort, QString* host, quint16* port) {
    *host = hostAndPort;
    *port = 80;
    const qsizetype colon = hostAndPort.lastIndexOf(QLatin1Char(':'));
    const qsizetype bracket = hostAndPort.lastIndexOf(QLatin1Char(']'));
    if (colon > bracket) {
        bool ok = false;
        const uint number = hostAndPort.mid(colon + 1).toUInt(&ok);
        if (ok && number > 0 && number <= 65535) *port = static_cast<quint16>(number);
        *host = hostAndPort.left(colon);
    }
    if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']'))) *host = host->mid(1, host->size() - 2);
}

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

QString CliConnectionProbe::connectFailure(const QString& hostAndPort, int timeoutMs) {
    QString host;
    quint16 port = 80;
    splitHostAndPort(hostAndPort, &host, &port);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (socket.waitForConnected(timeoutMs)) {
        socket.abort();
        return QString();
    }
    const QString cause = causeOf(socket.error(), socket.errorString());
    socket.abort();
    return QStringLiteral("connecting to %1: %2").arg(hostAndPort, cause);
}

QString CliConnectionProbe::explain(const Error& error, const QString& hostAndPort) {
    switch (error.code) {
    case HTTPRequest::ConnectionFailureErrorType: {
        const QString refused = connectFailure(hostAndPort);
        if (!refused.isEmpty()) return refused;
        // It answers now: the connection broke off in the middle of the exchange.
        return QStringLiteral("talking to %1: the connection broke off").arg(hostAndPort);
    }
    case HTTPRequest::RequestTimedOutErrorType: return QStringLiteral("talking to %1: no answer in time").arg(hostAndPort);
    case HTTPRequest::RequestCancelledErrorType: return QString();
    default: return QStringLiteral("talking to %1: %2").arg(hostAndPort, error.description);
    }
}
