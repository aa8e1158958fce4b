#pragma once

#include "model/ManagedObject.h"

#include <cstdint>
#include <vector>

// One message id whose deletion on the service is still to be sent or confirmed.
class DeletedMsgLog : public ManagedObject {
    Q_OBJECT
public:
    // Inserts a new entry into the object context without saving. Main thread only.
    static DeletedMsgLog* insertDeletedMsgLog(int64_t msgID);
    // Every entry of the store, saved or inserted in this run; empty when there is none.
    // A read error is fatal ("error == nil").
    static std::vector<DeletedMsgLog*> getNewNeedDeletedMsgLogs();

    // Deletes this entry and saves the store (a save error is ignored).
    void deleteMyself();

    int64_t msgID() const { return msgID_; }
    void setMsgID(int64_t value);

private:
    friend class CoredataMgr;
    DeletedMsgLog(int64_t objectID) : ManagedObject(Entity::DeletedMsgLog, objectID) {}
    void columns(RecordColumns& visit) override;

    int64_t msgID_ = 0;
};
