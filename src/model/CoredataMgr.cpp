/*
 * Owns the SQLite store file and the records loaded from it. Each entity has an identity map, so a
 * row is never two objects, and its statement texts are built once from the records' column lists.
 * The file is opened lazily on first need: it is created owner-only, a newer schema is refused,
 * and the numbered migration steps run; any open failure ends the process. Changed records wait in
 * pending_ until save() writes them in one transaction, while changed messages are batched for the
 * live message query on a later main-thread turn. Records whose deletion is saved are freed a turn
 * later.
 */
#include "model/CoredataMgr.h"

#include "lib/core/Check.h"
#include "model/DeletedMsgLog.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/RecordColumns.h"
#include "lib/sqlite/SqlStatement.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/MainThread.h"

#include <QFile>
#include <QPointer>
#include <QtGlobal>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The tables of the entities, in the order of ManagedObject::Entity. Their columns are the ones
// each record lists in columns(); the row key is always "id" and comes first.
const char* const kTables[] = {"User", "Message", "Enclosure", "DeletedMsgLog"};

// Numbered schema steps. Step N brings a file of user_version N-1 to N; a new file runs them all.
// Steps only ever add, so an older file keeps every row.
const char* const kMigrationSteps[] = {
    // 1: the first shipped schema.
    "CREATE TABLE User(id INTEGER PRIMARY KEY, token TEXT, devid TEXT, permitcode TEXT, createtime REAL,"
    " lastmsgid INTEGER NOT NULL DEFAULT 0, tokey TEXT, toid TEXT);"
    "CREATE TABLE Message(id INTEGER PRIMARY KEY, title TEXT, content TEXT, msgID INTEGER NOT NULL DEFAULT 0,"
    " lastUpdateTime REAL NOT NULL DEFAULT 0, createTime REAL NOT NULL DEFAULT 0, toid TEXT, signature TEXT);"
    "CREATE TABLE Enclosure(id INTEGER PRIMARY KEY, message INTEGER, url TEXT, thumburl TEXT, thumbLocalPath TEXT,"
    " bigThumbLocalPath TEXT, title TEXT, type TEXT, shorturl TEXT, localPath TEXT,"
    " fileSize INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE DeletedMsgLog(id INTEGER PRIMARY KEY, msgID INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX Enclosure_message ON Enclosure(message);",
    // 2: phone-made uploads (state, file hash, remembered password), the list's index and the
    // per-account message count that lets a long history open without counting it.
    "ALTER TABLE User ADD COLUMN lastpermitcode TEXT;"
    "ALTER TABLE Message ADD COLUMN currentState INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE Enclosure ADD COLUMN filehash TEXT;"
    "CREATE INDEX Message_list ON Message(toid, msgID, createTime);"
    "CREATE TABLE MessageCount(k TEXT PRIMARY KEY NOT NULL, n INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT INTO MessageCount(k, n) SELECT ifnull('=' || toid, ''), count(*) FROM Message GROUP BY toid;"
    "CREATE TRIGGER Message_count_insert AFTER INSERT ON Message BEGIN"
    " INSERT INTO MessageCount(k, n) VALUES(ifnull('=' || new.toid, ''), 1)"
    " ON CONFLICT(k) DO UPDATE SET n = n + 1; END;"
    "CREATE TRIGGER Message_count_delete AFTER DELETE ON Message BEGIN"
    " UPDATE MessageCount SET n = n - 1 WHERE k = ifnull('=' || old.toid, ''); END;"
    "CREATE TRIGGER Message_count_update AFTER UPDATE OF toid ON Message WHEN old.toid IS NOT new.toid BEGIN"
    " UPDATE MessageCount SET n = n - 1 WHERE k = ifnull('=' || old.toid, '');"
    " INSERT INTO MessageCount(k, n) VALUES(ifnull('=' || new.toid, ''), 1)"
    " ON CONFLICT(k) DO UPDATE SET n = n + 1; END;",
    // 3: sealed messages: whether a message was sealed (and opened), a sealed file's envelope.
    "ALTER TABLE Message ADD COLUMN sealed INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE Enclosure ADD COLUMN envelope TEXT;",
};
// One migration step per schema version: a step added without raising kSchemaVersion, or the
// reverse, stops the build.
static_assert(sizeof(kMigrationSteps) / sizeof(kMigrationSteps[0]) == CoredataMgr::kSchemaVersion);

