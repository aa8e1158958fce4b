/*
 * Runs the long-lived watch loop: a push channel, a single pull in flight at a time with retry
 * back-off, and optional saving through WatchFolder and running through ArrivalCommand. run() sets
 * these up in order and requests the first pull. Pushes naming a newer message id, reconnections
 * after the first successful pull, and the retry timer all go through requestPull(). Each pull's
 * stored() callback prints the fresh messages and hands them to the folder and the command queue,
 * and pulled() reports the outcome and schedules the next try. quit() stops everything and
 * finishes with success.
 */
#include "cli/WatchCommand.h"

#include "cli/ArrivalCommand.h"
#include "cli/GetCommand.h"
#include "cli/ListCommand.h"
#include "cli/PullCommand.h"
#include "platform/SignalQuitter.h"
#include "cli/UploadStateText.h"
#include "cli/WatchFolder.h"
#include "lib/json/JsonValue.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/PushService.h"
#include "protocol/ErrorCode.h"
#include "service/UpdateDeviceTokenOperation.h"
#include "service/UpdatePubkeyOperation.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <vector>

// The command timeout starts at ArrivalCommand's default and changes only with --exec-timeout.
WatchCommand::WatchCommand() : commandTimeoutSeconds_(ArrivalCommand::kDefaultTimeoutSeconds) {}

WatchCommand::~WatchCommand() = default;

QString WatchCommand::summary() const {
    return QStringLiteral("stay connected, print new messages (--download-dir DIR saves files)");
}

QString WatchCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo watch [--download-dir DIR] [--json] [--exec CMD [--exec-timeout SECONDS]]\n"
        "\n"
        "Stays connected to the service's push channel (reconnecting after 1 s, 2 s, ... up to 30 s\n"
        "when it breaks) and pulls like `parcelo pull` once at start, on every push for a message\n"
        "it does not have yet and after each reconnection: the new messages are stored and then\n"
        "deleted on the service. Each new message is printed as it is stored, one line in the\n"
        "format of `parcelo list` (with --json: one JSON object per line with the members of\n"
        "`parcelo list --json`). A failed pull is reported and tried again after a\n"
        "back-off (5 s, doubling up to 5 minutes) or at the next push.\n"
        "\n"
        "--download-dir DIR saves the attachment of every new message into DIR (made when missing),\n"
        "and at start those of stored messages that were never saved into DIR (DIR's list of saved\n"
        "messages is kept in the profile, under watch-saved/; phone-made photos are left out).\n"
        "A file is downloaded into the profile first, its partial data kept in the profile's tmp so\n"
        "that a stopped download resumes on the next start; only a download whose status and sizes\n"
        "are sound goes into DIR, under a hidden name (.parcelo-ID.part) until it is complete.\n"
        "Each file is kept once on disk: where DIR is on the profile's file system, DIR's file is a\n"
        "second name (a hard link) of the profile's, so editing one edits both; elsewhere the file\n"
        "is copied, and once the copy is whole and synced the profile keeps only a symbolic link to\n"
        "it. `parcelo get` and the window find the file either way; deleting the message never\n"
        "removes DIR's file. A file you remove from DIR is not downloaded again.\n"
        "Names are made safe and never replace a file: \"name (2).ext\", \"name (3).ext\", ...\n"
        "Each saved file's path is printed on a line of its own (with --json: {\"id\":ID,\"saved\":PATH}).\n"
        "Before a download starts, the file systems of the profile and of DIR must have room for\n"
        "the stated size plus a margin (1 % and 8 MiB); without it, that message waits like a failed\n"
        "download. A failed download is reported on standard error and tried again at the next\n"
        "push or pull, or after a back-off (30 s, doubling up to 15 minutes); the other messages go on.\n"
        "\n"
        "--exec CMD runs CMD once for every new message, after its file is saved into DIR (with\n"
        "--download-dir and an attachment), else as soon as the message is stored. CMD is split into\n"
        "words at spaces; double quotes keep spaces inside a word and \"\"\" is a literal quote (the\n"
        "rule of QProcess::splitCommand). It runs without a shell: to use one, name it\n"
        "(sh -c \"...\") or run a script. It gets the message in its environment: PARCELO_ID,\n"
        "PARCELO_TEXT, PARCELO_SIGNATURE (the sender's signature), PARCELO_PATH (the saved file,\n"
        "empty when none), PARCELO_NAME, PARCELO_SIZE and PARCELO_TYPE (the attachment's name,\n"
        "stated size in bytes and type, empty without one), and the text on standard input. Its\n"
        "standard output and error go to standard error. One command runs at a time, in the order\n"
        "the messages become ready; the others wait their turn. A command running longer than\n"
        "--exec-timeout SECONDS (default 60) gets SIGTERM, 2 s later SIGKILL, with all it started.\n"
        "A command that fails, hangs or cannot start is reported (\"parcelo: the command for\n"
        "message ID ...\") and not repeated; the receiver goes on. Each message is written down in\n"
        "the profile (watch-exec.txt) before its command runs and again after: a command that\n"
        "never ran, or was cut off when watch ended, runs at the next start of watch --exec.\n"
        "\n"
        "Examples:\n"
        "  parcelo watch --exec 'xargs -0 notify-send --app-name=Parcelo \"New message\"'\n"
        "      a desktop notification for each message (in the desktop session); xargs -0 hands\n"
        "      the text from standard input to notify-send as one argument\n"
        "  parcelo watch --download-dir ~/Downloads/Parcelo --exec ~/bin/parcelo-to-photos\n"
        "      with a script that moves pictures on into the photo library:\n"
        "        #!/bin/sh\n"
        "        case \"$PARCELO_TYPE\" in image/*) ;; *) exit 0 ;; esac\n"
        "        mkdir -p \"$HOME/Pictures/Parcelo\" && mv -n -- \"$PARCELO_PATH\" "
        "\"$HOME/Pictures/Parcelo/\"\n"
        "\n"
        "Ends with status 0 on SIGINT (Ctrl-C) or SIGTERM; partial downloads are kept for the next\n"
        "start. Exit status 3 when DIR cannot be made or written or CMD cannot be found.");
}

