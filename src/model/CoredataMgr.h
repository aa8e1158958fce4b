#pragma once

#include "lib/core/Error.h"
#include "model/ManagedObject.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct sqlite3;
class DeletedMsgLog;
class Enclosure;
class FetchedResultsController;
class SqlStatement;
class User;
class VxMessage;

// The object store: one SQLite file ("CoreDataMessages.sqlite" in the Documents directory), one
// connection and one object context, used from the main thread only. It owns every record.
//
// Changes live in the context until save(), which writes every pending insert, update and
// delete in one transaction: after a crash the file holds the whole batch or none of it.
class CoredataMgr : public QObject {
    Q_OBJECT
public:
    // The process-wide store, created on first use. Opening is lazy (first access to the file).
    static CoredataMgr* shareCoreDataMgr();
    // Drops the process-wide store: every record is freed and the file closed, as at the end of
    // the process. The next shareCoreDataMgr() starts from the file again. For tests and
    // benchmarks that need a "restart" inside one process.
    static void resetShared();

    // The schema version this build writes (PRAGMA user_version).
    static constexpr int kSchemaVersion = 3;

    // The open connection. Opening happens on first call; a file that cannot be opened or
    // migrated prints "Unresolved error %@, %@" and ends the process with exit status -1.
    sqlite3* persistentStoreCoordinator();
    QString storePath() const { return path_; }

    // --- The object context. ---

    // Saves every pending change in one transaction. On failure the error is logged, the file is
    // unchanged and the changes stay pending for the next save. Answers whether it was saved.
    bool save(OptionalError* error = nullptr);
    bool hasChanges() const;
    // Delivers the context's changes since the last call to the live queries. Runs on its own
    // on the next turn of the main loop after a change, and at the start of every save.
    void processPendingChanges();
    // Saves on the next turn of the main loop; every change made until then goes out with that
    // one save.
    void saveSoon();

    // Deletes a record (and, through its prepareForDeletion, what it owns). The row leaves the
    // file with the next save.
    void deleteObject(ManagedObject* object);

    // Deletes every message of the current account (what frcForMessages lists) with what each
    // owns, empties the profile's temporary folder, and saves. Answers whether the save succeeded.
    bool clearAllMessages(OptionalError* error = nullptr);

    // New rows. The records' class operations are the usual way in.
    User* insertNewUser();
    VxMessage* insertNewMessage();
    Enclosure* insertNewEnclosure();
    DeletedMsgLog* insertNewDeletedMsgLog();

    // A message by its row key, from the identity map or the file; nullptr when there is none.
    VxMessage* messageWithID(int64_t objectID);

    // --- Standing queries. ---

    // The live query of the current account's messages: created on first call with the toid of
    // defaultUser at that moment and kept for the life of the store.
    FetchedResultsController* frcForMessages();
    // Every User row (no order). A read error is answered through `error`.
    std::vector<User*> frForUsers(OptionalError* error = nullptr);
    // Every DeletedMsgLog row, saved or not (no order).
    std::vector<DeletedMsgLog*> frForDeletedMsgLog(OptionalError* error = nullptr);

    // The account record cached by User::defaultUser.
    User* cachedDefaultUser() const { return defaultUser_; }
    void setCachedDefaultUser(User* user) { defaultUser_ = user; }

    ~CoredataMgr() override;

signals:
    // After every save that wrote something.
    void contextDidSave();

private:
    friend class FetchedResultsController;
    friend class ManagedObject;
    struct EntityTable;

    CoredataMgr();
    // The column names a record of type T lists, in its table's order.
    template <class T> static QList<QByteArray> columnNames();
    void open();
    void scheduleProcessing();
    void noteChanged(ManagedObject* object);
    template <class T> T* insertObject(ManagedObject::Entity entity);
    template <class T> T* objectFromStatement(SqlStatement& statement, ManagedObject::Entity entity, int firstColumn);
    EntityTable& table(ManagedObject::Entity entity);
    SqlStatement& statement(const char* sql);
    void forgetObject(ManagedObject* object);

    QString path_;
    sqlite3* db_ = nullptr;
    std::vector<std::unique_ptr<EntityTable>> tables_;
    std::unordered_map<const char*, std::unique_ptr<SqlStatement>> statements_;
    QByteArray messageWithEnclosureSql_;
    std::vector<ManagedObject*> pending_;  // records with unsaved changes, in order of first change
    std::vector<ManagedObject*> changedSinceProcessing_;  // messages the live query has not seen
    bool processingScheduled_ = false;
    bool saveScheduled_ = false;
    std::vector<ManagedObject*> graveyard_;  // deleted and saved, freed on the next turn
    FetchedResultsController* frc_ = nullptr;
    User* defaultUser_ = nullptr;
};
