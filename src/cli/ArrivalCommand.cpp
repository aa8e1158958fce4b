/*
 * Runs a user's command once per arriving message, one at a time, and keeps a ledger file so that
 * an interrupted run is retried. `remember` appends `queued ID` lines and `forget` appends `ran
 * ID`. At start, `open` collects the IDs still queued into `unfinished_` and rewrites the file to
 * just those. `enqueue` feeds a FIFO, `next` starts one `QProcess` with the message in its
 * environment and stdin, and `ended` reports the outcome, marks the message ran and schedules the
 * next one.
 */
#include "cli/ArrivalCommand.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <set>

#include "platform/AppPaths.h"

ArrivalCommand::ArrivalCommand(QStringList program, int timeoutSeconds, Problem problem)
    : program_(std::move(program)),
      timeoutSeconds_(timeoutSeconds),
      problem_(std::move(problem)),
      limit_(new QTimer(this)),
      kill_(new QTimer(this)) {
    limit_->setSingleShot(true);
    kill_->setSingleShot(true);
    // At the time limit the whole process group gets SIGTERM (the pid is negated), and `kill_`
    // sends SIGKILL after `kKillGraceMs` if the group is still running. `timedOut_` tells `ended`
    // the cause.
    connect(limit_, &QTimer::timeout, this, [this] {
        if (!process_ || process_->processId() <= 0) return;
        timedOut_ = true;
        ::kill(-static_cast<pid_t>(process_->processId()), SIGTERM);
        kill_->start(kKillGraceMs);
    });
    connect(kill_, &QTimer::timeout, this, [this] {
        if (process_ && process_->processId() > 0)
            ::kill(-static_cast<pid_t>(process_->processId()), SIGKILL);
    });
}

ArrivalCommand::~ArrivalCommand() {
    stop();
}

QStringList ArrivalCommand::split(const QString& command) {
    return QProcess::splitCommand(command);
}

QString ArrivalCommand::ledgerPath() {
    return QDir(AppPaths::profileRoot()).filePath(QStringLiteral("watch-exec.txt"));
}

bool ArrivalCommand::open(QString* problem) {
    // "queued ID" when a message was handed in, "ran ID" when its command ended.
    QFile file(ledgerPath());
    // Lines are replayed in file order: `queued 5`, `queued 7`, `ran 5` leaves {7}. A `ran` with
    // nothing queued erases nothing, and duplicate IDs collapse.
    std::set<int64_t> pending;  // ordered: the oldest message first
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *problem = QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            bool ok = false;
            // A line that is not exactly two words, or whose second word is not an integer, is
            // skipped, so blank or torn lines are harmless.
            const int64_t id = words.size() == 2 ? words[1].toLongLong(&ok) : 0;
            if (!ok) continue;
            if (words[0] == "queued") pending.insert(id);
            if (words[0] == "ran") pending.erase(id);
        }
        file.close();
    }
    unfinished_.clear();
    QByteArray kept;
    for (const int64_t id : pending) {
        unfinished_.push_back(id);
        kept += "queued " + QByteArray::number(static_cast<qlonglong>(id)) + '\n';
    }
    // Shortened to what is still open, so that the list does not grow with every message.
    QSaveFile rewritten(ledgerPath());
    // `QSaveFile` writes to a temporary file and renames it on commit, so a failed rewrite leaves
    // the old ledger in place.
    if (!rewritten.open(QIODevice::WriteOnly) || rewritten.write(kept) != kept.size() ||
        !rewritten.commit()) {
        *problem = QStringLiteral("cannot write %1: %2").arg(ledgerPath(), rewritten.errorString());
        return false;
    }
    QFile::setPermissions(ledgerPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void ArrivalCommand::writeDown(const QByteArray& lines) {
    QFile file(ledgerPath());
    // Synced before the command may run: a crash must neither lose nor invent a message.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(lines) != lines.size() ||
        !file.flush() || ::fsync(file.handle()) != 0)
        problem_(QStringLiteral("cannot write %1: %2").arg(ledgerPath(), file.errorString()));
}

void ArrivalCommand::remember(const std::vector<int64_t>& msgIDs) {
    QByteArray lines;
    for (const int64_t id : msgIDs)
        lines += "queued " + QByteArray::number(static_cast<qlonglong>(id)) + '\n';
    // An empty list appends nothing and skips the fsync.
    if (!lines.isEmpty()) writeDown(lines);
}

