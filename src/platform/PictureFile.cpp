/*
 * Reads pixels as stored, with auto-transform off, and keeps the file's EXIF orientation beside
 * them; an unreadable file gives a null image.
 */
#include "platform/PictureFile.h"

#include <QImageReader>

OrientedImage PictureFile::load(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const auto orientation = OrientedImage::orientationFromTransformation(reader.transformation());
    QImage pixels = reader.read();
    if (pixels.isNull()) return {};
    return OrientedImage(std::move(pixels), orientation);
}