bool WatchCommand::parseArguments(const QStringList& arguments, QString* problem) {
    // Options may repeat, and the last value wins; both `--opt VALUE` and `--opt=VALUE` are
    // accepted.
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--json")) {
            json_ = true;
            continue;
        }
        if (argument == QLatin1String("--download-dir") || argument.startsWith(QLatin1String("--download-dir="))) {
            const bool inline_ = argument.contains(QLatin1Char('='));
            if (!inline_ && i + 1 >= arguments.size()) {
                *problem = QStringLiteral("--download-dir needs a directory");
                return false;
            }
            // section(..., 1) keeps everything after the first '=', so --download-dir=a=b gives
            // "a=b" and --download-dir= gives an empty directory, which is refused.
            downloadDirectory_ = inline_ ? argument.section(QLatin1Char('='), 1) : arguments[++i];
            if (downloadDirectory_.isEmpty()) {
                *problem = QStringLiteral("--download-dir needs a directory");
                return false;
            }
            continue;
        }
        if (argument == QLatin1String("--exec") || argument.startsWith(QLatin1String("--exec="))) {
            const bool inline_ = argument.contains(QLatin1Char('='));
            if (!inline_ && i + 1 >= arguments.size()) {
                *problem = QStringLiteral("--exec needs a command");
                return false;
            }
            command_ = inline_ ? argument.section(QLatin1Char('='), 1) : arguments[++i];
            // A command that splits into no words, such as one that is empty or only spaces, is
            // refused.
            if (ArrivalCommand::split(command_).isEmpty()) {
                *problem = QStringLiteral("--exec needs a command");
                return false;
            }
            continue;
        }
        if (argument == QLatin1String("--exec-timeout") ||
            argument.startsWith(QLatin1String("--exec-timeout="))) {
            const bool inline_ = argument.contains(QLatin1Char('='));
            // A missing value becomes an empty string, which toInt rejects, so `--exec-timeout` at
            // the end of the line fails the range check.
            const QString value = inline_                    ? argument.section(QLatin1Char('='), 1)
                                  : i + 1 < arguments.size() ? arguments[++i]
                                                             : QString();
            bool ok = false;
            commandTimeoutSeconds_ = value.toInt(&ok);
            // A day at most: the limit is there to catch a command that hangs.
            if (!ok || commandTimeoutSeconds_ < 1 || commandTimeoutSeconds_ > 86400) {
                *problem = QStringLiteral("--exec-timeout needs a number of seconds from 1 to 86400");
                return false;
            }
            continue;
        }
        *problem = QStringLiteral("unknown argument %1").arg(argument);
        return false;
    }
    return true;
}

