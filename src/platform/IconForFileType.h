#pragma once

#include <QHash>
#include <QString>

// The file-type icon table: lower-case file type → icon image name, read once from the resource
// ":/IconForFileType.json". A type the table lacks takes the entry under "*".
class IconForFileType {
public:
    static QString iconNameForType(const QString& fileType);

private:
    static const QHash<QString, QString>& table();
};
