#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Hands a finished file of the profile out into a folder of the owner's choosing (`get --to`,
// `watch --download-dir`). The copy is written under a hidden temporary name in that folder and
// takes its own name only once it is complete and on disk, with a number added when the name is
// taken ("name (2).ext"): no file of the owner's is ever replaced, and an interrupted copy never
// looks like a finished file. The copy goes a slice per turn of the main loop, so a large file
// keeps the program answering signals and pushes while it is copied.
//
// Handed over (Mode::HandOver, what `watch --download-dir` does), the profile and the folder share
// one copy instead of holding two: on one file system the folder's file is a second name (a hard
// link) of the profile's; across file systems the file is copied, and once the copy is whole and on
// disk the profile's file gives way to a symbolic link to it. Either way the profile still finds
// the file under the name its record holds, and deleting the message removes only the profile's
// name, never the owner's file.
class FolderDelivery : public QObject {
public:
    enum class Mode { Copy, HandOver };

    // Bytes copied per turn of the main loop.
    static constexpr qint64 kSliceBytes = 8LL * 1024 * 1024;

    // Called once: the path the file now has, or an empty path and what went wrong. A saved file
    // may come with a problem too: what kept the hand-over from leaving one copy.
    using Done = std::function<void(const QString& savedPath, const QString& problem)>;

    // `tempName` is the hidden name the copy has while it is written; the same name for the same
    // file, so a copy cut off by a crash is started over instead of left behind twice.
    FolderDelivery(QString source, QString directory, QString fileName, QString tempName,
                   qint64 expectedSize = -1, Mode mode = Mode::Copy);
    // Stops a running copy; its temporary file is removed.
    ~FolderDelivery() override;

    // Starts on the next turn; `expectedSize` (when not -1) is what the source must hold.
    void start(Done done);

    // The name a file sent by somebody else gets in a folder of the owner's choosing.
    static QString visibleFileName(const QString& fileName);
    // A path in `directory` for `fileName` that names no existing file: "name.ext", then
    // "name (2).ext", ... The name is reduced to one safe, visible path component first.
    static QString freeTargetPath(const QString& directory, const QString& fileName);
    // Renames `from` to `to` unless `to` exists; false with errno EEXIST when it does.
    static bool renameNoReplace(const QString& from, const QString& to);

    // The permission bits a new file of the owner's gets (0666 less the umask).
    static unsigned newFileMode();

private:
    // Gives the finished temporary file its free name in the folder.
    void nameIt();
    // Across file systems: the profile's file becomes a link to the saved one. Empty or a problem.
    QString replaceSourceWith(const QString& savedPath) const;
    void copySlice();
    void fail(const QString& problem);
    void closeFiles();

    QString source_, directory_, fileName_, tempPath_;
    qint64 expectedSize_;
    Mode mode_;
    Done done_;
    int in_ = -1;
    int out_ = -1;
    qint64 copied_ = 0;
    qint64 size_ = 0;
    bool plainCopy_ = false;  // the kernel would not copy between these files
    bool linked_ = false;     // the temporary file is a second name of the source
};
