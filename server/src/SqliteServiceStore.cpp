/*
 * Keeps the service's data in one SQLite file for a single instance. open() builds the base tables
 * from kSchema and then applies each step of kUpgrades that the file has not taken yet. Every
 * public method takes mutex_ around its statements, and the helpers deviceWhere, messageWhere and
 * insertMessageLocked expect the caller to hold it already. Changes of several statements run
 * inside transaction(), and the UNIQUE columns settle clashes: a clash of random codes leads to a
 * new draw, while any other failure is reported. Of the features for several instances, only job
 * exclusion and thumbnail completion do anything here, and they act within this process.
 */
#include "SqliteServiceStore.h"

#include <sqlite3.h>

#include <QRandomGenerator>
#include <cstdio>
#include <utility>

namespace {

// Random codes clash about never; a handful of draws covers bad luck without ever looping.
constexpr int kMaxCodeDraws = 8;

// sqlite3_exec runs the statements one after another. tokey_lower and push_token are UNIQUE but
// may be NULL, and SQLite lets many rows hold NULL in a UNIQUE column, so devices without a
// personal number or a push token never clash with each other. The UNIQUE short_code and receipt
// columns are what make insertMessageLocked draw again.
const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS devices (
  devid TEXT PRIMARY KEY,
  toid TEXT NOT NULL UNIQUE,
  tokey TEXT NOT NULL DEFAULT '',
  tokey_lower TEXT UNIQUE,
  tokey_changed_at INTEGER NOT NULL DEFAULT 0,
  permit TEXT NOT NULL DEFAULT '',
  push_token TEXT UNIQUE,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  toid TEXT NOT NULL,
  from_phone INTEGER NOT NULL DEFAULT 0,
  content TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  signature TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  file_hash TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  file_type TEXT NOT NULL DEFAULT '',
  file_size INTEGER NOT NULL DEFAULT 0,
  short_code TEXT NOT NULL UNIQUE,
  receipt TEXT NOT NULL UNIQUE,
  deleted_at INTEGER
);
CREATE INDEX IF NOT EXISTS messages_by_toid ON messages(toid, from_phone, id);
CREATE INDEX IF NOT EXISTS messages_by_file ON messages(file_hash);
CREATE TABLE IF NOT EXISTS files (
  hash TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  type TEXT NOT NULL,
  has_thumb INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS push_tokens (
  token TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS feedback (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  remote TEXT, content TEXT, project TEXT, sys TEXT, ver TEXT, tag TEXT, contact TEXT, umsg TEXT,
  created_at INTEGER NOT NULL
);
)SQL";

// What a file made by an earlier version lacks, one step per version (PRAGMA user_version counts
// the steps taken). Steps are never edited once released, only added; a fresh file takes them all.
const char* const kUpgrades[] = {
    R"SQL(
ALTER TABLE devices ADD COLUMN pubkey TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN sealed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN envelope TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN thumb_hash TEXT NOT NULL DEFAULT '';
CREATE INDEX messages_by_thumb ON messages(thumb_hash);
)SQL",
};

// The order must match the indexes in readDevice. A push_token of NULL, meaning unbound, reads
// back as an empty string.
const char* const kDeviceColumns =
    "devid, toid, tokey, tokey_changed_at, permit, IFNULL(push_token, ''), created_at, pubkey";
// The order must match the indexes in readMessage, from id at 0 to thumb_hash at 17.
const char* const kMessageColumns =
    "id, toid, from_phone, content, title, signature, created_at, updated_at, file_hash, file_name, "
    "file_type, "
    "file_size, short_code, receipt, deleted_at, sealed, envelope, thumb_hash";

// Expects a statement positioned on a row selected with kDeviceColumns.
SqliteServiceStore::Device readDevice(const SqlStatement& s) {
    SqliteServiceStore::Device d;
    d.devid = s.utf8(0);
    d.toid = s.utf8(1);
    d.tokey = s.utf8(2);
    d.tokeyChangedAt = s.int64(3);
    d.permit = s.utf8(4);
    d.pushToken = s.utf8(5);
    d.createdAt = s.int64(6);
    d.pubkey = s.utf8(7);
    return d;
}

SqliteServiceStore::Message readMessage(const SqlStatement& s) {
    SqliteServiceStore::Message m;
    m.id = s.int64(0);
    m.toid = s.utf8(1);
    m.fromPhone = s.int64(2) != 0;
    m.content = s.utf8(3);
    m.title = s.utf8(4);
    m.signature = s.utf8(5);
    m.createdAt = s.int64(6);
    m.updatedAt = s.int64(7);
    m.fileHash = s.utf8(8);
    m.fileName = s.utf8(9);
    m.fileType = s.utf8(10);
    m.fileSize = s.int64(11);
    m.shortCode = s.utf8(12);
    m.receipt = s.utf8(13);
    // A NULL deleted_at, meaning not yet deleted by the phone, leaves the optional empty.
    if (!s.isNull(14)) m.deletedAt = s.int64(14);
    m.sealed = s.int64(15) != 0;
    m.envelope = s.utf8(16);
    m.thumbHash = s.utf8(17);
    return m;
}

// Folds only ASCII A to Z, so the case-insensitive match on personal numbers ignores case for
// those letters only; all other bytes, including those of multi-byte UTF-8 characters, stay as
// they are.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Each character is drawn uniformly from the alphabet with the system generator. The alphabet has
// 57 characters and leaves out l, I, O, 0 and 1, so bounded(57) yields an index from 0 to 56.
std::string randomCode(int length) {
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    for (int i = 0; i < length; ++i)
        code.push_back(alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(alphabet) - 1))]);
    return code;
}

}  // namespace

