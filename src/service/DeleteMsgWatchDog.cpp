#include "service/DeleteMsgWatchDog.h"

#include "lib/core/Check.h"
#include "model/DeletedMsgLog.h"
#include "platform/MainThread.h"
#include "service/DeleteMsgOperation.h"

#include <QSet>

DeleteMsgWatchDog* DeleteMsgWatchDog::shareWatchDog() {
    static DeleteMsgWatchDog* const instance = new DeleteMsgWatchDog;
    return instance;
}

bool DeleteMsgWatchDog::enterDoor() {
    PARCELO_CHECK(MainThread::isMainThread(), "[[NSThread currentThread] isMainThread]");
    if (numOfPersonInHouse_ > 0) return false;
    ++numOfPersonInHouse_;
    return true;
}

void DeleteMsgWatchDog::leaveDoor() {
    PARCELO_CHECK(MainThread::isMainThread(), "[[NSThread currentThread] isMainThread]");
    --numOfPersonInHouse_;
}

void DeleteMsgWatchDog::wakeup() {
    if (!enterDoor()) return;  // the run in progress comes back to the store on its own
    EntryList batch = getNewMessageIDBatch();
    if (batch.isEmpty()) {
        fetchNewLogsBatch();
        batch = getNewMessageIDBatch();
    }
    if (!batch.isEmpty()) {
        DeleteMsgOperation* operation = DeleteMsgOperation::shareOperation();
        operation->setDelegate(this);
        operation->setDeleteMsgIDBatch(batch);
        // The answer is not needed: the door stays closed until the operation reports back, and a
        // start that could not make its request reports a failure on the next turn.
        operation->asynStartOperation();
        return;
    }
    leaveDoor();
    emit runFinished(true);
}

DeleteMsgWatchDog::EntryList DeleteMsgWatchDog::getNewMessageIDBatch() {
    deletingBatchArray_.clear();
    for (const QPointer<DeletedMsgLog>& entry : waitDeleteLogs_) {
        // An entry the store has let go of (deleted elsewhere, or the store was closed) is skipped.
        if (!entry || entry->isDeleted()) continue;
        deletingBatchArray_.append(entry);
        if (deletingBatchArray_.size() > kBatchOverflow) break;
    }
    return deletingBatchArray_;
}

void DeleteMsgWatchDog::fetchNewLogsBatch() {
    waitDeleteLogs_.clear();
    for (DeletedMsgLog* entry : DeletedMsgLog::getNewNeedDeletedMsgLogs()) waitDeleteLogs_.append(entry);
}

void DeleteMsgWatchDog::commitOneBatchMsg() {
    QSet<DeletedMsgLog*> done;
    for (const QPointer<DeletedMsgLog>& entry : deletingBatchArray_) {
        if (!entry) continue;
        done.insert(entry.data());
        entry->deleteMyself();
    }
    waitDeleteLogs_.removeIf([&done](const QPointer<DeletedMsgLog>& entry) { return !entry || done.contains(entry.data()); });
    deletingBatchArray_.clear();
}

void DeleteMsgWatchDog::deleteSucceed() {
    commitOneBatchMsg();
    leaveDoor();
    // Not now: the operation is still finishing its call and would refuse a new start.
    wakeupScheduled_ = true;
    MainThread::postTo(this, [this] {
        wakeupScheduled_ = false;
        wakeup();
    });
}

void DeleteMsgWatchDog::deleteFailed(const OptionalError&) {
    leaveDoor();
    emit runFinished(false);
}
