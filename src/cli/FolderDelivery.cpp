#include "cli/FolderDelivery.h"

#include "model/PathMgr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString systemError(int number) { return QString::fromLocal8Bit(std::strerror(number)); }
}  // namespace

FolderDelivery::FolderDelivery(QString source, QString directory, QString fileName, QString tempName,
                               qint64 expectedSize, Mode mode)
    : source_(std::move(source)),
      directory_(std::move(directory)),
      fileName_(std::move(fileName)),
      tempPath_(QDir(directory_).filePath(PathMgr::safeFileName(tempName))),
      expectedSize_(expectedSize),
      mode_(mode) {}

FolderDelivery::~FolderDelivery() {
    if (in_ >= 0 || out_ >= 0) {
        closeFiles();
        QFile::remove(tempPath_);
    }
}

QString FolderDelivery::visibleFileName(const QString& fileName) {
    // The sender chose this name and the folder is the owner's: control characters and direction
    // overrides (which make "gpj.exe" read as "exe.jpg") become visible, and a name that would be
    // hidden (".bash_login") or read as an option ("-rf") gets a visible prefix.
    QString name = fileName;
    for (QChar& c : name) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format) c = QLatin1Char('_');
    }
    name = PathMgr::safeFileName(name);
    if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('-'))) name = PathMgr::safeFileName(QLatin1Char('_') + name);
    return name;
}

QString FolderDelivery::freeTargetPath(const QString& directory, const QString& fileName) {
    const QString safe = visibleFileName(fileName);
    QString candidate = QDir(directory).filePath(safe);
    if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? safe.left(dot) : safe;
    const QString extension = dot > 0 ? safe.mid(dot) : QString();
    for (int n = 2;; ++n) {
        candidate = QDir(directory).filePath(visibleFileName(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension)));
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

bool FolderDelivery::renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the flag: a hard link fails on an existing name just the same.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return false;
    // Nor hard links (FAT, some network mounts): the best left is to look first.
    struct stat existing {};
    if (::lstat(target.constData(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

unsigned FolderDelivery::newFileMode() {
    // Read, not set and restored: umask() is the whole process's, and the request thread makes
    // files meanwhile.
    QFile status(QStringLiteral("/proc/self/status"));
    unsigned mask = 022;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const unsigned read = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) mask = read;
        }
    }
    return 0666u & ~mask;
}

void FolderDelivery::start(Done done) {
    done_ = std::move(done);
    const QByteArray source = QFile::encodeName(source_);
    const QByteArray temp = QFile::encodeName(tempPath_);
    const QFileInfo link(source_);
    if (mode_ == Mode::HandOver) {
        // Handed over before, and the run ended before it was written down: the profile's name
        // already leads to the folder's file.
        if (link.isSymLink() &&
            QFileInfo(link.symLinkTarget()).path() == QFileInfo(directory_).absoluteFilePath() &&
            QFileInfo::exists(link.symLinkTarget())) {
            const QString target = link.symLinkTarget();
            return QTimer::singleShot(0, this, [this, target] {
                if (Done done = std::move(done_)) done(target, QString());
            });
        }
    }
    in_ = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in_ < 0) {
        const int number = errno;
        return QTimer::singleShot(0, this, [this, number] { fail(QStringLiteral("cannot read %1: %2").arg(source_, systemError(number))); });
    }
    struct stat info {};
    ::fstat(in_, &info);
    size_ = info.st_size;
    // A leftover of an earlier, interrupted copy goes first; the new file gets the mode new files
    // of the owner get (the umask applies), not the profile's private one.
    ::unlink(temp.constData());
    out_ = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out_ < 0) {
        const int number = errno;
        return QTimer::singleShot(0, this, [this, number] { fail(QStringLiteral("cannot write %1: %2").arg(tempPath_, systemError(number))); });
    }
    if (expectedSize_ >= 0 && size_ != expectedSize_) {
        return QTimer::singleShot(0, this, [this] {
            fail(QStringLiteral("%1 holds %2 bytes, not the %3 the message states").arg(source_).arg(size_).arg(expectedSize_));
        });
    }
    if (mode_ == Mode::HandOver && !link.isSymLink()) {
        // One file system: the folder's file is a second name of the profile's, no block copied.
        // It takes the mode a new file of the owner's gets; the profile's folders stay private.
        ::close(out_);
        out_ = -1;
        ::unlink(temp.constData());
        if (::link(source.constData(), temp.constData()) == 0) {
            linked_ = true;
            copied_ = size_;
            if (::fchmod(in_, static_cast<mode_t>(newFileMode())) != 0 || ::fsync(in_) != 0) {
                const int number = errno;
                return QTimer::singleShot(0, this, [this, number] {
                    fail(QStringLiteral("cannot write %1: %2").arg(tempPath_, systemError(number)));
                });
            }
            return QTimer::singleShot(0, this, [this] { nameIt(); });
        }
        // EXDEV across file systems, EPERM or EOPNOTSUPP where there are no hard links: copied.
        out_ = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out_ < 0) {
            const int number = errno;
            return QTimer::singleShot(0, this, [this, number] {
                fail(QStringLiteral("cannot write %1: %2").arg(tempPath_, systemError(number)));
            });
        }
    }
    // Where the file system shares blocks between files, the copy costs nothing.
    if (::ioctl(out_, FICLONE, in_) == 0) copied_ = size_;
    QTimer::singleShot(0, this, [this] { copySlice(); });
}