// Each byte is drawn as a value from 0 to 255 and written as two digits, high nibble first; for
// example 171 becomes "ab". 16 bytes give 32 characters.
std::string ServiceStore::randomHex(int bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        const unsigned v = QRandomGenerator::system()->bounded(256u);
        out.push_back(hex[v >> 4]);
        out.push_back(hex[v & 15]);
    }
    return out;
}

// sqlite3_open_v2 can leave a handle behind even when opening fails, so the handle is closed
// whenever it is set.
SqliteServiceStore::~SqliteServiceStore() {
    if (db_) sqlite3_close(db_);
}

// Runs one or more statements separated by semicolons. On failure it keeps SQLite's message in
// error_ and frees it with sqlite3_free, falling back to fixed text when SQLite gave none.
bool SqliteServiceStore::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        error_ = message ? message : "sqlite error";
        sqlite3_free(message);
        return false;
    }
    return true;
}

std::string SqliteServiceStore::error() const {
    return error_;
}

// The job name is ignored: one mutex covers every job, so any two jobs skip each other, not just
// two runs of the same job. A call made while another job runs returns false at once without
// waiting.
bool SqliteServiceStore::exclusive(const std::string&, const std::function<void()>& body) {
    // One instance: a job only has to keep from overlapping itself.
    std::unique_lock lock(jobsMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    body();
    return true;
}

bool SqliteServiceStore::finishThumbnailJob(const std::string& hash, bool made, int64_t) {
    // With no thumbnail made there is nothing to record, since no job rows exist here. A hash with
    // no files row still counts as success, because run() does not check how many rows changed.
    if (!made) return true;
    std::lock_guard lock(mutex_);
    SqlStatement s(db_, "UPDATE files SET has_thumb = 1 WHERE hash = ?1");
    s.bind(1, hash);
    return s.run();
}

bool SqliteServiceStore::open(const std::string& dataDir) {
    std::lock_guard lock(mutex_);
    const std::string path = dataDir + "/" + kFileName;
    // FULLMUTEX makes SQLite serialize use of the one connection; mutex_ orders the service's own
    // statement sequences on top of that.
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // On failure db_ may still be set, and its message is the more precise reason.
        error_ = db_ ? sqlite3_errmsg(db_) : "cannot open store";
        return false;
    }
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // WAL with synchronous=FULL makes each commit durable before the call returns. The chain stops
    // at the first failing step, leaving that step's message in error_, and the schema must exist
    // before upgrade() alters it.
    return exec("PRAGMA journal_mode=WAL;") && exec("PRAGMA synchronous=FULL;") &&
           exec("PRAGMA foreign_keys=ON;") && exec(kSchema) && upgrade();
}


