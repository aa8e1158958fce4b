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
class FolderDelivery : public QObject {
public:
    // Bytes copied per turn of the main loop.
    static constexpr qint64 kSliceBytes = 8LL * 1024 * 1024;

    // Called once: the path the file now has, or an empty path and what went wrong.
    using Done = std::function<void(const QString& savedPath, const QString& problem)>;

    // `tempName` is the hidden name the copy has while it is written; the same name for the same
    // file, so a copy cut off by a crash is started over instead of left behind twice.
    FolderDelivery(QString source, QString directory, QString fileName, QString tempName, qint64 expectedSize = -1);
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

private:
    void copySlice();
    void fail(const QString& problem);
    void closeFiles();

    QString source_, directory_, fileName_, tempPath_;
    qint64 expectedSize_;
    Done done_;
    int in_ = -1;
    int out_ = -1;
    qint64 copied_ = 0;
    qint64 size_ = 0;
    bool plainCopy_ = false;  // the kernel would not copy between these files
};