// The shared store, created on first request and cleared by resetShared or by the store's own
// destructor.
CoredataMgr*& sharedInstance() {
    static CoredataMgr* instance = nullptr;
    return instance;
}

// Prints both texts to stderr, flushes every stream and exits at once, with no unwinding and no
// handlers.
[[noreturn]] void unresolvedError(const QString& description, const QString& userInfo) {
    std::fprintf(stderr, "Unresolved error %s, %s\n", description.toLocal8Bit().constData(),
                 userInfo.toLocal8Bit().constData());
    std::fflush(nullptr);
    // No destructors run: nothing may touch a store that could not be opened.
    std::_Exit(-1);
}

// Without a connection, as when opening failed before one existed, the message comes from the
// result code alone.
QString sqliteMessage(sqlite3* db, int rc) {
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
}
}  // namespace

// Per entity: its column list, the records in memory keyed by row id, the next id to hand out, and
// the four statement texts built from the columns.
struct CoredataMgr::EntityTable {
    const char* name = nullptr;
    QList<QByteArray> columns;
    std::unordered_map<int64_t, ManagedObject*> objects;  // identity map
    // Seeded in open() from the largest id in the file plus one; insertObject hands ids out from
    // here, so a new record has its id before any row exists.
    int64_t nextID = 1;
    QByteArray insertSql, updateSql, deleteSql, selectSql;
};

// Creates the store object only; the file is not opened until something needs the connection.
CoredataMgr* CoredataMgr::shareCoreDataMgr() {
    PARCELO_CHECK_MAIN_THREAD();
    if (!sharedInstance()) sharedInstance() = new CoredataMgr();
    return sharedInstance();
}

// When the shared instance exists, its destructor already clears the pointer; clearing it here as
// well covers the case where there was none.
void CoredataMgr::resetShared() {
    delete sharedInstance();
    sharedInstance() = nullptr;
}

// Asks a throwaway record of type T to list its columns into a ColumnNames visitor. The same
// columns() call later reads (ColumnReader) and binds (ColumnBinder) values, so names and values
// always come in one order.
template <class T> QList<QByteArray> CoredataMgr::columnNames() {
    // A record made only to list its columns: never in a store, never saved.
    std::unique_ptr<T> prototype(new T(0));
    ColumnNames names;
    static_cast<ManagedObject*>(prototype.get())->columns(names);
    return names.names;
}

