/*
 * Maps a file type to an icon name through a table read once from a JSON resource, falling back to
 * the "*" entry.
 */
#include "platform/IconForFileType.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

const QHash<QString, QString>& IconForFileType::table() {
    // Built on the first call; if the resource cannot be opened the table stays empty, so every
    // lookup then answers an empty string.
    static const QHash<QString, QString> icons = [] {
        QHash<QString, QString> result;
        QFile file(QStringLiteral(":/IconForFileType.json"));
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it) result.insert(it.key(), it.value().toString());
        }
        return result;
    }();
    return icons;
}

QString IconForFileType::iconNameForType(const QString& fileType) {
    const auto& icons = table();
    auto it = icons.find(fileType.toLower());
    if (it != icons.end()) return it.value();
    return icons.value(QStringLiteral("*"));
}
