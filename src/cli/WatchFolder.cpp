/*
 * Keeps a download folder filled with the attachments of received messages, one job per message id
 * in jobs_. add and addStored queue jobs; pump starts those whose back-off has passed, up to
 * kMaxParallel at once; begin checks room and starts or skips the profile download; downloadEnded
 * picks deliver or failed; and the FolderDelivery made by deliver calls saved once the file is in
 * the folder. saved writes the id and path to the folder's ledger before dropping the job, so open
 * on a later start skips it, while failed keeps the job with a growing back-off that armRetryTimer
 * wakes. Once stop has set stopped_, add and pump do nothing.
 */
#include "cli/WatchFolder.h"

#include "cli/GetCommand.h"
#include "cli/UploadStateText.h"
#include "model/CoredataMgr.h"
#include "model/DiskRoom.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/VxMessage.h"
#include "platform/AppPaths.h"
#include "protocol/ErrorCode.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

// Null messages, phone-made ids and phone-made messages are refused; anything else needs an
// enclosure with a non-empty url.
bool WatchFolder::wanted(const VxMessage* message) {
    if (!message || VxMessage::isPhoneMadeMsgID(message->msgID()) || UploadStateText::isPhoneMade(message)) return false;
    const Enclosure* enclosure = message->enclosure();
    return enclosure && !enclosure->url().isEmpty();
}

// retryTimer_ has this as its parent, so Qt deletes it; clock_ starts here, and every notBeforeMs
// is measured from this moment.
WatchFolder::WatchFolder(QString directory, Saved saved, Problem problem, Note note)
    : directory_(std::move(directory)),
      savedLine_(std::move(saved)),
      problem_(std::move(problem)),
      note_(std::move(note)),
      retryTimer_(new QTimer(this)) {
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, [this] { pump(); });
    clock_.start();
}

// Cancels running downloads and drops their connections before the members go away.
WatchFolder::~WatchFolder() { stop(); }

QString WatchFolder::ledgerPath(const QString& directory) {
    // The list's name is the first 32 hex characters of the SHA-256 of the encoded path, so two
    // spellings of one folder would get two lists; open canonicalises the path before asking.
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(directory), QCryptographicHash::Sha256).toHex().left(32);
    return QDir(AppPaths::profileRoot()).filePath(QStringLiteral("watch-saved/%1.txt").arg(QString::fromLatin1(digest)));
}

bool WatchFolder::open(QString* problem) {
    // The folder is the owner's own, like a download folder: it gets the mode their umask gives.
    if (!QDir().mkpath(directory_) || !QFileInfo(directory_).isDir()) {
        *problem = QStringLiteral("cannot make the folder %1").arg(directory_);
        return false;
    }
    if (!QFileInfo(directory_).isWritable()) {
        *problem = QStringLiteral("cannot write into the folder %1").arg(directory_);
        return false;
    }
    // mkpath has just succeeded, so the path exists and can be canonicalised; the ledger is keyed
    // on this form.
    directory_ = QFileInfo(directory_).canonicalFilePath();
    const QString ledger = ledgerPath(directory_);
    if (!AppPaths::makePrivateDirectory(QFileInfo(ledger).path())) {
        *problem = QStringLiteral("cannot make %1").arg(QFileInfo(ledger).path());
        return false;
    }
    QFile file(ledger);
    // A missing ledger is not an error: nothing has been saved into this folder yet.
    if (file.exists() && !file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot read %1: %2").arg(ledger, file.errorString());
        return false;
    }
    if (file.isOpen()) {
        // "ID<tab>PATH" per file; lists written before paths were kept hold the id alone.
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype tab = line.indexOf('\t');
            bool ok = false;
            // Lines that are not a number, such as the "#" header or the empty piece after the
            // last newline, leave ok false and are skipped. "42\t/d/a.jpg" gives id 42 with path
            // "/d/a.jpg"; "42" alone gives an empty path. A repeated id keeps the later path.
            const qint64 id = (tab < 0 ? line : line.left(tab)).trimmed().toLongLong(&ok);
            if (ok) saved_.insert(id, tab < 0 ? QString() : QString::fromUtf8(line.mid(tab + 1)));
        }
    }
    return true;
}

