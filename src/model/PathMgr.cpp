/*
 * Turns bare names into paths under the documents and temporary directories that AppPaths reports,
 * and reads those directories again on each call. A missing directory gives an empty text, and
 * that empty text passes through the joins, existence checks and removals, so none of them acts on
 * a path somewhere else. Removing a cached file answers QFile's error. The cleaners of the
 * temporary directory ignore errors and delete symbolic links as links.
 */
#include "model/PathMgr.h"

#include "lib/core/Check.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {
const char kStoreFileName[] = "CoreDataMessages.sqlite";

// Without a directory there is no path: a bare "/" + name would point at the file system root.
QString joined(const QString& directory, const QString& name) {
    if (directory.isEmpty()) return QString();
    // The name is made safe at the join itself, so every caller of the path getters may pass a raw
    // name.
    return directory + "/" + PathMgr::safeFileName(name);
}

QString documentsSubdirectory(const char* name) {
    QString documents = PathMgr::applicationDocumentsDirectory();
    if (documents.isEmpty()) return QString();
    QString path = QStringLiteral("%1/%2").arg(documents, QLatin1String(name));
    // The folder is made on every call and the outcome is not checked, so a missing folder shows
    // up only when a file is written or read.
    AppPaths::makePrivateDirectory(path);
    return path;
}

OptionalError removeFile(const QString& path) {
    // An empty path means the directory is missing: the error is answered without touching the
    // file system, and the call never removes a relative path.
    if (path.isEmpty())
        return Error{QStringLiteral("NSCocoaErrorDomain"), static_cast<int>(QFileDevice::RemoveError),
                     QStringLiteral("No directory for the file")};
    QFile file(path);
    // QFile::remove also fails for a file that does not exist, so removing an absent attachment
    // answers an error.
    if (file.remove()) return std::nullopt;
    return Error{QStringLiteral("NSCocoaErrorDomain"), static_cast<int>(file.error()), file.errorString()};
}
}  // namespace

QString PathMgr::applicationDocumentsDirectory() { return AppPaths::documentsDirectory(); }

QString PathMgr::applicationTemporaryDirectory() { return AppPaths::temporaryDirectory(); }

QString PathMgr::storeFilePath() {
    QString documents = applicationDocumentsDirectory();
    if (documents.isEmpty()) return QString();
    return documents + "/" + kStoreFileName;
}

QString PathMgr::getEnclosureCachePath() { return documentsSubdirectory("enclosure"); }

QString PathMgr::getThumbCachePath() { return documentsSubdirectory("thumb"); }

QString PathMgr::getTempFilePath(const QString& name) {
    QString tempDir = applicationTemporaryDirectory();
    PARCELO_CHECK(!tempDir.isEmpty(), "tempPath != nil");
    // E.g. name "42" gives "<tmp>/Temp-42"; the prefix is added before the name is made safe, so
    // prefix and name form one component.
    return joined(tempDir, QStringLiteral("Temp-") + name);
}

QString PathMgr::getEnclosureAbusolutePath(const QString& name) { return joined(getEnclosureCachePath(), name); }

QString PathMgr::getThumbAbusolutePath(const QString& name) { return joined(getThumbCachePath(), name); }

