#pragma once

#include <QObject>
#include <QString>

#include <cstdint>

class CoredataMgr;
class RecordColumns;

// Base of every record of the store. A record is owned by the store (CoredataMgr): there is one
// object per row (identity map), created when the row is inserted or first read, and every change
// is tracked until the next save writes it. Records are reached through raw pointers; a record
// deleted and saved is freed on a later turn of the main loop, so callers keep no pointer to a
// record past its deletion (observers of an attachment watch willRelease).
class ManagedObject : public QObject {
    Q_OBJECT
public:
    enum class Entity { User, Message, Enclosure, DeletedMsgLog };

    Entity entity() const { return entity_; }
    // The row's key, permanent from the insertion on (also before the first save).
    int64_t objectID() const { return objectID_; }

    bool isInserted() const { return inserted_; }  // inserted, not yet saved
    bool isUpdated() const { return updated_; }    // saved row with unsaved changes
    bool isDeleted() const { return deleted_; }    // deleted, not yet saved (or being freed)
    bool hasChanges() const { return inserted_ || updated_ || deleted_; }

    // The store that owns the record.
    CoredataMgr* managedObjectContext() const { return store_; }

    // The one meaning of saving a record: the store is saved on the next turn of the main loop, and
    // every change made in the same turn (to any record) goes out with that one save. Answers true
    // at once. (The account record also has a save that cannot wait: User::saveUpdate.)
    bool saveUpdate();

protected:
    ManagedObject(Entity entity, int64_t objectID);
    ~ManagedObject() override;

    // Every setter of a stored attribute calls this before it assigns the new value, so the live
    // queries see the state before the change and the next save writes the row.
    void markUpdated();

    // Assigns a stored attribute, marking the row changed only when the value differs (a null
    // text, the absent value, differs from an empty one).
    template <class T> bool setAttribute(T& field, const T& value) {
        if (sameValue(field, value)) return false;
        markUpdated();
        field = value;
        return true;
    }

    // Hooks run by the store.
    // After the object was made for a new row (before any attribute is set by the caller).
    virtual void awakeFromInsert() {}
    // After the object was made from a stored row and its attributes were read.
    virtual void awakeFromFetch() {}
    // Right before the object is deleted; may delete related objects.
    virtual void prepareForDeletion() {}

    // The stored attributes in the table's column order: the one list the store's statements,
    // the writing of a row and the reading of one are all made from.
    virtual void columns(RecordColumns& visit) = 0;

private:
    static bool sameValue(const QString& a, const QString& b) { return a.isNull() == b.isNull() && a == b; }
    template <class T> static bool sameValue(const T& a, const T& b) { return a == b; }

    friend class CoredataMgr;
    Entity entity_;
    int64_t objectID_;
    bool inserted_ = false;
    bool updated_ = false;
    bool deleted_ = false;
    bool persisted_ = false;  // the row exists in the file
    bool inPending_ = false;  // listed among the changes of the next save
    bool inChangedList_ = false;  // listed among the changes the live queries have not seen
    CoredataMgr* store_ = nullptr;
};
