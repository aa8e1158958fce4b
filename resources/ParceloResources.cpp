/*
 * Maps any picture name to its one compiled-in SVG resource, whatever its folder or extension.
 */
#include "resources/ParceloResources.h"

QString ParceloResources::imagePath(const QString& imageName) {
    QString stem = imageName.section(QLatin1Char('/'), -1);
    const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
    // A leading dot is no extension: ".hidden" keeps its whole name.
    if (dot > 0) stem.truncate(dot);
    if (stem.endsWith(QLatin1String("@2x"))) stem.chop(3);
    return QStringLiteral(":/images/") + stem + QStringLiteral(".svg");
}
