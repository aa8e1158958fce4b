#pragma once

#include "cli/CliCommand.h"
#include "cli/CliPull.h"

#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>

class ArrivalCommand;
class JsonValue;
class PushService;
class QTimer;
class SignalQuitter;
class VxMessage;
class WatchFolder;

// `parcelo watch [--download-dir DIR] [--json] [--exec CMD [--exec-timeout SECONDS]]`: stays connected to the
// service's push channel and pulls (the very pull of `parcelo pull`: store, then delete on the service) once
// at start, on every push that names a message we do not have, and whenever the channel comes back after a
// break. Each message stored is printed as it arrives, in the line format of `list` or `list
// --json`; with --download-dir its attachment is saved into DIR (see WatchFolder); with --exec CMD
// runs for it once its file is saved, or at once when there is none to save (see ArrivalCommand).
// A failed pull is
// tried again after a back-off. SIGINT and SIGTERM end it with status 0: running downloads keep
// their partial data for the next start.
class WatchCommand : public CliCommand {
public:
    static constexpr int kFirstPullRetryMs = 5000;
    static constexpr int kMaxPullRetryMs = 5 * 60 * 1000;

    WatchCommand();
    ~WatchCommand() override;
    QString name() const override { return QStringLiteral("watch"); }
    QString summary() const override;
    QString usage() const override;
    bool parseArguments(const QStringList& arguments, QString* problem) override;
    void run() override;

private:
    void requestPull();
    void stored(int64_t lastBefore);
    void pulled(const CliPull::Outcome& outcome);
    void pushed(const JsonValue& payload);
    void bindPushToken(const QByteArray& deviceToken);
    void quit();
    // Queues the command of a message; `path` is where its file was saved, or empty.
    void runCommandFor(const VxMessage* message, const QString& path);
    // The messages of the last run whose command never ran: queued again, or once their file is
    // saved.
    void resumeCommands();
    // A file saved into the folder: printed, and its message's command may run.
    void savedFile(const QString& path, int64_t msgID);

    QString downloadDirectory_;
    bool json_ = false;
    QString command_;  // --exec, null when not given
    int commandTimeoutSeconds_;

    CliPull pull_;
    bool pullAgain_ = false;
    bool announced_ = false;
    bool quitting_ = false;
    int pullRetryMs_ = kFirstPullRetryMs;
    QTimer* pullRetryTimer_ = nullptr;
    QPointer<PushService> push_;
    QPointer<SignalQuitter> quitter_;
    std::unique_ptr<WatchFolder> folder_;
    std::unique_ptr<ArrivalCommand> arrivalCommand_;
    QSet<int64_t> awaitingFile_;  // messages whose command waits for their file
};