// Builds the statement texts. Parameter ?1 is always the id and column i binds as ?(i+2). For a
// table T with columns a and b: "INSERT INTO T(id, a, b) VALUES(?1, ?2, ?3)" and "UPDATE T SET a =
// ?2, b = ?3 WHERE id = ?1".
CoredataMgr::CoredataMgr() {
    const QList<QByteArray> columns[] = {columnNames<User>(), columnNames<VxMessage>(), columnNames<Enclosure>(),
                                         columnNames<DeletedMsgLog>()};
    // Pushed in kTables order, which table() relies on when it indexes tables_ by the entity's
    // number.
    for (int e = 0; e < 4; ++e) {
        auto table = std::make_unique<EntityTable>();
        table->name = kTables[e];
        table->columns = columns[e];
        QByteArray placeholders, assignments;
        for (int i = 0; i < table->columns.size(); ++i) {
            placeholders += ", ?" + QByteArray::number(i + 2);
            assignments += (i ? ", " : "") + table->columns[i] + " = ?" + QByteArray::number(i + 2);
        }
        const QByteArray list = table->columns.join(", ");
        table->insertSql = QByteArray("INSERT INTO ") + table->name + "(id, " + list + ") VALUES(?1" + placeholders + ")";
        table->updateSql = QByteArray("UPDATE ") + table->name + " SET " + assignments + " WHERE id = ?1";
        table->deleteSql = QByteArray("DELETE FROM ") + table->name + " WHERE id = ?1";
        table->selectSql = QByteArray("SELECT id, ") + list + " FROM " + table->name;
        tables_.push_back(std::move(table));
    }
    // A message with its attachment in one row: the message's columns, then the attachment's.
    auto prefixed = [](const EntityTable& t, const char* alias) {
        QByteArray list = QByteArray(alias) + ".id";
        for (const QByteArray& c : t.columns) list += ", " + QByteArray(alias) + "." + c;
        return list;
    };
    // The columns come out as m.id, the message's columns, e.id, then the attachment's columns;
    // messageWithID reads the attachment from 1 plus the message's column count. The LEFT JOIN
    // gives null attachment columns for a message without one, and ORDER BY e.id LIMIT 1 keeps the
    // lowest-id attachment when several match.
    messageWithEnclosureSql_ = "SELECT " + prefixed(table(ManagedObject::Entity::Message), "m") + ", " +
                               prefixed(table(ManagedObject::Entity::Enclosure), "e") +
                               " FROM Message m LEFT JOIN Enclosure e ON e.message = m.id WHERE m.id = ?1 ORDER BY e.id LIMIT 1";
}

CoredataMgr::~CoredataMgr() {
    delete frc_;
    frc_ = nullptr;
    // The records go with the store, as at the end of the process; none of them is deleted
    // from the file, so an attachment keeps its files.
    for (auto& table : tables_) {
        for (auto& [id, object] : table->objects) {
            // Detached before deletion, as forgetObject does, so the record no longer points at
            // this store.
            object->store_ = nullptr;
            delete object;
        }
        table->objects.clear();
    }
    for (ManagedObject* object : graveyard_) delete object;
    graveyard_.clear();
    // Cleared before the connection is closed, since every cached statement was prepared on it.
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    if (sharedInstance() == this) sharedInstance() = nullptr;
}

CoredataMgr::EntityTable& CoredataMgr::table(ManagedObject::Entity entity) { return *tables_[static_cast<int>(entity)]; }

// Prepares each distinct text once and hands back the cached statement reset, so every caller
// steps it from the start.
SqlStatement& CoredataMgr::statement(const char* sql) {
    // Keyed by the text's address: every caller passes text that lives as long as the store.
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        it->second->reset();
        return *it->second;
    }
    auto made = std::make_unique<SqlStatement>(persistentStoreCoordinator(), sql, true);
    SqlStatement& result = *made;
    statements_.emplace(sql, std::move(made));
    return result;
}

// Every use of the database goes through here, so the file is opened on first need, and only on
// the main thread.
sqlite3* CoredataMgr::persistentStoreCoordinator() {
    PARCELO_CHECK_MAIN_THREAD();
    if (!db_) open();
    return db_;
}

