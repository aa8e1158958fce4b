#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class QProcess;
class QTimer;

// The command `parcelo watch --exec CMD` runs for every message it stores.
//
// CMD is split into the program and its arguments the way QProcess::splitCommand splits (words
// separated by spaces, double quotes keep spaces inside a word, three double quotes in a row
// stand for one literal quote) and run without a shell. It learns the message from its
// environment (PARCELO_ID, PARCELO_TEXT, PARCELO_SIGNATURE, PARCELO_PATH, PARCELO_NAME,
// PARCELO_SIZE, PARCELO_TYPE) and reads the text on standard input. Its standard output and
// error go to the receiver's standard error, so that standard output keeps only the receiver's
// own lines (a --json reader is not confused).
//
// One command runs at a time, in the order the messages are handed in; the others wait in a
// queue. A command that runs past its time limit gets SIGTERM, and SIGKILL kKillGraceMs later,
// with everything it started (it runs in a process group of its own). A command that fails,
// cannot start or is stopped is reported and counts as run: it is not repeated, and the queue
// goes on.
//
// The messages handed in are written down in the profile (watch-exec.txt) before their command
// may run, and again once it ran; a message whose command never ran or was cut off by the end of
// the receiver is handed back by unfinished() at the next start. Main thread only.
class ArrivalCommand : public QObject {
public:
    static constexpr int kDefaultTimeoutSeconds = 60;
    static constexpr int kKillGraceMs = 2000;

    // What a command is told of its message.
    struct Arrival {
        int64_t msgID = 0;
        QString text, signature;
        QString path;       // the saved file, empty when none was saved
        QString name;       // the attachment's name, empty without an attachment
        int64_t size = -1;  // its stated size, -1 without an attachment
        QString type;       // its type as the sender gave it
    };
    using Problem = std::function<void(const QString& text)>;

    // `program` is CMD split (see split()), not empty.
    ArrivalCommand(QStringList program, int timeoutSeconds, Problem problem);
    ~ArrivalCommand() override;

    // CMD split into the program and its arguments; empty when it names nothing.
    static QStringList split(const QString& command);
    // The profile's list of messages handed to the command.
    static QString ledgerPath();

    // Reads (and shortens) the list; false with a reason when it cannot be read or written.
    bool open(QString* problem);
    // The messages written down whose command never ran, oldest first.
    const std::vector<int64_t>& unfinished() const { return unfinished_; }

    // Writes messages down as waiting for their command, before anything else may happen to them.
    void remember(const std::vector<int64_t>& msgIDs);
    // Queues the command of a remembered message.
    void enqueue(const Arrival& arrival);
    // A remembered message whose command will never run (it went away): crossed off the list.
    void forget(int64_t msgID);
    // Ends the running command (SIGTERM, then SIGKILL) and runs no more; what did not end stays on
    // the list for the next start.
    void stop();

private:
    void next();
    void ended(int exitCode, bool crashed);
    void writeDown(const QByteArray& lines);

    QStringList program_;
    int timeoutSeconds_;
    Problem problem_;
    std::deque<Arrival> queue_;
    std::vector<int64_t> unfinished_;
    QPointer<QProcess> process_;
    Arrival current_;
    QTimer* limit_;
    QTimer* kill_;
    bool timedOut_ = false;
    bool stopped_ = false;
};