bool WatchFolder::appendToLedger(int64_t msgID, const QString& path, QString* problem) {
    const QString ledger = ledgerPath(directory_);
    QFile file(ledger);
    // Checked before open, which creates the file: only a new list gets the header and owner-only
    // permissions.
    const bool fresh = !file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *problem = QStringLiteral("cannot write %1: %2").arg(ledger, file.errorString());
        return false;
    }
    if (fresh) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QStringLiteral("# messages whose attachment parcelo watch saved into %1\n").arg(directory_).toUtf8());
    }
    // A path with a line break would break the list: such a path is left out, the id is enough.
    const QByteArray where = path.contains(QLatin1Char('\n')) ? QByteArray() : '\t' + path.toUtf8();
    file.write(QByteArray::number(static_cast<qlonglong>(msgID)) + where + '\n');
    // Written down before the next file starts: a crash must not save this one a second time.
    if (!file.flush() || ::fsync(file.handle()) != 0) {
        *problem = QStringLiteral("cannot write %1: %2").arg(ledger, file.errorString());
        return false;
    }
    return true;
}

void WatchFolder::add(const VxMessage* message) {
    if (stopped_ || !wanted(message)) return;
    const int64_t id = message->msgID();
    // One job per id: an id that is saved or already queued is ignored.
    if (saved_.contains(id) || jobs_.count(id)) return;
    // A default Job is not running and has notBeforeMs 0, so the pump below may start it at once.
    Job& job = jobs_[id];
    job.msgID = id;
    pump();
}

void WatchFolder::addStored() {
    FetchedResultsController* messages = CoredataMgr::shareCoreDataMgr()->frcForMessages();
    const int count = messages->numberOfObjects();
    // Every stored message goes through add, which does the filtering.
    for (int i = 0; i < count; ++i) add(messages->objectAtIndex(i));
}

void WatchFolder::retryFailed() {
    for (auto& [id, job] : jobs_)
        if (!job.running) job.notBeforeMs = 0;
    pump();
}

void WatchFolder::stop() {
    stopped_ = true;
    retryTimer_->stop();
    for (auto& [id, job] : jobs_) {
        // Only running jobs hold connections, a delivery or an enclosure; queued ones are simply
        // dropped below.
        if (!job.running) continue;
        job.delivery.reset();  // removes its temporary file
        if (Enclosure* enclosure = job.enclosure.data()) {
            // Cancelled, a download keeps its partial data for the next start to resume.
            enclosure->stopDownloadEnclosure();
            enclosure->stopGenBigThumb();
        }
        release(job);
    }
    jobs_.clear();
    for (const QPointer<Enclosure>& enclosure : renditions_)
        if (enclosure) enclosure->stopGenBigThumb();
    renditions_.clear();
}

void WatchFolder::pump() {
    if (stopped_) return;
    const qint64 now = clock_.elapsed();
    int running = 0;
    // Jobs started by earlier pumps count against kMaxParallel too.
    for (const auto& [id, job] : jobs_) running += job.running ? 1 : 0;
    for (auto& [id, job] : jobs_) {
        if (running >= kMaxParallel) break;
        // notBeforeMs 0 never lies ahead of now, so fresh jobs start at the first free slot.
        if (job.running || job.notBeforeMs > now) continue;
        ++running;
        const int64_t key = id;
        begin(job);
        // A job that could not even start is gone from the map: begin again from the top.
        if (!jobs_.count(key)) return pump();
    }
    armRetryTimer();
}

void WatchFolder::armRetryTimer() {
    qint64 next = -1;
    // The earliest back-off among waiting jobs; jobs with 0 are left out because any pump starts
    // them. With waits ending at 40000 and 70000 ms and the clock at 35000, the timer is set to
    // 5000 ms.
    for (const auto& [id, job] : jobs_)
        if (!job.running && job.notBeforeMs > 0 && (next < 0 || job.notBeforeMs < next)) next = job.notBeforeMs;
    if (next < 0) return retryTimer_->stop();
    // A moment already past is clamped to 0, so the timer fires on the next turn.
    retryTimer_->start(static_cast<int>(std::max<qint64>(0, next - clock_.elapsed())));
}

