/*
 * Locates the profile folder and creates its private subfolders. profileRoot() picks, in order, a
 * root set by setProfileRoot(), a root named by the environment, or a folder under the generic
 * data location. documentsDirectory() and temporaryDirectory() append a name and pass the result
 * through makePrivateDirectory(), so every call also makes sure the folder exists. safeFileName()
 * turns any text into one path component within a byte limit.
 */
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <sys/types.h>

namespace {
QString& overrideRoot() {
    static QString root;
    return root;
}

// This returns empty both when no root can be formed and when the folder cannot be made, so
// callers need only one check.
QString privateSubdirectory(const QString& name) {
    QString root = AppPaths::profileRoot();
    if (root.isEmpty()) return QString();
    QString path = root + "/" + name;
    if (!AppPaths::makePrivateDirectory(path)) return QString();
    return path;
}
}  // namespace

QString AppPaths::profileRoot() {
    if (!overrideRoot().isEmpty()) return overrideRoot();
    QString home = qEnvironmentVariable("ORVIX_PARCELO_HOME");
    if (!home.isEmpty()) return QDir::cleanPath(home);
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) return QString();
    return data + "/OrvixParcelo";
}

QString AppPaths::documentsDirectory() { return privateSubdirectory(QStringLiteral("Documents")); }

QString AppPaths::temporaryDirectory() { return privateSubdirectory(QStringLiteral("tmp")); }

void AppPaths::setProfileRoot(const QString& root) { overrideRoot() = root.isEmpty() ? QString() : QDir::cleanPath(root); }

bool AppPaths::makePrivateDirectory(const QString& path) {
    if (path.isEmpty()) return false;
    QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Walk down from the first missing ancestor so that every folder made here gets 0700 from
    // the start, not after a window in which the umask's bits applied.
    QStringList missing;
    QString current = clean;
    // Missing ancestors are collected top-down: for /a/b/c with only /a present, `missing` is
    // [/a/b, /a/b/c]. The walk stops at the file-system root, whose parent is itself.
    while (!QFileInfo(current).exists()) {
        missing.prepend(current);
        QString parent = QFileInfo(current).path();
        if (parent == current) break;
        current = parent;
    }
    for (const QString& dir : missing) {
        QByteArray native = QFile::encodeName(dir);
        // A failed mkdir is tolerated when the path turns out to be a directory anyway.
        if (::mkdir(native.constData(), S_IRWXU) != 0 && !QFileInfo(dir).isDir()) return false;
    }
    // This final check also fails when the path already existed but is not a folder.
    return QFileInfo(clean).isDir();
}

QString AppPaths::safeFileName(const QString& name) {
    QString result = name;
    for (QChar& c : result) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0) c = QLatin1Char('_');
    }
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String(".."))
        return QStringLiteral("_");
    // The text is first cut to 255 UTF-16 units, then shortened until its UTF-8 form fits,
    // dropping any dangling high surrogate at each step. Example: 200 three-byte CJK characters
    // end as 85 characters, which is 255 bytes.
    if (result.size() > kMaxFileNameBytes) result.truncate(kMaxFileNameBytes);
    if (!result.isEmpty() && result.back().isHighSurrogate()) result.chop(1);
    while (result.toUtf8().size() > kMaxFileNameBytes) {
        result.chop(1);
        if (!result.isEmpty() && result.back().isHighSurrogate()) result.chop(1);
    }
    return result;
}
