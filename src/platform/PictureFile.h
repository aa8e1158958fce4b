#pragma once

#include "lib/image/OrientedImage.h"

#include <QString>

// A picture file the owner picked: its pixels as stored plus the orientation its EXIF tag asks
// for, as a camera's picker would hand it over.
class PictureFile {
public:
    // Null when the file is not a picture this client can read.
    static OrientedImage load(const QString& path);
};