// `where` is spliced into the SQL text, so callers pass only fixed clauses and the value always
// goes in as ?1. The caller holds mutex_.
std::optional<SqliteServiceStore::Device> SqliteServiceStore::deviceWhere(const char* where,
                                                                          const std::string& arg) {
    const std::string sql = std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE " + where;
    SqlStatement s(db_, sql.c_str());
    s.bind(1, arg);
    if (!s.row()) return std::nullopt;
    return readDevice(s);
}

// BEGIN IMMEDIATE takes the write lock at the start, so the checks inside the body see data that
// no other connection can change before COMMIT. A body returning false, or a failed COMMIT, rolls
// everything back, and the ROLLBACK's own message, if any, replaces error_.
template <typename Body>
bool SqliteServiceStore::transaction(Body body) {
    if (!exec("BEGIN IMMEDIATE")) return false;
    if (body() && exec("COMMIT")) return true;
    exec("ROLLBACK");
    return false;
}

// user_version counts the upgrade steps already taken. A fresh file reads 0 and takes every step:
// with one step it runs kUpgrades[0] and sets user_version to 1.
bool SqliteServiceStore::upgrade() {
    int64_t version = -1;
    {
        SqlStatement v(db_, "PRAGMA user_version");
        if (v.row()) version = v.int64(0);
    }
    const auto steps = static_cast<int64_t>(std::size(kUpgrades));
    if (version < 0 || version > steps) {
        error_ = "the store file has version " + std::to_string(version) + ", this service knows up to " +
                 std::to_string(steps);
        return false;
    }
    for (int64_t step = version; step < steps; ++step) {
        // One transaction per step: a crash in the middle leaves the file at the step before.
        const std::string bump = "PRAGMA user_version = " + std::to_string(step + 1);
        if (!transaction([&] { return exec(kUpgrades[step]) && exec(bump.c_str()); })) return false;
    }
    return true;
}

std::optional<SqliteServiceStore::Device> SqliteServiceStore::registerDevice(const std::string& devid,
                                                                             int64_t now) {
    std::lock_guard lock(mutex_);
    // An already registered devid returns its row unchanged and draws no number.
    if (auto existing = deviceWhere("devid = ?1", devid)) return existing;
    // A fresh number that no device holds: eight digits, never starting with 0 so that it reads
    // the same as a number and as text.
    for (int draw = 0; draw < kMaxCodeDraws; ++draw) {
        const std::string toid = std::to_string(QRandomGenerator::system()->bounded(10000000, 100000000));
        SqlStatement s(db_, "INSERT INTO devices (devid, toid, created_at) VALUES (?1, ?2, ?3)");
        s.bind(1, devid).bind(2, toid).bind(3, now);
        // The row is read back so the defaults filled in by the schema, such as an empty tokey and
        // pubkey, come back with it.
        if (s.run()) return deviceWhere("devid = ?1", devid);
        // Only a UNIQUE clash, such as a number another device already holds, is worth another
        // draw; any other error ends the loop at once.
        if (!s.uniqueClash()) break;
    }
    error_ = sqlite3_errmsg(db_);
    return std::nullopt;
}

std::optional<SqliteServiceStore::Device> SqliteServiceStore::deviceByDevid(const std::string& devid) {
    std::lock_guard lock(mutex_);
    return deviceWhere("devid = ?1", devid);
}

std::optional<SqliteServiceStore::Device> SqliteServiceStore::deviceByNumber(const std::string& number) {
    std::lock_guard lock(mutex_);
    if (number.empty()) return std::nullopt;
    // The system number is tried first, so a personal number that happens to equal another
    // device's system number finds that device.
    if (auto d = deviceWhere("toid = ?1", number)) return d;
    return deviceWhere("tokey_lower = ?1", lower(number));
}

