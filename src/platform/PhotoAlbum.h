#pragma once

#include "lib/core/Error.h"

#include <QString>

// The photo album of a desktop: the XDG Pictures folder.
class PhotoAlbum {
public:
    // The album folder; tests point it elsewhere (an empty text restores the default).
    static QString directory();
    static void setDirectory(const QString& path);
    // Copies a picture file into the album under `fileName` (made safe, numbered when taken) and
    // answers the path written. Fails when the file is not a readable picture or cannot be written.
    // Safe to call off the main thread.
    static QString savePicture(const QString& sourcePath, const QString& fileName, OptionalError* error);
};