void ArrivalCommand::forget(int64_t msgID) {
    writeDown("ran " + QByteArray::number(static_cast<qlonglong>(msgID)) + '\n');
}

void ArrivalCommand::enqueue(const Arrival& arrival) {
    if (stopped_) return;
    queue_.push_back(arrival);
    next();
}

void ArrivalCommand::next() {
    // Only one process runs at a time: while `process_` is set, arrivals wait in `queue_` until
    // `ended` calls `next` again.
    if (stopped_ || process_ || queue_.empty()) return;
    current_ = queue_.front();
    queue_.pop_front();
    timedOut_ = false;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A negative size marks a message without a file, whose `PARCELO_SIZE` is then empty rather
    // than a number.
    const bool attached = current_.size >= 0;
    environment.insert(QStringLiteral("PARCELO_ID"), QString::number(current_.msgID));
    environment.insert(QStringLiteral("PARCELO_TEXT"), current_.text);
    environment.insert(QStringLiteral("PARCELO_SIGNATURE"), current_.signature);
    environment.insert(QStringLiteral("PARCELO_PATH"), current_.path);
    environment.insert(QStringLiteral("PARCELO_NAME"), current_.name);
    environment.insert(QStringLiteral("PARCELO_SIZE"), attached ? QString::number(current_.size) : QString());
    environment.insert(QStringLiteral("PARCELO_TYPE"), current_.type);

    auto* process = new QProcess(this);
    process_ = process;
    process->setProgram(program_.front());
    process->setArguments(program_.mid(1));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setChildProcessModifier([] {
        // A group of its own, so that the time limit ends whatever the command started too; its
        // standard output joins its standard error (ours), leaving our standard output ours.
        ::setpgid(0, 0);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        // Signals from a process that is no longer current are ignored.
        if (process != process_) return;
        ended(exitCode, status == QProcess::CrashExit);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A failed start is handled here because no `finished` signal follows it; a crash still
        // arrives through `finished`.
        if (process != process_ || error != QProcess::FailedToStart) return;
        problem_(QStringLiteral("the command for message %1 could not start: %2")
                     .arg(current_.msgID)
                     .arg(process->errorString()));
        ended(0, false);
    });
    process->start(QIODevice::ReadWrite);
    // The text, then the end of input; a command that does not read it is not held up.
    process->write(current_.text.toUtf8());
    process->closeWriteChannel();
    // For example, `timeoutSeconds_` of 30 arms `limit_` for 30000 ms.
    limit_->start(timeoutSeconds_ * 1000);
}

void ArrivalCommand::ended(int exitCode, bool crashed) {
    limit_->stop();
    kill_->stop();
    const int64_t id = current_.msgID;
    // A timeout is checked first because the signal that stops the command also makes its status a
    // crash.
    if (timedOut_)
        problem_(QStringLiteral("the command for message %1 ran past %2 s and was stopped")
                     .arg(id)
                     .arg(timeoutSeconds_));
    else if (crashed)
        problem_(QStringLiteral("the command for message %1 was killed by a signal").arg(id));
    else if (exitCode != 0)
        problem_(QStringLiteral("the command for message %1 ended with status %2").arg(id).arg(exitCode));
    // Every outcome, failures included, marks the message ran, so it is not run again at the next
    // start.
    forget(id);
    if (process_) process_->deleteLater();
    process_ = nullptr;
    // Deferred to the event loop, so the next process is not started from inside this one's
    // finished handler.
    QTimer::singleShot(0, this, [this] { next(); });
}

void ArrivalCommand::stop() {
    if (stopped_) return;
    stopped_ = true;
    queue_.clear();
    limit_->stop();
    kill_->stop();
    QProcess* process = process_.data();
    process_ = nullptr;
    if (!process) return;
    // Cut off, it stays on the list: it runs again at the next start.
    disconnect(process, nullptr, this, nullptr);
    const pid_t group = static_cast<pid_t>(process->processId());
    if (group > 0) {
        ::kill(-group, SIGTERM);
        if (!process->waitForFinished(kKillGraceMs)) {
            ::kill(-group, SIGKILL);
            process->waitForFinished(kKillGraceMs);
        }
    }
    delete process;
}