std::optional<SqliteServiceStore::Device> SqliteServiceStore::deviceByPushToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    if (token.empty()) return std::nullopt;
    return deviceWhere("push_token = ?1", token);
}

// The result is tracked apart from the transaction's outcome: Taken and TooSoon roll back, as
// nothing changed, yet they are still returned as such. A devid with no row leaves the result as
// Failed.
SqliteServiceStore::TokeyResult SqliteServiceStore::claimTokey(const std::string& devid,
                                                               const std::string& tokey, int64_t now,
                                                               int64_t minIntervalSeconds) {
    std::lock_guard lock(mutex_);
    TokeyResult result = TokeyResult::Failed;
    const bool written = transaction([&] {
        // The caller's own row is excluded, so a device may claim its own number again in
        // different case. That still counts as a change and is subject to the interval rule.
        SqlStatement taken(db_, "SELECT 1 FROM devices WHERE tokey_lower = ?1 AND devid <> ?2");
        taken.bind(1, lower(tokey)).bind(2, devid);
        if (taken.row()) {
            result = TokeyResult::Taken;
            return false;
        }
        const auto device = deviceWhere("devid = ?1", devid);
        if (!device) return false;
        // The exact same number is Ok and writes nothing, so it does not restart the interval.
        if (device->tokey == tokey) {
            result = TokeyResult::Ok;
            return true;
        }
        // A tokeyChangedAt of 0 means the number was never changed, so the first claim always
        // passes the interval rule. Otherwise, with a change at 1000, an interval of 86400 and now
        // at 50000, the gap of 49000 is too short and the claim is TooSoon.
        if (device->tokeyChangedAt != 0 && now - device->tokeyChangedAt < minIntervalSeconds) {
            result = TokeyResult::TooSoon;
            return false;
        }
        SqlStatement s(
            db_, "UPDATE devices SET tokey = ?1, tokey_lower = ?2, tokey_changed_at = ?3 WHERE devid = ?4");
        s.bind(1, tokey).bind(2, lower(tokey)).bind(3, now).bind(4, devid);
        if (!s.run()) {
            // The UNIQUE index is the last word should another writer have slipped in.
            result = s.uniqueClash() ? TokeyResult::Taken : TokeyResult::Failed;
            return false;
        }
        result = TokeyResult::Ok;
        return true;
    });
    // The body reported Ok but the COMMIT failed, so nothing was kept.
    if (!written && result == TokeyResult::Ok) return TokeyResult::Failed;
    return result;
}

bool SqliteServiceStore::setPermit(const std::string& devid, const std::string& permit) {
    std::lock_guard lock(mutex_);
    SqlStatement s(db_, "UPDATE devices SET permit = ?1 WHERE devid = ?2");
    s.bind(1, permit).bind(2, devid);
    // Checking the change count makes an unknown devid return false rather than success.
    return s.run() && sqlite3_changes(db_) == 1;
}

bool SqliteServiceStore::setPushToken(const std::string& devid, const std::string& token) {
    std::lock_guard lock(mutex_);
    return transaction([&] {
        if (!token.empty()) {
            // The token is first taken from whichever device holds it, so the UNIQUE push_token
            // column does not reject the move. Both updates sit in one transaction, so no state
            // between them is ever visible.
            SqlStatement clear(db_, "UPDATE devices SET push_token = NULL WHERE push_token = ?1");
            clear.bind(1, token);
            if (!clear.run()) return false;
        }
        SqlStatement s(db_, "UPDATE devices SET push_token = ?1 WHERE devid = ?2");
        // An empty token is stored as NULL, the unbound state that the UNIQUE column allows on
        // many rows.
        if (token.empty())
            s.bindNull(1);
        else
            s.bind(1, token);
        s.bind(2, devid);
        return s.run();
    });
}

bool SqliteServiceStore::setPubkey(const std::string& devid, const std::string& pubkey) {
    std::lock_guard lock(mutex_);
    SqlStatement s(db_, "UPDATE devices SET pubkey = ?1 WHERE devid = ?2");
    s.bind(1, pubkey).bind(2, devid);
    return s.run() && sqlite3_changes(db_) == 1;
}

