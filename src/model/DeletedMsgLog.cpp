/*
 * Creates, lists and removes log entries for message ids whose deletion is still outstanding, all
 * through the shared store. Creating an entry leaves it unsaved, while deleteMyself saves at once.
 */
#include "model/DeletedMsgLog.h"

#include "lib/core/Check.h"
#include "model/CoredataMgr.h"
#include "model/RecordColumns.h"
#include "platform/MainThread.h"

DeletedMsgLog* DeletedMsgLog::insertDeletedMsgLog(int64_t msgID) {
    PARCELO_CHECK_MAIN_THREAD();
    DeletedMsgLog* entry = CoredataMgr::shareCoreDataMgr()->insertNewDeletedMsgLog();
    entry->setMsgID(msgID);
    return entry;
}

std::vector<DeletedMsgLog*> DeletedMsgLog::getNewNeedDeletedMsgLogs() {
    OptionalError error;
    std::vector<DeletedMsgLog*> entries = CoredataMgr::shareCoreDataMgr()->frForDeletedMsgLog(&error);
    // A failed read stops here rather than answering a partial list.
    PARCELO_CHECK(!error.has_value(), "error == nil");
    return entries;
}

void DeletedMsgLog::deleteMyself() {
    CoredataMgr* store = managedObjectContext();
    if (!store) return;  // already deleted and saved
    store->deleteObject(this);
    store->save();
}

void DeletedMsgLog::setMsgID(int64_t value) { setAttribute(msgID_, value); }

// The one stored column; its name must match the table's column.
void DeletedMsgLog::columns(RecordColumns& visit) { visit.column("msgID", msgID_); }
