/*
 * Estimates whether planned writes fit on disk. Needs are grouped by the device id that stat
 * reports for their nearest existing folder. Each group's total is padded by withMargin and
 * compared with what statvfs leaves for unprivileged writers, and the first group that falls short
 * is reported as a sentence.
 */
#include "model/DiskRoom.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QFile>
#include <QFileInfo>
#include <map>

int64_t DiskRoom::freeBytes(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) return -1;
    // The count of free blocks times the fragment size, which is the unit statvfs counts them in.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

bool DiskRoom::sameFileSystem(const QString& a, const QString& b) {
    struct stat first {
    }, second{};
    return ::stat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev;
}

QString DiskRoom::shortage(const std::vector<Need>& needs) {
    struct Sum {
        QString path;
        int64_t bytes = 0;
    };
    std::map<dev_t, Sum> byDevice;
    std::vector<dev_t> order;
    for (const Need& need : needs) {
        // A folder not made yet is judged by the nearest folder above it that is there.
        QString path = need.path;
        struct stat info {};
        while (::stat(QFile::encodeName(path).constData(), &info) != 0) {
            const QString parent = QFileInfo(path).path();
            // For a root, QFileInfo::path answers the root itself, so the climb stops there
            // instead of looping.
            if (parent == path) break;
            path = parent;
        }
        // A need whose path and every parent fail stat is dropped and counted against no device.
        if (::stat(QFile::encodeName(path).constData(), &info) != 0) continue;
        auto [entry, fresh] = byDevice.try_emplace(info.st_dev, Sum{path, 0});
        // order keeps devices in first-seen order, so the report names the first file system
        // listed rather than the one with the lowest device id.
        if (fresh) order.push_back(info.st_dev);
        entry->second.bytes += need.bytes;
    }
    for (const dev_t device : order) {
        const Sum& sum = byDevice[device];
        const int64_t available = freeBytes(sum.path);
        const int64_t wanted = withMargin(sum.bytes);
        if (available < 0 || available >= wanted) continue;
        return QStringLiteral("not enough room on the file system of %1: %2 free, %3 needed")
            .arg(sum.path, readableBytes(available), readableBytes(wanted));
    }
    return QString();
}

QString DiskRoom::readableBytes(int64_t bytes) {
    if (bytes < 1000) return QStringLiteral("%1 bytes").arg(bytes);
    // Decimal units: 812345 gives "812 KB" by integer division, and 12400000 gives "12.4 MB" with
    // one decimal.
    if (bytes < 1000 * 1000) return QStringLiteral("%1 KB").arg(bytes / 1000);
    if (bytes < 1000LL * 1000 * 1000)
        return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / 1e6, 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / 1e9, 0, 'f', 2);
}