bool SqliteServiceStore::insertMessage(Message& m) {
    std::lock_guard lock(mutex_);
    return insertMessageLocked(m);
}

// The lookup and the insert both run under one hold of mutex_, so two commits of the same photo in
// this process cannot both insert.
bool SqliteServiceStore::insertPhoneMessageOnce(Message& m) {
    std::lock_guard lock(mutex_);
    const std::string sql =
        std::string("SELECT ") + kMessageColumns +
        " FROM messages WHERE toid = ?1 AND from_phone = 1 AND file_hash = ?2 AND file_name = ?3 "
        "AND content = ?4 AND deleted_at IS NULL ORDER BY id LIMIT 1";
    {
        SqlStatement s(db_, sql.c_str());
        s.bind(1, m.toid).bind(2, m.fileHash).bind(3, m.fileName).bind(4, m.content);
        // The oldest matching, not yet deleted phone message replaces `m` whole, including its id,
        // codes and times, and nothing new is stored.
        if (s.row()) {
            m = readMessage(s);
            return true;
        }
    }
    return insertMessageLocked(m);
}

// The caller holds mutex_. Each draw makes a new 8-character short code and a 32-digit receipt; if
// every draw fails, `m` keeps the codes of the last draw.
bool SqliteServiceStore::insertMessageLocked(Message& m) {
    for (int draw = 0; draw < kMaxCodeDraws; ++draw) {
        m.shortCode = randomCode(8);
        m.receipt = randomHex(16);
        SqlStatement s(
            db_,
            "INSERT INTO messages (toid, from_phone, content, title, signature, created_at, updated_at, "
            "file_hash, file_name, file_type, file_size, short_code, receipt, sealed, envelope, thumb_hash) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
        s.bind(1, m.toid).bind(2, int64_t(m.fromPhone ? 1 : 0)).bind(3, m.content).bind(4, m.title);
        s.bind(5, m.signature)
            .bind(6, m.createdAt)
            .bind(7, m.updatedAt)
            .bind(8, m.fileHash)
            .bind(9, m.fileName);
        s.bind(10, m.fileType).bind(11, m.fileSize).bind(12, m.shortCode).bind(13, m.receipt);
        s.bind(14, int64_t(m.sealed ? 1 : 0)).bind(15, m.envelope).bind(16, m.thumbHash);
        if (s.run()) {
            // The rowid is the AUTOINCREMENT id, so ids only grow and are never reused.
            // newMessagesFor relies on that with its afterId.
            m.id = sqlite3_last_insert_rowid(db_);
            return true;
        }
        // Only a clash of the random codes is worth another draw; a full disk stays full.
        if (!s.uniqueClash()) break;
    }
    error_ = sqlite3_errmsg(db_);
    return false;
}

// Same contract as deviceWhere: fixed clause, one text value as ?1, mutex_ held. The clause may
// carry ORDER BY and LIMIT after the condition, and only the first row is read.
std::optional<SqliteServiceStore::Message> SqliteServiceStore::messageWhere(const char* where,
                                                                            const std::string& arg) {
    const std::string sql = std::string("SELECT ") + kMessageColumns + " FROM messages WHERE " + where;
    SqlStatement s(db_, sql.c_str());
    s.bind(1, arg);
    if (!s.row()) return std::nullopt;
    return readMessage(s);
}

std::optional<SqliteServiceStore::Message> SqliteServiceStore::messageById(int64_t id) {
    std::lock_guard lock(mutex_);
    // Builds its own query because the id is bound as an integer, which messageWhere's text
    // argument cannot carry.
    const std::string sql = std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?1";
    SqlStatement s(db_, sql.c_str());
    s.bind(1, id);
    if (!s.row()) return std::nullopt;
    return readMessage(s);
}

std::optional<SqliteServiceStore::Message> SqliteServiceStore::messageByShortCode(const std::string& code) {
    std::lock_guard lock(mutex_);
    return messageWhere("short_code = ?1", code);
}

std::optional<SqliteServiceStore::Message> SqliteServiceStore::messageByReceipt(const std::string& receipt) {
    std::lock_guard lock(mutex_);
    return messageWhere("receipt = ?1", receipt);
}

std::vector<SqliteServiceStore::Message> SqliteServiceStore::newMessagesFor(const std::string& toid,
                                                                            int64_t afterId, int limit) {
    std::lock_guard lock(mutex_);
    const std::string sql =
        std::string("SELECT ") + kMessageColumns +
        " FROM messages WHERE toid = ?1 AND from_phone = 0 AND id > ?2 AND deleted_at IS NULL "
        "ORDER BY id LIMIT ?3";
    SqlStatement s(db_, sql.c_str());
    // The limit goes in as a bound value; SQLite treats a negative LIMIT as no limit.
    s.bind(1, toid).bind(2, afterId).bind(3, int64_t(limit));
    std::vector<Message> out;
    while (s.row()) out.push_back(readMessage(s));
    return out;
}

std::optional<int> SqliteServiceStore::deleteMessages(const std::string& toid,
                                                      const std::vector<int64_t>& ids, int64_t now) {
    std::lock_guard lock(mutex_);
    int changed = 0;
    // All ids are marked in one transaction, so either every listed message is marked or none is.
    // Empty ids commit with 0.
    const bool written = transaction([&] {
        for (int64_t id : ids) {
            SqlStatement s(
                db_,
                "UPDATE messages SET deleted_at = ?1 WHERE id = ?2 AND toid = ?3 AND from_phone = 0 AND "
                "deleted_at IS NULL");
            s.bind(1, now).bind(2, id).bind(3, toid);
            if (!s.run()) return false;
            // The condition on deleted_at makes a repeated or already deleted id change nothing.
            // For example, ids {5, 5, 9} where 9 belongs to another number answer 1.
            changed += sqlite3_changes(db_);
        }
        return true;
    });
    if (!written) return std::nullopt;
    return changed;
}

int SqliteServiceStore::pendingCount(const std::string& toid) {
    std::lock_guard lock(mutex_);
    SqlStatement s(db_,
                   "SELECT COUNT(*) FROM messages WHERE toid = ?1 AND from_phone = 0 AND deleted_at IS NULL");
    s.bind(1, toid);
    // COUNT always returns a row, so 0 here also stands for a failed query.
    return s.row() ? static_cast<int>(s.int64(0)) : 0;
}

std::optional<SqliteServiceStore::Message> SqliteServiceStore::latestPending(const std::string& toid) {
    std::lock_guard lock(mutex_);
    return messageWhere("toid = ?1 AND from_phone = 0 AND deleted_at IS NULL ORDER BY id DESC LIMIT 1", toid);
}

std::vector<SqliteServiceStore::Message> SqliteServiceStore::phoneMessages(const std::string& toid,
                                                                           int limit) {
    std::lock_guard lock(mutex_);
    // Unlike the received side, messages the phone deleted are listed too.
    const std::string sql = std::string("SELECT ") + kMessageColumns +
                            " FROM messages WHERE toid = ?1 AND from_phone = 1 ORDER BY id DESC LIMIT ?2";
    SqlStatement s(db_, sql.c_str());
    s.bind(1, toid).bind(2, int64_t(limit));
    std::vector<Message> out;
    while (s.row()) out.push_back(readMessage(s));
    return out;
}

bool SqliteServiceStore::upsertFile(const File& file, int64_t now) {
    std::lock_guard lock(mutex_);
    // A file uploaded again starts its grace period again: the new upload is about to be sent.
    SqlStatement s(db_,
                   "INSERT INTO files (hash, size, type, has_thumb, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(hash) DO UPDATE SET has_thumb = MAX(has_thumb, excluded.has_thumb), "
                   "created_at = excluded.created_at");
    s.bind(1, file.hash)
        .bind(2, file.size)
        .bind(3, file.type)
        .bind(4, int64_t(file.hasThumb ? 1 : 0))
        .bind(5, now);
    return s.run();
}

std::optional<int> SqliteServiceStore::purgeMessagesBefore(int64_t before) {
    std::lock_guard lock(mutex_);
    // The condition on content and file_hash skips rows already emptied, so each message counts
    // once. Received messages age from their delivery time (deleted_at), phone messages from
    // created_at, and the title is kept. For example, with before at 5000, a message delivered at
    // 4000 is emptied, one delivered at 6000 is not, and an undelivered one never is.
    SqlStatement s(
        db_,
        "UPDATE messages SET content = '', signature = '', file_hash = '', file_name = '', file_type = '', "
        "file_size = 0, envelope = '', thumb_hash = '' WHERE (content <> '' OR file_hash <> '') AND "
        "((from_phone = 0 AND deleted_at IS NOT NULL AND deleted_at < ?1) OR (from_phone = 1 AND created_at "
        "< ?1))");
    s.bind(1, before);
    if (!s.run()) return std::nullopt;
    return sqlite3_changes(db_);
}

std::vector<std::string> SqliteServiceStore::orphanFiles(int64_t before, int limit) {
    std::lock_guard lock(mutex_);
    // Since upsertFile resets created_at, a file uploaded again is not reported until `before` has
    // passed its new time. A hash still named by a message as its file or as its encrypted
    // thumbnail is never listed.
    SqlStatement s(db_,
                   "SELECT hash FROM files WHERE created_at < ?1 AND NOT EXISTS "
                   "(SELECT 1 FROM messages WHERE messages.file_hash = files.hash) AND NOT EXISTS "
                   "(SELECT 1 FROM messages WHERE messages.thumb_hash = files.hash) LIMIT ?2");
    s.bind(1, before).bind(2, int64_t(limit));
    std::vector<std::string> out;
    while (s.row()) out.push_back(s.utf8(0));
    return out;
}

bool SqliteServiceStore::deleteFile(const std::string& hash) {
    std::lock_guard lock(mutex_);
    // Removes only the files row; run() reports success even when no row matched.
    SqlStatement s(db_, "DELETE FROM files WHERE hash = ?1");
    s.bind(1, hash);
    return s.run();
}

std::optional<SqliteServiceStore::File> SqliteServiceStore::fileByHash(const std::string& hash) {
    std::lock_guard lock(mutex_);
    SqlStatement s(db_, "SELECT hash, size, type, has_thumb FROM files WHERE hash = ?1");
    s.bind(1, hash);
    if (!s.row()) return std::nullopt;
    File f;
    f.hash = s.utf8(0);
    f.size = s.int64(1);
    f.type = s.utf8(2);
    f.hasThumb = s.int64(3) != 0;
    return f;
}

bool SqliteServiceStore::createPushToken(const std::string& token, int64_t now) {
    std::lock_guard lock(mutex_);
    // token is the PRIMARY KEY, so creating a token that already exists fails and returns false.
    SqlStatement s(db_, "INSERT INTO push_tokens (token, created_at) VALUES (?1, ?2)");
    s.bind(1, token).bind(2, now);
    return s.run();
}

bool SqliteServiceStore::pushTokenExists(const std::string& token) {
    std::lock_guard lock(mutex_);
    SqlStatement s(db_, "SELECT 1 FROM push_tokens WHERE token = ?1");
    s.bind(1, token);
    // true only when a row came back; a failed query also reads as not existing.
    return s.row();
}

bool SqliteServiceStore::insertFeedback(const Feedback& f) {
    std::lock_guard lock(mutex_);
    SqlStatement s(
        db_,
        "INSERT INTO feedback (remote, content, project, sys, ver, tag, contact, umsg, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    s.bind(1, f.remote).bind(2, f.content).bind(3, f.project).bind(4, f.sys).bind(5, f.ver).bind(6, f.tag);
    s.bind(7, f.contact).bind(8, f.umsg).bind(9, f.createdAt);
    return s.run();
}

int SqliteServiceStore::feedbackCount() {
    std::lock_guard lock(mutex_);
    SqlStatement s(db_, "SELECT COUNT(*) FROM feedback");
    // COUNT always returns a row, so 0 here also stands for a failed query.
    return s.row() ? static_cast<int>(s.int64(0)) : 0;
}
