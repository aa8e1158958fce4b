#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLocalSocket;

// One window per profile. The first process of a profile holds `<profile>/instance.lock` for its
// whole life and listens on a local socket named after the profile; a later start with the same
// profile finds the lock taken, hands its files (and the desktop's activation token) to the first
// over that socket and ends. A lock left by a crashed process is taken over (QLockFile checks
// whether its owner still runs), and so is the socket file such a process leaves behind.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process owns the profile and listens
        Secondary,  // another process owns it: hand over and end
        Alone,      // no lock or socket could be made (a read-only profile): run without the channel
    };

    // A frame larger than this is not a request of ours.
    static constexpr int kMaxFrameBytes = 1 << 20;
    // How long the hand-over waits for the first process to listen and to answer.
    static constexpr int kHandOverMs = 15000;

    explicit InstanceChannel(const QString& profileRoot, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // The socket's address for a profile: a file in the profile when its path fits a socket
    // address, else a name derived from the profile's path in the runtime folder.
    static QString serverName(const QString& profileRoot);

    Role claim();
    Role role() const { return role_; }
    QString name() const { return name_; }

    // As the secondary: sends `files` (made absolute against the current folder) and the token,
    // and waits until the first process has taken them. Answers false with `error` set when it
    // could not.
    bool handOver(const QStringList& files, const QString& activationToken, QString* error);

    // The frame that carries a hand-over (exposed for the tests of hostile peers).
    static QByteArray encode(const QString& activationToken, const QStringList& files);

signals:
    // As the primary: another start of this profile asked to be shown, with its files.
    void activationRequested(const QString& activationToken, const QStringList& files);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QString profileRoot_;
    QString name_;
    Role role_ = Role::Alone;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};
