#pragma once

#include "service/DeleteMsgOperationDelegate.h"

#include <QList>
#include <QObject>
#include <QPointer>

class DeletedMsgLog;

// Sends the pending deletions to the service, one batch of at most 51 ids at a time, and removes
// an entry from the store only once the service accepted its batch. A failed batch stays pending
// until the next wakeup (also after a restart: the entries live in the store).
//
// The entries known to be pending are kept in memory in the order the store gave them; the store
// is asked again only when that list is used up. Main thread only.
class DeleteMsgWatchDog : public QObject, public DeleteMsgOperationDelegate {
    Q_OBJECT
public:
    using EntryList = QList<QPointer<DeletedMsgLog>>;

    static constexpr int kBatchOverflow = 50;  // a batch is closed once it holds more than this

    static DeleteMsgWatchDog* shareWatchDog();

    // The one entry point: sends the next batch unless a run is in progress.
    void wakeup();

    // The door: at most one run at a time.
    bool enterDoor();
    void leaveDoor();
    // Refills the in-memory list from the store.
    void fetchNewLogsBatch();
    // The next batch: the first entries of the in-memory list, closed once it holds more than 50.
    EntryList getNewMessageIDBatch();
    // Removes every entry of the batch just accepted from the store and from the in-memory list.
    void commitOneBatchMsg();

    void deleteSucceed() override;
    void deleteFailed(const OptionalError& error) override;

    int numOfPersonInHouse() const { return numOfPersonInHouse_; }
    // True while a run is in progress or the next batch of a chain is scheduled.
    bool isBusy() const { return numOfPersonInHouse_ > 0 || wakeupScheduled_; }
    const EntryList& waitDeleteLogs() const { return waitDeleteLogs_; }

signals:
    // A chain of runs ended: `allSent` is true when it stopped because nothing was left to send,
    // false when a batch failed (its entries stay pending).
    void runFinished(bool allSent);

private:
    DeleteMsgWatchDog() = default;

    EntryList waitDeleteLogs_;
    EntryList deletingBatchArray_;
    int numOfPersonInHouse_ = 0;
    bool wakeupScheduled_ = false;
};
