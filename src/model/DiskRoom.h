#pragma once

#include <QString>
#include <cstdint>
#include <vector>

// Whether the file systems a download writes to have room for it, asked before it starts: a
// download that fills a disk halfway leaves a useless partial file and starves everything else
// writing there. Room is what an unprivileged writer may use (statvfs's f_bavail).
class DiskRoom {
public:
    // Kept free beyond the file itself: the file system's own blocks for the file, the picture's
    // screen-sized rendition, the store's journal.
    static constexpr int64_t kMarginBytes = 8LL * 1024 * 1024;

    // One file system's share of the work: `bytes` to be written below `path`.
    struct Need {
        QString path;
        int64_t bytes = 0;
    };

    // What `bytes` ask of a file system: the bytes, 1 % more and the margin.
    static int64_t withMargin(int64_t bytes) { return bytes + bytes / 100 + kMarginBytes; }
    // The bytes free for us below `path`, or -1 when it cannot be asked.
    static int64_t freeBytes(const QString& path);
    // Whether `a` and `b` lie on one file system (both must exist).
    static bool sameFileSystem(const QString& a, const QString& b);

    // Sums the needs per file system and answers the first that lacks room, as a sentence ("not
    // enough room on the file system of /srv/in: 3.1 MB free, 12.4 MB needed"); empty when every
    // one has room or cannot be asked.
    static QString shortage(const std::vector<Need>& needs);

    // "12.4 MB", "812 KB", "17 bytes".
    static QString readableBytes(int64_t bytes);
};
