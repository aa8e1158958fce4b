/*
 * Implements the get command: parseArguments stores the id and the optional directory, and run
 * finds the message, checks disk room and then either delivers an attachment that is already
 * downloaded or starts the download and waits for the attachment's signals. Every such signal
 * leads to downloadEnded, which decides one turn later whether to report the error or call
 * deliver. deliver prints the stored path, or with --to hands the file to a FolderDelivery and
 * prints the copy's path once it reports back. The signal connections kept in connections_ are
 * dropped once the download has ended or the attachment goes away, so a later signal cannot decide
 * a second time.
 */
#include "cli/GetCommand.h"

#include "cli/TerminalProgressBar.h"
#include "lib/core/OptionParser.h"
#include "model/CoredataMgr.h"
#include "model/DiskRoom.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "protocol/ErrorCode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>

// The lambdas connected in run capture this, so they must not outlive the command.
GetCommand::~GetCommand() { disconnectAll(); }

QString GetCommand::summary() const { return QStringLiteral("download a message's attachment (--to DIR to copy it)"); }

QString GetCommand::usage() const {
    return QStringLiteral(
        "usage: parcelo get ID [--to DIR]\n"
        "\n"
        "Downloads the attachment of the stored message with service id ID (see `parcelo list`),\n"
        "showing a progress bar on standard error, and prints the path of the file. A download\n"
        "that was interrupted resumes where it stopped. With --to the file is copied into DIR\n"
        "under its own name (a number is added when that name is taken), with the file mode new\n"
        "files of yours get.\n"
        "Before the download starts, the file systems of the profile (and of DIR) must have room\n"
        "for the stated size plus a margin (1 % and 8 MiB).\n"
        "Exit status 3 when there is no such message, it has no attachment, there is no room for it\n"
        "or the copy cannot be written; 1 when the download fails.");
}

bool GetCommand::parseArguments(const QStringList& arguments, QString* problem) {
    OptionParser parser;
    // Without --to the member stays a null QString; the rest of the command tests isNull, so "no
    // copy" is told apart from a given directory.
    parser.value(QStringLiteral("--to"), QStringLiteral("a directory"), &targetDirectory_);
    if (!parser.parse(QStringList{name()} + arguments)) {
        *problem = parser.problem();
        return false;
    }
    const QStringList ids = parser.arguments();
    if (ids.size() != 1) {
        *problem = ids.isEmpty() ? QStringLiteral("get needs a message id")
                                 : QStringLiteral("get takes one message id");
        return false;
    }
    bool ok = false;
    const qlonglong id = ids.front().toLongLong(&ok);
    // Text such as "12a" fails the conversion; "0" or "-5" convert but are refused by the range
    // check.
    if (!ok || id <= 0) {
        *problem = QStringLiteral("not a message id: %1").arg(ids.front());
        return false;
    }
    msgID_ = id;
    // Checked here so that a wrong directory is reported before anything is downloaded.
    if (!targetDirectory_.isNull() && !QFileInfo(targetDirectory_).isDir()) {
        *problem = QStringLiteral("not a directory: %1").arg(targetDirectory_);
        return false;
    }
    return true;
}

// A linear search through the message list; null entries are skipped, and nullptr comes back when
// no entry has the id.
VxMessage* GetCommand::findMessage(int64_t msgID) {
    FetchedResultsController* messages = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    const int count = messages->numberOfObjects();
    for (int i = 0; i < count; ++i) {
        VxMessage* message = messages->objectAtIndex(i);
        if (message && message->msgID() == msgID) return message;
    }
    return nullptr;
}