void CoredataMgr::open() {
    path_ = PathMgr::storeFilePath();
    if (path_.isEmpty()) unresolvedError(QStringLiteral("The Documents directory is not available"), QStringLiteral("{}"));
    QByteArray native = QFile::encodeName(path_);
    // Create the file owner-only before SQLite sees it; its journal files copy these bits.
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) ::close(fd);

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Closes whatever was opened and ends the process through unresolvedError; it never returns.
    auto fail = [&](int code) {
        QString message = sqliteMessage(db, code);
        if (db) sqlite3_close_v2(db);
        unresolvedError(QStringLiteral("Error Domain=NSSQLiteErrorDomain Code=%1 \"%2\"").arg(code).arg(message),
                        QStringLiteral("{NSSQLiteErrorDomain = %1; path = \"%2\"; reason = \"%3\"}")
                            .arg(code)
                            .arg(path_, message));
    };
    if (rc != SQLITE_OK) fail(rc);
    sqlite3_extended_result_codes(db, 1);

    auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };

    int version = 0;
    {
        // A new file reads 0 here, so every migration step runs on it.
        SqlStatement query(db, "PRAGMA user_version");
        if (query.step() != SQLITE_ROW) fail(sqlite3_errcode(db));
        version = static_cast<int>(query.int64(0));
    }
    if (version > kSchemaVersion)
        fail(SQLITE_ERROR);  // written by a newer build: never guess, never rebuild
    // WAL: a commit is one append, readers of the file never see half a batch, and a crash
    // rolls back to the last commit. Set only once the file is known to be ours.
    if ((rc = exec("PRAGMA journal_mode=WAL")) != SQLITE_OK) fail(rc);
    if ((rc = exec("PRAGMA synchronous=NORMAL")) != SQLITE_OK) fail(rc);
    // Each step runs in its own transaction together with its user_version bump, so a crash leaves
    // the file at a whole version. From version 1, the loop runs kMigrationSteps[1] and sets
    // user_version to 2, then kMigrationSteps[2] and sets it to 3.
    for (int step = version; step < kSchemaVersion; ++step) {
        if ((rc = exec("BEGIN IMMEDIATE")) != SQLITE_OK) fail(rc);
        QByteArray sql = QByteArray(kMigrationSteps[step]) + "PRAGMA user_version = " + QByteArray::number(step + 1) + ";";
        rc = exec(sql.constData());
        if (rc != SQLITE_OK) {
            int code = sqlite3_extended_errcode(db);
            QString message = sqliteMessage(db, rc);
            // Rolled back before exiting, so the file stays at the version it had before the
            // failing step.
            exec("ROLLBACK");
            sqlite3_close_v2(db);
            db = nullptr;
            unresolvedError(QStringLiteral("Error Domain=NSCocoaErrorDomain Code=134110 \"migration to version %1 failed\"")
                                .arg(step + 1),
                            QStringLiteral("{NSSQLiteErrorDomain = %1; reason = \"%2\"; path = \"%3\"}")
                                .arg(code)
                                .arg(message, path_));
        }
        if ((rc = exec("COMMIT")) != SQLITE_OK) fail(rc);
    }
    ::chmod(native.constData(), S_IRUSR | S_IWUSR);

    // With ids 1, 2 and 7 in a table, nextID becomes 8; an empty table gives 0 through ifnull and
    // so nextID 1.
    for (auto& table : tables_) {
        QByteArray sql = QByteArray("SELECT ifnull(max(id), 0) FROM ") + table->name;
        SqlStatement query(db, sql.constData());
        if (query.step() != SQLITE_ROW) fail(sqlite3_errcode(db));
        table->nextID = query.int64(0) + 1;
    }
    // Set only after every step succeeded, since every failure above exits;
    // persistentStoreCoordinator never hands out a half-opened connection.
    db_ = db;
}

// True while any record has a change that save() has not yet written.
bool CoredataMgr::hasChanges() const { return !pending_.empty(); }

void CoredataMgr::noteChanged(ManagedObject* object) {
    if (object->entity() == ManagedObject::Entity::Message) {
        // The live query must see every message as it was before its first change; one that has
        // read only the first rows of the file reads the rest now, while file and context agree.
        if (frc_ && !frc_->complete_) frc_->loadAllKeys();
        // The flag keeps each message in the list once, however often it changes before the list
        // is drained.
        if (!object->inChangedList_) {
            object->inChangedList_ = true;
            changedSinceProcessing_.push_back(object);
        }
        scheduleProcessing();
    }
    // pending_ is what save() writes; the flag is cleared only when a save succeeds.
    if (!object->inPending_) {
        object->inPending_ = true;
        pending_.push_back(object);
    }
}

// Many changes in one turn post a single processing call, which runs on a later main-thread turn.
void CoredataMgr::scheduleProcessing() {
    if (processingScheduled_) return;
    processingScheduled_ = true;
    MainThread::postTo(this, [this] {
        processingScheduled_ = false;
        processPendingChanges();
    });
}

