#pragma once

#include <QObject>
#include <QString>

#include <memory>

class HTTPRequest;

// Takes over a download that its attachment let go of because the attachment is being deleted.
// Cancelling only asks the request thread to stop; until it has done so it may still create the
// partial-data file or move a finished body to its destination. The reaper therefore waits for
// the request's last word (the cancellation, or a completion that won the race) and only then
// removes both files, so a deleted attachment leaves nothing behind. The attachment itself is
// never called again.
class CancelledDownloadReaper : public QObject {
    Q_OBJECT
public:
    static void reap(std::unique_ptr<HTTPRequest> request);
    // Reapers still waiting for their request (for tests and orderly shutdown).
    static int liveCount();

    ~CancelledDownloadReaper() override;

private:
    explicit CancelledDownloadReaper(std::unique_ptr<HTTPRequest> request);
    void requestEnded(HTTPRequest* request);
    void removeFiles();

    std::unique_ptr<HTTPRequest> request_;
    QString temporaryPath_;
    QString destinationPath_;
    bool done_ = false;
};