void WatchCommand::run() {
    // Made here, after the shell's own handlers: from now on a signal ends the loop, not the process.
    quitter_ = new SignalQuitter(this);
    // The quit request is queued through a signal connection, so quit() runs from the event loop,
    // not inside the signal.
    connect(quitter_, &SignalQuitter::quitRequested, this, [this] { quit(); });

    if (!downloadDirectory_.isEmpty()) {
        // The directory is made absolute against the current directory at start, so later
        // resolution does not depend on it.
        folder_ = std::make_unique<WatchFolder>(
            QFileInfo(downloadDirectory_).absoluteFilePath(),
            [this](const QString& path, int64_t msgID) { savedFile(path, msgID); },
            [](const QString& text) { printProblem(text); }, [](const QString& text) { printError(text); });
        QString problem;
        // A directory that cannot be opened ends the command locally before any network work.
        if (!folder_->open(&problem)) {
            folder_.reset();
            return finishLocally(problem);
        }
    }

    // command_ is null only when --exec was not given.
    if (!command_.isNull()) {
        const QStringList program = ArrivalCommand::split(command_);
        // Found now rather than failing once for every message.
        if (!program.front().contains(QLatin1Char('/')) &&
            QStandardPaths::findExecutable(program.front()).isEmpty())
            return finishLocally(QStringLiteral("cannot find the command %1 (--exec)").arg(program.front()));
        arrivalCommand_ = std::make_unique<ArrivalCommand>(program, commandTimeoutSeconds_,
                                                           [](const QString& text) { printProblem(text); });
        QString problem;
        if (!arrivalCommand_->open(&problem)) {
            arrivalCommand_.reset();
            return finishLocally(problem);
        }
        // Commands left unfinished by an earlier run are handled before the first pull is
        // requested.
        resumeCommands();
    }

    pullRetryTimer_ = new QTimer(this);
    // Single shot: each failed pull re-arms it in pulled() with the current delay.
    pullRetryTimer_->setSingleShot(true);
    connect(pullRetryTimer_, &QTimer::timeout, this, [this] { requestPull(); });

    push_ = new PushService(QUrl(AppConfig::url(AppConfig::Key::ServiceHost)), this);
    // The push token is kept in the profile root, in the file push_token.
    push_->setTokenFile(QDir(AppPaths::profileRoot()).filePath(QStringLiteral("push_token")));
    connect(push_, &PushService::registered, this, [this](const QByteArray& token) { bindPushToken(token); });
    connect(push_, &PushService::registrationFailed, this, [](const Error& error) {
        // Said once; the channel keeps trying with its back-off.
        printProblem(QStringLiteral("the push channel of %1 cannot be reached: %2; trying again")
                         .arg(AppConfig::serviceHost(), error.description));
    });
    connect(push_, &PushService::notificationReceived, this, [this](const JsonValue& payload) { pushed(payload); });
    // After a break pushes may have been missed: the channel only repeats the newest one.
    connect(push_, &PushService::listeningChanged, this, [this](bool listening) {
        // announced_ is set only after the first successful pull, so the first connection does not
        // repeat the pull run() has already requested.
        if (listening && announced_) requestPull();
    });

    // The pull is requested before the channel starts, so waiting messages are fetched even if the
    // channel never connects.
    requestPull();
    push_->start();
    if (folder_) folder_->addStored();
}