bool PathMgr::enclosureExist(const QString& name) {
    // An empty name answers false before any join, so the cache folder itself is never reported as
    // an existing file.
    if (name.isEmpty()) return false;
    QString path = getEnclosureAbusolutePath(name);
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool PathMgr::thumbExist(const QString& name) {
    if (name.isEmpty()) return false;
    QString path = getThumbAbusolutePath(name);
    return !path.isEmpty() && QFileInfo::exists(path);
}

OptionalError PathMgr::removeEnclosure(const QString& name) {
    // An empty name answers success without a join, so the cache folder itself is never handed to
    // removeFile.
    if (name.isEmpty()) return std::nullopt;
    return removeFile(getEnclosureAbusolutePath(name));
}

OptionalError PathMgr::removeThumb(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    return removeFile(getThumbAbusolutePath(name));
}

namespace {
const char kMailCopyPrefix[] = "mail-";
const char kPreviewPrefix[] = "preview-";

QString copyFolder(const char* prefix, int64_t msgID) {
    const QString tempDir = PathMgr::applicationTemporaryDirectory();
    if (tempDir.isEmpty()) return QString();
    // The component is only a prefix and a decimal number, e.g. "mail-" and 42 give
    // "<tmp>/mail-42", so no sanitizing is needed.
    return QDir(tempDir).filePath(QLatin1String(prefix) + QString::number(msgID));
}

void removeFolder(const QString& path) {
    if (path.isEmpty()) return;
    QFileInfo info(path);
    // A link is removed as a link; whatever it points at stays.
    if (info.isSymLink() || !info.isDir())
        QFile::remove(path);
    else
        QDir(path).removeRecursively();
}
}  // namespace

QString PathMgr::mailCopyFolder(int64_t msgID) {
    return copyFolder(kMailCopyPrefix, msgID);
}

QString PathMgr::previewFolder(int64_t msgID) {
    return copyFolder(kPreviewPrefix, msgID);
}

void PathMgr::removeCopies(int64_t msgID) {
    removeFolder(mailCopyFolder(msgID));
    removeFolder(previewFolder(msgID));
}

void PathMgr::removeLeftoverCopies() {
    const QString tempDir = applicationTemporaryDirectory();
    if (tempDir.isEmpty()) return;
    // Only top-level names are matched, e.g. "mail-42" and "preview-7"; the "Temp-" files of
    // partial downloads match neither pattern, so they stay.
    const QStringList patterns{QLatin1String(kMailCopyPrefix) + "*", QLatin1String(kPreviewPrefix) + "*"};
    const QDir dir(tempDir);
    for (const QString& name :
         dir.entryList(patterns, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        removeFolder(dir.filePath(name));
}

void PathMgr::clearTmp() {
    QString tempDir = applicationTemporaryDirectory();
    // Only ever our own temporary directory: an empty root would turn the relative paths below
    // into paths under "/".
    if (tempDir.isEmpty()) return;
    QDir root(tempDir);
    QStringList relative;
    // Without FollowSymlinks the walk does not descend into linked directories, so only entries
    // physically under tempDir are listed.
    QDirIterator it(tempDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) relative.append(root.relativeFilePath(it.next()));
    for (const QString& entry : relative) {
        QString path = tempDir + "/" + entry;
        QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) continue;  // already gone with its directory
        // A link is removed as a link; its target, wherever it is, stays untouched.
        if (info.isDir() && !info.isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

QString PathMgr::safeExtension(const QString& title) {
    // E.g. "photo.JP/G" gives "JPG" and "a.tar.gz" gives "gz"; unwanted characters are dropped,
    // not replaced.
    qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return QString();
    QString extension;
    for (QChar c : QStringView(title).mid(dot + 1)) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) continue;
        // The limit counts UTF-16 units, so a character outside the basic plane can be split here;
        // the check below drops its first half.
        if (extension.size() >= kMaxExtensionLength) break;
        extension.append(c);
    }
    // A cut between the halves of a surrogate pair would leave half a character.
    if (!extension.isEmpty() && extension.back().isHighSurrogate()) extension.chop(1);
    return extension;
}

QString PathMgr::safeFileName(const QString& name) {
    return AppPaths::safeFileName(name);
}

QString PathMgr::enclosureFileName(int64_t msgID, int64_t milliseconds, const QString& title) {
    // E.g. msgID 42, 1700 ms and title "a.png" give "421700.png"; a title without a dot still gets
    // the dot, as in "421700.".
    return QString::number(msgID) + QString::number(milliseconds) + "." + safeExtension(title);
}

QString PathMgr::thumbFileName(int64_t msgID, int64_t milliseconds, const QString& title) {
    return QStringLiteral("thumb") + enclosureFileName(msgID, milliseconds, title);
}

QString PathMgr::enclosureTempName(int64_t msgID) { return QString::number(msgID); }

QString PathMgr::thumbTempName(int64_t msgID) { return QStringLiteral("thumb%1").arg(msgID); }

QString PathMgr::bigThumbFileName(const QString& localPath) { return QStringLiteral("BigThumb-%1").arg(localPath); }

QString PathMgr::photoFileName(const QDateTime& localTime) {
    return QStringLiteral("%1.jpg").arg(localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString PathMgr::uploadThumbFileName(const QString& fileName) { return safeFileName(QStringLiteral("thumb%1").arg(fileName)); }
