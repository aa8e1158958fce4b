#pragma once

#include "cli/FolderDelivery.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class Enclosure;
class QTimer;
class VxMessage;

// The folder `parcelo watch --download-dir DIR` fills: every attachment of a received message is
// saved into it once.
//
// An attachment is downloaded the way the message page downloads it (into the profile, its partial
// data kept in the profile's tmp and resumed with a range request on the next attempt, also after a
// restart, and judged by status and sizes before it counts as downloaded); FolderDelivery then
// hands it over into the folder under a hidden temporary name and names it when it is complete,
// never replacing a file that is there, and leaves one copy on disk (a hard link on the profile's
// file system, else a copy the profile's file gives way to). The messages saved into a folder are
// written down in the profile (watch-saved/, one list per folder, with the path each file got), so
// a restart saves what is missing and nothing twice, also attachments of messages a `pull` stored
// earlier, and a file its owner removed from the folder is not fetched again. Phone-made photos
// are the owner's own and are left out.
//
// Before a download starts, the file systems of the profile and of the folder must have room for
// the stated size (DiskRoom); when they have not, that attachment fails like a failed download and
// waits for its next try, the others go on.
//
// At most kMaxParallel attachments are fetched at once, so that the service calls of the pulls
// still find a free connection. A failed attachment is tried again after a back-off (30 s,
// doubling to 15 minutes) or at once when retryFailed() is called (the next push); the others go
// on meanwhile. Main thread only.
class WatchFolder : public QObject {
public:
    static constexpr int kMaxParallel = 2;
    static constexpr int kFirstRetryMs = 30 * 1000;
    static constexpr int kMaxRetryMs = 15 * 60 * 1000;

    // `savedLine` is told each file saved (its absolute path and the message id); `problem` each
    // failure, as one line without the program's prefix.
    using Saved = std::function<void(const QString& path, int64_t msgID)>;
    using Problem = std::function<void(const QString& text)>;
    using Note = std::function<void(const QString& text)>;

    WatchFolder(QString directory, Saved saved, Problem problem, Note note);
    ~WatchFolder() override;

    // Makes the folder when it is missing and reads what was saved into it. False with a reason
    // when the folder cannot be used.
    bool open(QString* problem);
    QString directory() const { return directory_; }

    // Whether the folder takes the attachment of `message` (it has one, and it is not the owner's).
    static bool wanted(const VxMessage* message);
    // Whether the attachment of message `msgID` was saved into the folder, and where (empty when
    // the list does not say).
    bool isSaved(int64_t msgID) const { return saved_.contains(msgID); }
    QString savedPath(int64_t msgID) const { return saved_.value(msgID); }

    // Queues the attachment of `message` unless it has none, is the owner's own or was saved.
    void add(const VxMessage* message);
    // Queues every stored message's attachment that has not been saved into the folder.
    void addStored();
    // Failed attachments are tried again now instead of after their back-off.
    void retryFailed();
    // Stops every download and copy; partial downloads stay for the next start, a copy's
    // temporary file goes.
    void stop();

    // The file that lists the messages saved into `directory` (an absolute, clean path).
    static QString ledgerPath(const QString& directory);

private:
    struct Job {
        int64_t msgID = 0;
        QPointer<Enclosure> enclosure;
        bool running = false;
        int failures = 0;
        qint64 notBeforeMs = 0;  // on clock_
        std::vector<QMetaObject::Connection> connections;
        std::unique_ptr<FolderDelivery> delivery;
    };

    void pump();
    void begin(Job& job);
    void downloadEnded(int64_t msgID);
    void deliver(Job& job);
    void failed(int64_t msgID, const QString& reason);
    void saved(int64_t msgID, const QString& path);
    void release(Job& job);
    void armRetryTimer();
    bool appendToLedger(int64_t msgID, const QString& path, QString* problem);
    // What keeps `enclosure` of message `msgID` from being fetched and saved now for want of
    // room; empty when there is room.
    QString roomProblem(const Enclosure* enclosure, int64_t msgID) const;

    QString directory_;
    Saved savedLine_;
    Problem problem_;
    Note note_;
    QHash<int64_t, QString> saved_;  // message id -> the path its file got
    std::map<int64_t, Job> jobs_;  // by message id: the oldest message first
    // Saved pictures whose screen-sized rendition (made after every picture download) may still
    // be under way; stop() ends them with the rest.
    std::vector<QPointer<Enclosure>> renditions_;
    QTimer* retryTimer_;
    QElapsedTimer clock_;
    bool stopped_ = false;
};
