/*
 * Keeps chosen pictures in one process-wide table that is allocated on first use and never freed,
 * so it outlives static destructors. save files a picture under a name and replaces any picture
 * already there; fetch hands a picture out once and removes it. uniqueName checks a name against
 * stored pictures, earlier reservations and existing attachment files, then reserves it. Each
 * entry point checks that it runs on the main thread, since the table has no lock.
 */
#include "model/PendingPictureTable.h"

#include "model/PathMgr.h"
#include "platform/MainThread.h"

#include <QHash>
#include <QSet>

namespace {
struct Table {
    Table() { pictures.reserve(10); }
    QHash<QString, OrientedImage> pictures;
    QSet<QString> reservedNames;
};

Table& table() {
    static Table* instance = new Table;
    return *instance;
}

bool nameTaken(const QString& name) {
    const Table& t = table();
    return t.pictures.contains(name) || t.reservedNames.contains(name) || PathMgr::enclosureExist(name);
}
}  // namespace

void PendingPictureTable::save(const OrientedImage& picture, const QString& name) {
    PARCELO_CHECK_MAIN_THREAD();
    table().pictures.insert(name, picture);
}

std::optional<OrientedImage> PendingPictureTable::fetch(const QString& name) {
    PARCELO_CHECK_MAIN_THREAD();
    auto it = table().pictures.find(name);
    if (it == table().pictures.end()) return std::nullopt;
    OrientedImage picture = it.value();
    table().pictures.erase(it);
    return picture;
}

bool PendingPictureTable::contains(const QString& name) {
    PARCELO_CHECK_MAIN_THREAD();
    return table().pictures.contains(name);
}

int PendingPictureTable::count() {
    PARCELO_CHECK_MAIN_THREAD();
    return static_cast<int>(table().pictures.size());
}

QString PendingPictureTable::uniqueName(const QString& wanted) {
    PARCELO_CHECK_MAIN_THREAD();
    const QString safe = PathMgr::safeFileName(wanted);
    QString name = safe;
    // E.g. when "a.jpg" is taken the tries go "a-2.jpg", "a-3.jpg", and so on; a name whose only
    // dot leads, like ".jpg", has no extension and becomes ".jpg-2".
    if (nameTaken(name)) {
        const qsizetype dot = safe.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? safe.left(dot) : safe;
        const QString extension = dot > 0 ? safe.mid(dot) : QString();
        for (int n = 2;; ++n) {
            name = PathMgr::safeFileName(QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(extension));
            if (!nameTaken(name)) break;
        }
    }
    table().reservedNames.insert(name);
    return name;
}