void GetCommand::run() {
    VxMessage* message = findMessage(msgID_);
    if (!message) {
        return finishLocally(QStringLiteral("no stored message with id %1 (run `parcelo pull` first?)").arg(msgID_));
    }
    enclosure_ = message->enclosure();
    if (!enclosure_) {
        return finishLocally(QStringLiteral("message %1 has no attachment").arg(msgID_));
    }
    // Room first: a download that fills the disk halfway helps nobody. A resumed one only writes
    // what is missing; the copy for --to takes the whole file again.
    const int64_t stated = std::max<int64_t>(enclosure_->fileSize(), 0);
    // A partial file left by an interrupted download shrinks what the cache still needs. For
    // example, a stated size of 100 MB with 30 MB already in the partial file asks 70 MB of the
    // cache but 100 MB of the --to directory, which takes the whole file. A negative stated size
    // counts as 0.
    const QFileInfo partial(PathMgr::getTempFilePath(PathMgr::enclosureTempName(message->msgID())));
    std::vector<DiskRoom::Need> needs;
    if (!enclosure_->isDownloaded()) {
        needs.push_back({PathMgr::getEnclosureCachePath(),
                         std::max<int64_t>(stated - (partial.exists() ? partial.size() : 0), 0)});
        // The temporary directory is listed with no bytes of its own, so only its general room is
        // checked.
        needs.push_back({PathMgr::applicationTemporaryDirectory(), 0});
    }
    if (!targetDirectory_.isNull()) needs.push_back({targetDirectory_, stated});
    if (const QString shortage = DiskRoom::shortage(needs); !shortage.isEmpty())
        return finishLocally(QStringLiteral("%1 (%2) does not fit: %3")
                                 .arg(enclosure_->fileName(), DiskRoom::readableBytes(stated), shortage));
    // Nothing to wait for: no signals are connected and the file goes straight to delivery.
    if (enclosure_->isDownloaded()) return deliver();

    // Printed only when the partial file holds bytes; an empty one is not worth mentioning.
    if (partial.exists() && partial.size() > 0)
        printError(QStringLiteral("resuming %1 after %2 bytes").arg(enclosure_->fileName()).arg(partial.size()));

    // Both ends of a download are announced: the file's name arrives, or the error does. A picture
    // then gets its screen-sized rendition, which we let finish so that it is stored too.
    connections_.push_back(QObject::connect(enclosure_, &Enclosure::localPathChanged, enclosure_, [this] { downloadEnded(); }));
    // Three signals lead to downloadEnded, so it may run several times for one download; its own
    // checks decide which call acts.
    connections_.push_back(
        QObject::connect(enclosure_, &Enclosure::lastGetEnclosureErrorChanged, enclosure_, [this] { downloadEnded(); }));
    connections_.push_back(
        QObject::connect(enclosure_, &Enclosure::bigThumbLocalPathChanged, enclosure_, [this] { downloadEnded(); }));
    // The attachment is being released: the connections go first, and the pointer is cleared so
    // that a pending downloadEnded finds it null and does nothing.
    connections_.push_back(QObject::connect(enclosure_, &Enclosure::willReleaseChanged, enclosure_, [this] {
        disconnectAll();
        enclosure_ = nullptr;
        finishLocally(QStringLiteral("the message went away"));
    }));
    progress_ = std::make_unique<TerminalProgressBar>(enclosure_->fileName());
    enclosure_->startDownloadEnclosure();
    enclosure_->setDownloadEnclosureProgressDelegate(progress_.get());
}

void GetCommand::downloadEnded() {
    // Decide on the next turn: the attachment finishes its own bookkeeping first.
    QTimer::singleShot(0, [this] {
        // Already finished (an earlier call decided), or the attachment went away in the meantime.
        if (isFinished() || !enclosure_) return;
        // Still downloading, or the big thumbnail is still being made: a later signal will call
        // again.
        if (enclosure_->isDownloading() || enclosure_->isGeneratingBigThumb()) return;
        if (progress_) progress_->finishLine();
        if (!enclosure_->isDownloaded()) {
            disconnectAll();
            // The owner's sentence, preceded by what exactly went wrong (the status the server
            // answered with, how many bytes arrived), which a terminal has room for.
            const OptionalError error = enclosure_->lastGetEnclosureError();
            // The server's description is printed only for failures that are not local ones;
            // finishWithError still gets the error and the host either way.
            if (error && !error->description.isEmpty() && !isLocalFailure(*error)) printProblem(error->description);
            return finishWithError(error, hostOf(enclosure_->url()));
        }
        deliver();
    });
}

// Reached from run with no connections and from downloadEnded with some; disconnecting here covers
// both cases.
void GetCommand::deliver() {
    disconnectAll();
    const QString stored = enclosure_->absuloteLocalPath();
    if (targetDirectory_.isNull()) {
        printLine(stored);
        return finish(kExitSuccess);
    }
    // The stored copy is private to the profile; the copy handed out is an ordinary file of the
    // user's, with the mode their umask gives new files.
    delivery_ = std::make_unique<FolderDelivery>(stored, targetDirectory_, enclosure_->fileName(),
                                                 QStringLiteral(".parcelo-get-%1.part").arg(msgID_));
    // Copy mode with no expected size, so the source's size is not checked. The temporary name
    // depends only on the message id, so a second run for the same message reuses a leftover name
    // instead of leaving a second one behind.
    delivery_->start([this](const QString& savedPath, const QString& problem) {
        // An empty saved path means the copy failed; the problem then becomes the local failure.
        if (savedPath.isEmpty()) return finishLocally(problem);
        printLine(savedPath);
        finish(kExitSuccess);
    });
}

QString GetCommand::hostOf(const QString& url) {
    const QUrl parsed(url);
    if (parsed.host().isEmpty()) return AppConfig::serviceHost();
    const QString host = parsed.host().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(parsed.host()) : parsed.host();
    const bool tls = parsed.scheme() == QLatin1String("https");
    return QStringLiteral("%1%2:%3").arg(tls ? QStringLiteral("https://") : QString(), host).arg(parsed.port(tls ? 443 : 80));
}

void GetCommand::disconnectAll() {
    for (const auto& connection : connections_) QObject::disconnect(connection);
    connections_.clear();
}