// Drains the changed messages and hands them to the live query, if one exists. Only noteChanged
// fills this list, and only with messages, which is what the cast to VxMessage relies on.
void CoredataMgr::processPendingChanges() {
    if (changedSinceProcessing_.empty()) return;
    std::vector<VxMessage*> changed;
    changed.reserve(changedSinceProcessing_.size());
    for (ManagedObject* object : changedSinceProcessing_) {
        object->inChangedList_ = false;
        changed.push_back(static_cast<VxMessage*>(object));
    }
    changedSinceProcessing_.clear();
    if (frc_) frc_->processChanges(changed);
}

// The record takes its id from nextID, is registered in the identity map and queued as pending,
// and only then gets awakeFromInsert.
template <class T> T* CoredataMgr::insertObject(ManagedObject::Entity entity) {
    PARCELO_CHECK_MAIN_THREAD();
    persistentStoreCoordinator();
    EntityTable& t = table(entity);
    T* object = new T(t.nextID++);
    object->store_ = this;
    object->inserted_ = true;
    t.objects.emplace(object->objectID(), object);
    noteChanged(object);
    object->awakeFromInsert();
    return object;
}

User* CoredataMgr::insertNewUser() { return insertObject<User>(ManagedObject::Entity::User); }
VxMessage* CoredataMgr::insertNewMessage() { return insertObject<VxMessage>(ManagedObject::Entity::Message); }
Enclosure* CoredataMgr::insertNewEnclosure() { return insertObject<Enclosure>(ManagedObject::Entity::Enclosure); }
DeletedMsgLog* CoredataMgr::insertNewDeletedMsgLog() {
    return insertObject<DeletedMsgLog>(ManagedObject::Entity::DeletedMsgLog);
}

// Deleting twice does nothing. The row leaves the file only at the next save; prepareForDeletion
// runs once the record is already queued and marked deleted.
void CoredataMgr::deleteObject(ManagedObject* object) {
    PARCELO_CHECK_MAIN_THREAD();
    PARCELO_CHECK(object != nullptr && object->store_ == this, "object != nil");
    if (object->deleted_) return;
    noteChanged(object);
    object->deleted_ = true;
    object->prepareForDeletion();
}

// The row key at firstColumn picks the identity map entry; a new record reads its values from
// firstColumn + 1 onward, in its columns() order.
template <class T>
T* CoredataMgr::objectFromStatement(SqlStatement& statement, ManagedObject::Entity entity, int firstColumn) {
    EntityTable& t = table(entity);
    int64_t id = statement.int64(firstColumn);
    auto it = t.objects.find(id);
    // A record already in memory keeps its values: they may hold changes not yet saved.
    if (it != t.objects.end()) return static_cast<T*>(it->second);
    T* object = new T(id);
    object->store_ = this;
    object->persisted_ = true;
    ColumnReader reader(statement, firstColumn + 1);
    static_cast<ManagedObject*>(object)->columns(reader);
    t.objects.emplace(id, object);
    return object;
}

bool CoredataMgr::clearAllMessages(OptionalError* error) {
    FetchedResultsController* frc = frcForMessages();
    // Collected first: every deletion moves the rows after it.
    QList<QPointer<VxMessage>> messages;
    for (int i = 0, n = frc->numberOfObjects(); i < n; ++i) messages << frc->objectAtIndex(i);
    // A message destroyed since it was collected reads as null and is skipped.
    for (const QPointer<VxMessage>& msg : messages) {
        if (msg) msg->deleteMySelf();
    }
    PathMgr::clearTmp();
    // Every deletion above is written by this one save, whose result is the answer.
    return save(error);
}