void WatchCommand::savedFile(const QString& path, int64_t msgID) {
    if (!json_) {
        printLine(path);
    } else {
        QJsonObject object{{QStringLiteral("id"), QJsonValue(static_cast<qint64>(msgID))},
                           {QStringLiteral("saved"), path}};
        printLine(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    // A command runs here only for a message held back waiting for this file. remove() is false
    // for any other id, so a file saved for an older stored message starts no command.
    if (arrivalCommand_ && awaitingFile_.remove(msgID)) runCommandFor(GetCommand::findMessage(msgID), path);
}

void WatchCommand::runCommandFor(const VxMessage* message, const QString& path) {
    // A message deleted in the meantime (findMessage gives null) runs no command.
    if (!message) return;
    ArrivalCommand::Arrival arrival;
    arrival.msgID = message->msgID();
    arrival.text = message->content();
    arrival.signature = message->signature();
    arrival.path = path;
    // Without an attachment, name, size and type keep their default values.
    if (const Enclosure* enclosure = message->enclosure()) {
        arrival.name = enclosure->fileName();
        arrival.size = enclosure->fileSize();
        arrival.type = enclosure->type();
    }
    arrivalCommand_->enqueue(arrival);
}

void WatchCommand::resumeCommands() {
    for (const int64_t id : arrivalCommand_->unfinished()) {
        const VxMessage* message = GetCommand::findMessage(id);
        // Each unfinished id takes one of three paths: forgotten when the message is gone, held
        // until its file is saved, or queued at once with the saved path, or with an empty path
        // when there is no folder.
        if (!message) {
            // Deleted since: nothing left to tell the command.
            arrivalCommand_->forget(id);
        } else if (folder_ && WatchFolder::wanted(message) && !folder_->isSaved(id)) {
            // Its file is still to be saved, so its command waits for savedFile().
            awaitingFile_.insert(id);
        } else {
            runCommandFor(message, folder_ ? folder_->savedPath(id) : QString());
        }
    }
}

void WatchCommand::bindPushToken(const QByteArray& deviceToken) {
    // As the window client does: the service sends this device's pushes to the token it was told.
    const QString token = QString::fromLatin1(deviceToken.toHex());
    User* user = User::defaultUser();
    // The sealing key goes with every refresh, even of a token the service knows already: a
    // service that lost the key learns it again.
    UpdatePubkeyOperation::shareOperation()->publish();
    // Only a changed token is stored on the user and sent to the service; the key is published on
    // every call.
    if (token == user->token()) return;
    user->setNewToken(token);
    UpdateDeviceTokenOperation::shareOperation()->asynStartOperation();
}

void WatchCommand::pushed(const JsonValue& payload) {
    const int64_t msgid = payload[std::string_view("params")][std::string_view("msgid")].toInt64();
    // Failed files get their next try with every push, as a person would tap them again.
    if (folder_) folder_->retryFailed();
    // lastmsgid() is optional, and an empty one compares below any id, so before any message every
    // push pulls. With last id 120, a push for 118 pulls nothing.
    if (User::defaultUser()->lastmsgid() < msgid) requestPull();
}

void WatchCommand::requestPull() {
    // After quit() no new pull starts, whether from a push, a timer or a reconnection.
    if (quitting_) return;
    if (pull_.isRunning()) {
        // A push during a pull may name a message the running fetch was too early for.
        pullAgain_ = true;
        return;
    }
    // A pull starting now supersedes a scheduled retry; pulled() re-arms the timer if this pull
    // fails.
    pullRetryTimer_->stop();
    // The last id is taken before the fetch; 0 when there is none, so every stored message counts
    // as fresh.
    const int64_t lastBefore = User::defaultUser()->lastmsgid().value_or(0);
    pull_.start([this, lastBefore](int) { stored(lastBefore); }, [this](const CliPull::Outcome& outcome) { pulled(outcome); });
}

void WatchCommand::stored(int64_t lastBefore) {
    // The fetch stored every message above the last id it had, in one save.
    std::vector<const VxMessage*> fresh;
    FetchedResultsController* messages = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    const int count = messages->numberOfObjects();
    for (int i = 0; i < count; ++i) {
        const VxMessage* message = messages->objectAtIndex(i);
        // Skipped are messages at or below the previous last id, and those that are phone-made by
        // id or by UploadStateText's test.
        if (!message || message->msgID() <= lastBefore || VxMessage::isPhoneMadeMsgID(message->msgID()) ||
            UploadStateText::isPhoneMade(message))
            continue;
        fresh.push_back(message);
    }
    // Sorted by ascending id, so lines and commands follow message order whatever order the
    // controller returns.
    std::sort(fresh.begin(), fresh.end(), [](const VxMessage* a, const VxMessage* b) { return a->msgID() < b->msgID(); });
    if (arrivalCommand_) {
        std::vector<int64_t> ids;
        for (const VxMessage* message : fresh) ids.push_back(message->msgID());
        // All fresh ids are recorded with the command queue before any of them is queued or run.
        arrivalCommand_->remember(ids);
    }
    for (const VxMessage* message : fresh) {
        printLine(json_ ? ListCommand::jsonLine(message) : ListCommand::textLine(message));
        // The command of a message with a file to save waits for the file.
        if (arrivalCommand_ && folder_ && WatchFolder::wanted(message))
            awaitingFile_.insert(message->msgID());
        else if (arrivalCommand_)
            runCommandFor(message, QString());
        // The folder gets each message after its line is printed; the folder decides for itself
        // which messages it saves.
        if (folder_) folder_->add(message);
    }
}

void WatchCommand::pulled(const CliPull::Outcome& outcome) {
    if (quitting_) return;
    // A fetch failure and deletions that could not be sent both schedule a retry.
    const bool retryLater = !outcome.fetched || outcome.deletionsFailed;
    if (!outcome.fetched) {
        QString reason = reasonOf(outcome.error);
        // The error's description is added in parentheses only when it is non-empty and differs
        // from the reason.
        if (outcome.error && !outcome.error->description.isEmpty() && outcome.error->description != reason)
            reason = QStringLiteral("%1 (%2)").arg(reason, outcome.error->description);
        // The delay printed is the one about to be used, because pullRetryMs_ is doubled only
        // after the timer is armed below.
        printProblem(QStringLiteral("pulling from %1 failed: %2; trying again in %3 s or at the next push")
                         .arg(AppConfig::serviceHost(), reason)
                         .arg(pullRetryMs_ / 1000));
    } else if (outcome.deletionsFailed) {
        printProblem(PullCommand::pendingDeletionsText(QStringLiteral("a later pull")));
    }
    // The "watching" line is printed once, after the first successful fetch.
    if (outcome.fetched && !announced_) {
        announced_ = true;
        printError(QStringLiteral("watching for messages to %1%2 (Ctrl-C ends)")
                       .arg(User::defaultUser()->toid(),
                            folder_ ? QStringLiteral(", saving files into %1").arg(folder_->directory()) : QString()));
    }
    // Files that waited for room or a sound answer get their next try with every pull too.
    if (outcome.fetched && folder_) folder_->retryFailed();
    if (pullAgain_) {
        pullAgain_ = false;
        // A push that arrived during the pull is served at once. The back-off is not armed then,
        // and the retry delay keeps its value.
        return requestPull();
    }
    if (retryLater) {
        pullRetryTimer_->start(pullRetryMs_);
        // The delay doubles after each armed retry, capped at kMaxPullRetryMs; a clean pull resets
        // it to kFirstPullRetryMs.
        pullRetryMs_ = std::min(pullRetryMs_ * 2, kMaxPullRetryMs);
    } else {
        pullRetryMs_ = kFirstPullRetryMs;
    }
}

void WatchCommand::quit() {
    // A second signal while quitting does nothing.
    if (quitting_) return;
    quitting_ = true;
    // The running pull is abandoned, and quitting_ makes any late pulled() or requestPull() return
    // at once.
    pull_.abandon();
    if (pullRetryTimer_) pullRetryTimer_->stop();
    if (push_) push_->stop();
    if (folder_) folder_->stop();
    if (arrivalCommand_) arrivalCommand_->stop();
    finish(kExitSuccess);
}
