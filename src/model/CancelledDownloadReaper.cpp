/*
 * Keeps each cancelled download alive on its own until the request reports its end, then deletes
 * the request's temporary and destination files and schedules itself for deletion. A file-scope
 * counter tracks the reapers whose files are not yet removed. It rises in the constructor and
 * falls once, in removeFiles or else in the destructor, with done_ guarding against a second fall.
 */
#include "model/CancelledDownloadReaper.h"

#include "net/HTTPRequest.h"
#include "platform/MainThread.h"

#include <QFile>

namespace {
// Counter behind liveCount(); a function-local static, so it exists before its first use.
int& live() {
    static int count = 0;
    return count;
}
}  // namespace

void CancelledDownloadReaper::reap(std::unique_ptr<HTTPRequest> request) {
    PARCELO_CHECK_MAIN_THREAD();
    if (!request) return;
    // Owned by itself from here: it goes when the request has ended.
    new CancelledDownloadReaper(std::move(request));
}

int CancelledDownloadReaper::liveCount() { return live(); }

CancelledDownloadReaper::CancelledDownloadReaper(std::unique_ptr<HTTPRequest> request)
    : request_(std::move(request)) {
    ++live();
    temporaryPath_ = request_->temporaryFileDownloadPath();
    destinationPath_ = request_->downloadDestinationPath();
    // Rewired before cancelling, so the request's last callback, finish or failure, reaches this
    // reaper and not the attachment.
    request_->setDownloadProgressDelegate(nullptr);
    request_->setDelegate(this);
    request_->setDidFinishSelector(&CancelledDownloadReaper::requestEnded);
    request_->setDidFailSelector(&CancelledDownloadReaper::requestEnded);
    if (request_->complete()) {
        // Its result was already handed out: the request thread is done with the files.
        removeFiles();
        deleteLater();
        return;
    }
    request_->cancel();
}

CancelledDownloadReaper::~CancelledDownloadReaper() {
    if (request_) request_->clearDelegatesAndCancel();
    if (!done_) --live();
}

void CancelledDownloadReaper::requestEnded(HTTPRequest* request) {
    if (request != request_.get()) return;
    removeFiles();
    request_->setDelegate(nullptr);
    deleteLater();
}

void CancelledDownloadReaper::removeFiles() {
    if (!done_) {
        done_ = true;
        --live();
    }
    if (!temporaryPath_.isEmpty()) QFile::remove(temporaryPath_);
    if (!destinationPath_.isEmpty()) QFile::remove(destinationPath_);
}