VxMessage* CoredataMgr::messageWithID(int64_t objectID) {
    PARCELO_CHECK_MAIN_THREAD();
    persistentStoreCoordinator();
    EntityTable& messages = table(ManagedObject::Entity::Message);
    auto it = messages.objects.find(objectID);
    // A message already in memory is answered without a query.
    if (it != messages.objects.end()) return static_cast<VxMessage*>(it->second);

    SqlStatement& query = statement(messageWithEnclosureSql_.constData());
    // The attachment's columns start after the message's key and columns.
    const int enclosureColumn = 1 + static_cast<int>(messages.columns.size());
    query.bind(1, objectID);
    // No row means no such id in the file; the reset frees the cached statement for its next use.
    if (query.step() != SQLITE_ROW) {
        query.reset();
        return nullptr;
    }
    VxMessage* message = objectFromStatement<VxMessage>(query, ManagedObject::Entity::Message, 0);
    // Only a message with no attachment linked yet takes one from the row, so an attachment linked
    // in memory is kept, and a deleted attachment is never linked again.
    bool fresh = message->enclosure_ == nullptr;
    if (!query.isNull(enclosureColumn) && fresh) {
        bool known = table(ManagedObject::Entity::Enclosure).objects.count(query.int64(enclosureColumn)) != 0;
        Enclosure* enclosure = objectFromStatement<Enclosure>(query, ManagedObject::Entity::Enclosure, enclosureColumn);
        if (!enclosure->deleted_) {
            message->enclosure_ = enclosure;
            enclosure->message_ = message;
        }
        // awakeFromFetch runs only when this row created the attachment object.
        if (!known) enclosure->awakeFromFetch();
    }
    query.reset();
    // The message is always new here, because one already in memory was returned above.
    message->awakeFromFetch();
    return message;
}

// Runs the query to its end through make and drops records marked deleted, then adds the unsaved
// inserts of the entity, which have no row yet. A step error is reported through error, but the
// rows read before it are still returned.
template <class T> static std::vector<T*> fetchAll(CoredataMgr* store, ManagedObject::Entity entity,
                                                   std::vector<ManagedObject*>& pending, OptionalError* error,
                                                   const std::function<T*(SqlStatement&)>& make, SqlStatement& query) {
    std::vector<T*> result;
    int rc;
    while ((rc = query.step()) == SQLITE_ROW) {
        T* object = make(query);
        if (!object->isDeleted()) result.push_back(object);
    }
    if (rc != SQLITE_DONE && error) *error = Error{QStringLiteral("NSSQLiteErrorDomain"), rc, sqlite3_errstr(rc)};
    query.reset();
    // Rows inserted in this run and not saved yet belong to the answer too.
    for (ManagedObject* object : pending)
        if (object->entity() == entity && object->isInserted() && !object->isDeleted())
            result.push_back(static_cast<T*>(object));
    (void)store;
    return result;
}

// All users in the file plus unsaved new ones; awakeFromFetch runs only for records this query
// created.
std::vector<User*> CoredataMgr::frForUsers(OptionalError* error) {
    PARCELO_CHECK_MAIN_THREAD();
    persistentStoreCoordinator();
    SqlStatement& query = statement(table(ManagedObject::Entity::User).selectSql.constData());
    return fetchAll<User>(
        this, ManagedObject::Entity::User, pending_, error,
        [this](SqlStatement& q) {
            bool known = table(ManagedObject::Entity::User).objects.count(q.int64(0)) != 0;
            User* user = objectFromStatement<User>(q, ManagedObject::Entity::User, 0);
            if (!known) user->awakeFromFetch();
            return user;
        },
        query);
}

// Same as frForUsers, for the deleted-message log.
std::vector<DeletedMsgLog*> CoredataMgr::frForDeletedMsgLog(OptionalError* error) {
    PARCELO_CHECK_MAIN_THREAD();
    persistentStoreCoordinator();
    SqlStatement& query = statement(table(ManagedObject::Entity::DeletedMsgLog).selectSql.constData());
    return fetchAll<DeletedMsgLog>(
        this, ManagedObject::Entity::DeletedMsgLog, pending_, error,
        [this](SqlStatement& q) {
            bool known = table(ManagedObject::Entity::DeletedMsgLog).objects.count(q.int64(0)) != 0;
            DeletedMsgLog* entry = objectFromStatement<DeletedMsgLog>(q, ManagedObject::Entity::DeletedMsgLog, 0);
            if (!known) entry->awakeFromFetch();
            return entry;
        },
        query);
}

