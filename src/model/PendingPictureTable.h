#pragma once

#include "lib/image/OrientedImage.h"

#include <QString>

#include <optional>

// The pictures the owner chose whose messages have not re-encoded them yet, by file name. Each
// picture can be taken out once; the table lives in memory only, so after a restart it is empty
// and the messages that still needed their picture can no longer be uploaded. Main thread only.
class PendingPictureTable {
public:
    static void save(const OrientedImage& picture, const QString& name);
    // The picture stored under `name`, removed from the table; nothing when there is none.
    static std::optional<OrientedImage> fetch(const QString& name);
    static bool contains(const QString& name);
    static int count();

    // `wanted` made into a file name that no other phone-made photo of this process uses and no
    // file in the attachment directory has: photos named after the second they were chosen in
    // would otherwise share a name, and the second would overwrite the first. A taken name gets
    // "-2", "-3", ... before its extension. The name returned is reserved for the rest of the
    // process.
    static QString uniqueName(const QString& wanted);
};