void WatchFolder::begin(Job& job) {
    const int64_t id = job.msgID;
    // The job keeps only the id, so the message is looked up again now, when the download starts.
    const VxMessage* message = GetCommand::findMessage(id);
    if (!wanted(message)) {
        // Deleted meanwhile (by its owner, on this profile): nothing to save any more.
        jobs_.erase(id);
        return;
    }
    Enclosure* enclosure = message->enclosure();
    job.enclosure = enclosure;
    // Marked running before the room check so that failed, which releases the job, sees it as a
    // started one.
    job.running = true;
    if (const QString shortage = roomProblem(enclosure, id); !shortage.isEmpty())
        return failed(id, QStringLiteral("%1 waits for room: %2").arg(enclosure->fileName(), shortage));
    // Already in the profile: no download, straight to the hand-over into the folder.
    if (enclosure->isDownloaded()) return deliver(job);

    const QFileInfo partial(PathMgr::getTempFilePath(PathMgr::enclosureTempName(id)));
    // Only reported; resuming is up to the enclosure's own download.
    if (partial.exists() && partial.size() > 0)
        note_(QStringLiteral("resuming %1 after %2 bytes").arg(enclosure->fileName()).arg(partial.size()));
    // Both ends of a download are announced: the file's name arrives, or the error does.
    job.connections.push_back(connect(enclosure, &Enclosure::localPathChanged, this, [this, id] { downloadEnded(id); }));
    job.connections.push_back(
        connect(enclosure, &Enclosure::lastGetEnclosureErrorChanged, this, [this, id] { downloadEnded(id); }));
    // When the enclosure goes away the job is dropped without a failure or a ledger line, and the
    // next turn's pump fills the slot.
    job.connections.push_back(connect(enclosure, &Enclosure::willReleaseChanged, this, [this, id] {
        auto found = jobs_.find(id);
        if (found == jobs_.end()) return;
        release(found->second);
        jobs_.erase(found);
        QTimer::singleShot(0, this, [this] { pump(); });
    }));
    enclosure->startDownloadEnclosure();
}

QString WatchFolder::roomProblem(const Enclosure* enclosure, int64_t msgID) const {
    const int64_t stated = std::max<int64_t>(enclosure->fileSize(), 0);
    int64_t profileBytes = 0;
    if (!enclosure->isDownloaded()) {
        // A resumed download only writes what is still missing.
        const QFileInfo partial(PathMgr::getTempFilePath(PathMgr::enclosureTempName(msgID)));
        // A stated 10,000,000 bytes with 4,000,000 already in the partial file needs 6,000,000
        // more; a partial file larger than stated, or a negative stated size, gives 0.
        profileBytes = std::max<int64_t>(stated - (partial.exists() ? partial.size() : 0), 0);
    }
    // On the profile's file system the hand-over is a second name and takes no room of its own,
    // nor does one made before (the profile's name is a link into the folder already); elsewhere
    // the folder takes a whole copy.
    const QString cache = PathMgr::getEnclosureCachePath();
    const bool costsNothing =
        DiskRoom::sameFileSystem(cache, directory_) ||
        (enclosure->isDownloaded() && QFileInfo(enclosure->absuloteLocalPath()).isSymLink());
    return DiskRoom::shortage({{cache, profileBytes},
                               {PathMgr::applicationTemporaryDirectory(), 0},
                               {directory_, costsNothing ? 0 : stated}});
}