// Built once, for the default user's toid at that moment; every later call returns the same query.
FetchedResultsController* CoredataMgr::frcForMessages() {
    PARCELO_CHECK_MAIN_THREAD();
    if (!frc_) {
        QString toid = User::defaultUser()->toid();
        // Changes made before the query existed are part of its first answer, not news to it.
        processPendingChanges();
        frc_ = new FetchedResultsController(this, toid);
        frc_->performFetch();
    }
    return frc_;
}

bool CoredataMgr::save(OptionalError* error) {
    PARCELO_CHECK_MAIN_THREAD();
    processPendingChanges();
    if (pending_.empty()) return true;
    sqlite3* db = persistentStoreCoordinator();

    auto failed = [&](int rc) {
        int code = sqlite3_extended_errcode(db);
        QString message = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        qWarning("Saving the store failed (%d): %s; %zu changes stay pending", code, qPrintable(message),
                 pending_.size());
        if (error) *error = Error{QStringLiteral("NSSQLiteErrorDomain"), rc, message};
        return false;
    };

    // All writes go into one transaction. Any failure rolls it back and leaves pending_ and every
    // flag as they were, so a later save tries every change again.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failed(rc);
    for (ManagedObject* object : pending_) {
        EntityTable& t = table(object->entity());
        const char* sql = nullptr;
        if (object->deleted_) {
            // Inserted and deleted before any save: no row was ever written, so there is nothing
            // to delete. A persisted record that was neither updated nor deleted is skipped below.
            if (!object->persisted_) continue;
            sql = t.deleteSql.constData();
        } else if (!object->persisted_) {
            sql = t.insertSql.constData();
        } else if (object->updated_) {
            sql = t.updateSql.constData();
        } else {
            continue;
        }
        SqlStatement& write = statement(sql);
        if (!write.isValid()) return failed(sqlite3_errcode(db));
        write.bind(1, object->objectID());
        // A delete binds only the id; an insert or update binds the columns from ?2 on, in
        // columns() order.
        if (!object->deleted_) {
            ColumnBinder binder(write, 2);
            object->columns(binder);
        }
        rc = write.step();
        write.reset();
        if (rc != SQLITE_DONE) return failed(rc);
    }
    rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failed(rc);

    // Flags change only after COMMIT succeeded; saved deletions leave the identity map here.
    std::vector<ManagedObject*> saved;
    saved.swap(pending_);
    for (ManagedObject* object : saved) {
        object->inPending_ = false;
        if (object->deleted_) {
            forgetObject(object);
        } else {
            object->persisted_ = true;
            object->inserted_ = false;
            object->updated_ = false;
        }
    }
    emit contextDidSave();
    return true;
}

void CoredataMgr::forgetObject(ManagedObject* object) {
    table(object->entity()).objects.erase(object->objectID());
    // The cached default user must not outlive its record.
    if (defaultUser_ == object) defaultUser_ = nullptr;
    object->store_ = nullptr;
    // Freed on a later turn: whoever is still handling the deletion keeps a valid pointer.
    graveyard_.push_back(object);
    // Only the first record into an empty graveyard posts the sweep; later ones in the same turn
    // are freed by that sweep.
    if (graveyard_.size() == 1) {
        MainThread::postTo(this, [this] {
            std::vector<ManagedObject*> dead;
            dead.swap(graveyard_);
            for (ManagedObject* o : dead) delete o;
        });
    }
}

// Many calls in one turn give one save on a later turn; the save's error goes to no caller.
void CoredataMgr::saveSoon() {
    if (saveScheduled_) return;
    saveScheduled_ = true;
    MainThread::postTo(this, [this] {
        saveScheduled_ = false;
        save();
    });
}
