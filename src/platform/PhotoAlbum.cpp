/*
 * Copies a picture into an album folder under a name that does not clash, and answers the path
 * written, or an empty string with the error set. The folder is the path set by setDirectory()
 * when that is not empty, else the system Pictures location, else Pictures in the home folder.
 */
#include "platform/PhotoAlbum.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QStandardPaths>

namespace {
QMutex directoryLock;
QString& directoryOverride() {
    static QString path;
    return path;
}
Error albumError(const QString& text) {
    return Error{QStringLiteral("PhotoAlbumErrorDomain"), 1, text};
}
}  // namespace

QString PhotoAlbum::directory() {
    QMutexLocker locker(&directoryLock);
    if (!directoryOverride().isEmpty()) return directoryOverride();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return pictures.isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures") : pictures;
}

void PhotoAlbum::setDirectory(const QString& path) {
    QMutexLocker locker(&directoryLock);
    directoryOverride() = path;
}

QString PhotoAlbum::savePicture(const QString& sourcePath, const QString& fileName, OptionalError* error) {
    QImageReader reader(sourcePath);
    // Only a readable image format is checked; the bytes are copied unchanged.
    if (!reader.canRead()) {
        if (error) *error = albumError(QStringLiteral("not a picture"));
        return {};
    }
    const QString dir = directory();
    if (!QDir().mkpath(dir)) {
        if (error) *error = albumError(QStringLiteral("cannot create the album folder"));
        return {};
    }
    // The title comes from a sender: one safe path component, never overwriting a picture.
    const QString safe =
        AppPaths::safeFileName(fileName.isEmpty() ? QFileInfo(sourcePath).fileName() : fileName);
    const QFileInfo info(safe);
    QString target = QDir(dir).filePath(safe);
    // Example: if photo.jpg exists, photo (2).jpg is tried, then photo (3).jpg; completeBaseName
    // keeps every dot but the last, so a.b.png becomes a.b (2).png.
    for (int n = 2; QFileInfo::exists(target); ++n) {
        const QString numbered =
            info.suffix().isEmpty()
                ? QStringLiteral("%1 (%2)").arg(info.completeBaseName()).arg(n)
                : QStringLiteral("%1 (%2).%3").arg(info.completeBaseName()).arg(n).arg(info.suffix());
        target = QDir(dir).filePath(numbered);
    }
    // QFile::copy also fails when the target exists, so a file created after the loop makes this
    // step fail rather than be overwritten.
    if (!QFile::copy(sourcePath, target)) {
        if (error) *error = albumError(QStringLiteral("cannot write the picture"));
        return {};
    }
    return target;
}
