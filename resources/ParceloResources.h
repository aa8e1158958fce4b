#pragma once

#include <QString>

// Where the window client's compiled-in files live. Screens name their pictures the way the phone
// program did ("add.png", "start01.png"); every picture here is one SVG drawn at its size in points,
// so a name maps to ":/images/<stem>.svg" whatever extension or "@2x" suffix it carries.
class ParceloResources {
public:
    static QString imagePath(const QString& imageName);
    static QString iconTablePath() { return QStringLiteral(":/IconForFileType.json"); }
    static QString agreementPath() { return QStringLiteral(":/appInfo.htm"); }
};