void WatchFolder::downloadEnded(int64_t msgID) {
    // Decided on the next turn: the attachment finishes its own bookkeeping first.
    QTimer::singleShot(0, this, [this, msgID] {
        auto found = jobs_.find(msgID);
        if (stopped_ || found == jobs_.end()) return;
        Job& job = found->second;
        Enclosure* enclosure = job.enclosure.data();
        // Both signals of one download land here, as can a download still running or one already
        // handed over; only the first call after it settles goes on.
        if (!job.running || job.delivery || !enclosure || enclosure->isDownloading()) return;
        // Disconnected before deciding, so later signals from this enclosure cannot decide again.
        for (const auto& connection : job.connections) disconnect(connection);
        job.connections.clear();
        if (enclosure->isDownloaded()) return deliver(job);
        // The status the server answered with or how many bytes arrived, then the owner's sentence.
        const OptionalError error = enclosure->lastGetEnclosureError();
        QString reason = CliCommand::reasonOf(error);
        if (error && !error->description.isEmpty()) reason = QStringLiteral("%1 (%2)").arg(error->description, reason);
        failed(msgID, QStringLiteral("downloading %1 failed: %2").arg(enclosure->fileName(), reason));
    });
}

void WatchFolder::deliver(Job& job) {
    Enclosure* enclosure = job.enclosure.data();
    const int64_t id = job.msgID;
    // The copy is written under ".parcelo-ID.part" in the folder; an unknown size is passed as -1.
    job.delivery = std::make_unique<FolderDelivery>(
        enclosure->absuloteLocalPath(), directory_, enclosure->fileName(),
        QStringLiteral(".parcelo-%1.part").arg(id), enclosure->fileSize() > 0 ? enclosure->fileSize() : -1,
        FolderDelivery::Mode::HandOver);
    const QString name = enclosure->fileName();
    job.delivery->start([this, id, name](const QString& savedPath, const QString& problem) {
        // An empty path means nothing was saved; a path with a problem means saved, with a warning
        // passed on.
        if (savedPath.isEmpty()) return failed(id, QStringLiteral("saving %1 failed: %2").arg(name, problem));
        if (!problem.isEmpty()) problem_(problem);
        saved(id, savedPath);
    });
}

void WatchFolder::saved(int64_t msgID, const QString& path) {
    auto found = jobs_.find(msgID);
    if (found == jobs_.end()) return;
    QString problem;
    // A failed ledger write is reported, but the id still counts as saved until this run ends;
    // after a restart the missing line lets the file be saved again.
    if (!appendToLedger(msgID, path, &problem)) problem_(problem);
    saved_.insert(msgID, path);
    // Drops renditions that are gone or finished, then keeps this enclosure if its rendition is
    // still being made, so stop can end it after the job is gone.
    renditions_.erase(std::remove_if(renditions_.begin(), renditions_.end(),
                                     [](const QPointer<Enclosure>& e) { return !e || !e->isGeneratingBigThumb(); }),
                      renditions_.end());
    if (Enclosure* enclosure = found->second.enclosure.data(); enclosure && enclosure->isGeneratingBigThumb())
        renditions_.push_back(enclosure);
    // The job's copier is the one calling: it goes on the next turn.
    found->second.delivery.release()->deleteLater();
    release(found->second);
    jobs_.erase(found);
    // Called after the job left the map and the id entered saved_, so the callback sees the
    // message as saved.
    savedLine_(path, msgID);
    QTimer::singleShot(0, this, [this] { pump(); });
}

void WatchFolder::failed(int64_t msgID, const QString& reason) {
    auto found = jobs_.find(msgID);
    if (found == jobs_.end()) return;
    Job& job = found->second;
    // Unlike saved, the job stays in the map, no longer running, until its wait ends.
    if (job.delivery) job.delivery.release()->deleteLater();
    release(job);
    ++job.failures;
    // 30 s after the first failure, then 60, 120, 240, 480; the sixth would be 960 s and is held
    // to 900. Capping the shift at 16 keeps it from overflowing after many failures.
    const qint64 delay = std::min<qint64>(static_cast<qint64>(kFirstRetryMs) << std::min(job.failures - 1, 16), kMaxRetryMs);
    job.notBeforeMs = clock_.elapsed() + delay;
    problem_(QStringLiteral("%1; trying again in %2 s or at the next message").arg(reason).arg(delay / 1000));
    QTimer::singleShot(0, this, [this] { pump(); });
}

// Leaves delivery alone: each caller disposes of it first.
void WatchFolder::release(Job& job) {
    for (const auto& connection : job.connections) disconnect(connection);
    job.connections.clear();
    job.running = false;
    job.enclosure = nullptr;
}
