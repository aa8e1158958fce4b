/*
 * Keeps one running process per profile. claim() takes a lock file in the profile and, while
 * holding it, listens on a local socket whose name serverName() derives from the profile path. A
 * later process that finds the lock held calls handOver(), which connects, writes one frame built
 * by encode() and waits for a one-byte acknowledgement. On the listening side, readFrom() waits
 * for the whole frame, checks it, sends the acknowledgement and emits activationRequested().
 */
#include "platform/InstanceChannel.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace {
// A frame is these four bytes, then a big-endian 32-bit payload length, then the payload;
// kHeaderBytes counts the first two parts.
constexpr char kMagic[4] = {'O', 'P', 'I', '1'};
constexpr int kHeaderBytes = 8;
constexpr char kAck = 'K';
// A peer that connects and then says nothing is dropped after this.
constexpr int kIdlePeerMs = 10000;
// sockaddr_un holds 108 bytes with the terminating zero; stay clear of it.
constexpr int kMaxSocketPath = 100;
}  // namespace

InstanceChannel::InstanceChannel(const QString& profileRoot, QObject* parent)
    : QObject(parent), profileRoot_(QDir(profileRoot).absolutePath()), name_(serverName(profileRoot)) {}

InstanceChannel::~InstanceChannel() {
    if (server_) server_->close();
}

QString InstanceChannel::serverName(const QString& profileRoot) {
    // canonicalFilePath() is empty when the folder does not exist yet, so the absolute path stands
    // in; otherwise links are resolved, so two spellings of one profile give one name.
    const QString root = QFileInfo(profileRoot).canonicalFilePath().isEmpty()
                             ? QDir(profileRoot).absolutePath()
                             : QFileInfo(profileRoot).canonicalFilePath();
    const QString inProfile = root + QStringLiteral("/instance.sock");
    if (QFile::encodeName(inProfile).size() <= kMaxSocketPath) return inProfile;
    // Only the owner can reach the runtime folder; /tmp is the last resort, with the user in the name.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    // 24 hex digits of the SHA-256 of the resolved root make the name depend on the profile, and
    // the user id keeps users apart in a shared temp folder.
    const QByteArray digest =
        QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("%1/orvix-parcelo-%2-%3.sock")
        .arg(folder)
        .arg(::getuid())
        .arg(QString::fromLatin1(digest));
}

InstanceChannel::Role InstanceChannel::claim() {
    lock_ = std::make_unique<QLockFile>(profileRoot_ + QStringLiteral("/instance.lock"));
    // Never stale by age: a window may run for weeks. A dead owner still frees it.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        // LockFailedError means another live process holds the lock; any other error makes this
        // process run alone, without the channel.
        if (lock_->error() == QLockFile::LockFailedError) return role_ = Role::Secondary;
        qWarning("orvix-parcelo: cannot lock %s; running without the single-window check",
                 qPrintable(lock_->fileName()));
        lock_.reset();
        return role_ = Role::Alone;
    }
    // We hold the lock, so a socket file there is a crashed owner's leftover.
    QLocalServer::removeServer(name_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        qWarning("orvix-parcelo: cannot listen on %s: %s", qPrintable(name_),
                 qPrintable(server_->errorString()));
        delete server_;
        server_ = nullptr;
        return role_ = Role::Alone;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::acceptConnections);
    return role_ = Role::Primary;
}

QByteArray InstanceChannel::encode(const QString& activationToken, const QStringList& files) {
    // Entries end in NUL, which no path and no token holds: the token first, then the files.
    QByteArray payload = activationToken.toUtf8() + '\0';
    for (const QString& file : files) payload += QFile::encodeName(file) + '\0';
    QByteArray frame(kMagic, sizeof kMagic);
    char length[4];
    // Example: token "t" and one file "/a" give a 5-byte payload, so the frame is the four magic
    // bytes, then 00 00 00 05, then t, NUL, /a, NUL.
    qToBigEndian<quint32>(quint32(payload.size()), length);
    frame.append(length, 4);
    return frame + payload;
}

bool InstanceChannel::handOver(const QStringList& files, const QString& activationToken, QString* error) {
    QStringList absolute;
    for (const QString& file : files) absolute << QFileInfo(file).absoluteFilePath();
    const QByteArray frame = encode(activationToken, absolute);
    // Only the payload is held against kMaxFrameBytes, the same limit readFrom() applies to the
    // length field, so a request refused here would be dropped there too.
    if (frame.size() - kHeaderBytes > kMaxFrameBytes) {
        *error = QStringLiteral("too many files at once");
        return false;
    }
    // One deadline covers connecting, writing and waiting for the answer, so the whole hand-over
    // takes about kHandOverMs at most.
    QDeadlineTimer deadline(kHandOverMs);
    QLocalSocket socket;
    // The first process may hold the lock a moment before it listens.
    for (;;) {
        socket.connectToServer(name_);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) break;
        if (deadline.hasExpired()) {
            *error = QStringLiteral("the running window of this profile does not answer (%1)")
                         .arg(socket.errorString());
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())))) break;
    }
    // A write that stalls only ends the loop above; the wait for the answer below then decides
    // whether the hand-over failed.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            *error = QStringLiteral("the running window of this profile did not take the request (%1)")
                         .arg(socket.errorString());
            return false;
        }
    }
    char answer = 0;
    socket.getChar(&answer);
    if (answer != kAck) {
        *error = QStringLiteral("the running window of this profile refused the request");
        return false;
    }
    return true;
}

void InstanceChannel::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Each socket deletes itself on disconnect, on a bad frame, or when the idle timer fires;
        // the timer takes the socket as context, so it is dropped if the socket goes first.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        QTimer::singleShot(kIdlePeerMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Bytes may already be buffered before readyRead was connected, so the socket is read once
        // right away.
        readFrom(socket);
    }
}

void InstanceChannel::readFrom(QLocalSocket* socket) {
    if (socket->property("done").toBool()) return;
    if (socket->bytesAvailable() < kHeaderBytes) return;
    // peek leaves the header in the buffer, so an incomplete frame is read again from its start on
    // the next readyRead.
    const QByteArray header = socket->peek(kHeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData() + 4);
    if (memcmp(header.constData(), kMagic, sizeof kMagic) != 0 || length > quint32(kMaxFrameBytes)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    if (socket->bytesAvailable() < kHeaderBytes + qint64(length)) return;
    socket->read(kHeaderBytes);
    const QByteArray payload = socket->read(length);
    socket->setProperty("done", true);
    // Example: the payload t, NUL, /a, NUL splits into "t", "/a" and "", so the token is "t" and
    // the files are the pieces between the first and the last.
    const QList<QByteArray> entries = payload.split('\0');
    // A well-formed payload ends in NUL, so the split's last piece is empty.
    if (entries.isEmpty() || !entries.last().isEmpty()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const QString token = QString::fromUtf8(entries.first());
    QStringList files;
    for (int i = 1; i + 1 < entries.size(); ++i) {
        if (!entries[i].isEmpty()) files << QFile::decodeName(entries[i]);
    }
    socket->putChar(kAck);
    socket->flush();
    socket->disconnectFromServer();
    emit activationRequested(token, files);
}
