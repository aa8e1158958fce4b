#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class CoredataMgr;
class VxMessage;

// The live query over "Message" rows of one toid, ordered by msgID descending, then createTime
// descending (then newest row first). It tracks the store's object context: inserted, changed and
// deleted messages (saved or not) are reported between controllerWillChangeContent and
// controllerDidChangeContent when the context processes its pending changes.
//
// Opening a long history stays cheap: the ordered keys are read from the file a window at a time
// and a record is made only when its index is asked for.
class FetchedResultsController : public QObject {
    Q_OBJECT
public:
    // Values as the list's change handler expects them.
    enum ChangeType { ChangeInsert = 1, ChangeDelete = 2, ChangeMove = 3, ChangeUpdate = 4 };

    const QString& toid() const { return toid_; }

    // Re-runs the query (dropping what was read); answers false when the file could not be read,
    // and then keeps the previous answer.
    bool performFetch();

    int numberOfObjects();
    // The message at `index` (0 = first row); nullptr when out of range.
    VxMessage* objectAtIndex(int index);
    // Index of `message` in the result, or -1.
    int indexOfObject(VxMessage* message);
    // Index of the first message with the service's id `msgID` in the result, or -1 (also when
    // the file could not be read).
    int indexOfMsgID(int64_t msgID);

signals:
    void controllerWillChangeContent();
    // Insert: newIndex set, oldIndex -1. Delete: oldIndex set, newIndex -1. Move: both.
    // Update: oldIndex == newIndex. Indexes of deletions refer to the rows before the change,
    // insertions to the rows after it.
    void didChangeObject(VxMessage* message, int type, int oldIndex, int newIndex);
    void controllerDidChangeContent();

private:
    friend class CoredataMgr;
    struct Key {
        int64_t msgID;
        double createTime;
        int64_t rowID;
    };
    FetchedResultsController(CoredataMgr* store, const QString& toid);
    static bool before(const Key& a, const Key& b);
    bool loadMoreKeys(size_t wanted);
    bool loadAllKeys();
    int indexOfKey(const Key& key) const;
    static Key keyOf(const VxMessage* message);
    bool matches(const VxMessage* message) const;
    void processChanges(const std::vector<VxMessage*>& changed);

    CoredataMgr* store_;
    QString toid_;
    std::vector<Key> keys_;  // the first rows of the result, in order
    bool complete_ = false;  // keys_ holds every row
    int64_t totalCount_ = -1;  // rows in the result when known without reading every key
};