void FolderDelivery::copySlice() {
    if (out_ < 0) return;
    qint64 slice = 0;
    while (copied_ < size_ && slice < kSliceBytes) {
        ssize_t moved = -1;
        if (!plainCopy_) {
            moved = ::copy_file_range(in_, nullptr, out_, nullptr, static_cast<size_t>(std::min(size_ - copied_, kSliceBytes - slice)), 0);
            if (moved < 0 && errno == EINTR) continue;
            // Across file systems older kernels refuse; plain reads and writes always work.
            if (moved < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return fail(QStringLiteral("cannot write %1: %2").arg(tempPath_, systemError(errno)));
            plainCopy_ = moved < 0;
        }
        if (moved < 0) {
            char buffer[64 * 1024];
            const ssize_t got = ::pread(in_, buffer, sizeof buffer, copied_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                const QString why = got < 0 ? systemError(errno) : QStringLiteral("it ended early");
                return fail(QStringLiteral("cannot read %1: %2").arg(source_, why));
            }
            ssize_t written = 0;
            while (written < got) {
                const ssize_t put = ::pwrite(out_, buffer + written, static_cast<size_t>(got - written), copied_ + written);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return fail(QStringLiteral("cannot write %1: %2").arg(tempPath_, systemError(put < 0 ? errno : ENOSPC)));
                written += put;
            }
            copied_ += got;
            slice += got;
            continue;
        }
        if (moved == 0) return fail(QStringLiteral("cannot read %1: it ended early").arg(source_));
        copied_ += moved;
        slice += moved;
    }
    if (copied_ < size_) {
        QTimer::singleShot(0, this, [this] { copySlice(); });
        return;
    }
    // On disk before it takes a name that says it is complete.
    if (::fsync(out_) != 0) return fail(QStringLiteral("cannot write %1: %2").arg(tempPath_, systemError(errno)));
    struct stat written {};
    if (::fstat(out_, &written) != 0 || written.st_size != size_)
        return fail(QStringLiteral("cannot write %1: it holds %2 bytes of %3").arg(tempPath_).arg(written.st_size).arg(size_));
    closeFiles();
    nameIt();
}

void FolderDelivery::nameIt() {
    closeFiles();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString target = freeTargetPath(directory_, fileName_);
        if (renameNoReplace(tempPath_, target)) {
            const QString problem =
                mode_ == Mode::HandOver && !linked_ ? replaceSourceWith(target) : QString();
            if (Done done = std::move(done_)) done(target, problem);
            return;
        }
        // Somebody took the name between our look and the rename: the next free one.
        if (errno != EEXIST) return fail(QStringLiteral("cannot name %1: %2").arg(target, systemError(errno)));
    }
    fail(QStringLiteral("no free name for %1 in %2").arg(fileName_, directory_));
}

QString FolderDelivery::replaceSourceWith(const QString& savedPath) const {
    // The saved copy is whole and synced (copySlice); the link takes the profile file's place in
    // one rename, so the profile's name never leads nowhere.
    const QByteArray link = QFile::encodeName(source_ + QStringLiteral(".link"));
    ::unlink(link.constData());
    if (::symlink(QFile::encodeName(savedPath).constData(), link.constData()) != 0 ||
        ::rename(link.constData(), QFile::encodeName(source_).constData()) != 0) {
        const int number = errno;
        ::unlink(link.constData());
        return QStringLiteral("%1 stays in the profile as well: %2")
            .arg(QFileInfo(savedPath).fileName(), systemError(number));
    }
    return QString();
}

void FolderDelivery::fail(const QString& problem) {
    closeFiles();
    QFile::remove(tempPath_);
    if (Done done = std::move(done_)) done(QString(), problem);
}

void FolderDelivery::closeFiles() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    in_ = out_ = -1;
}
