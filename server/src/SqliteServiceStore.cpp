#include "ServiceStore.h"

#include <QRandomGenerator>

#include <cstdio>
#include <utility>

namespace {

// One prepared statement, finalised when it goes out of scope. Bind indexes start at 1.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, int64_t number) {
        sqlite3_bind_int64(stmt_, index, number);
        return *this;
    }
    Statement& bindNull(int index) {
        sqlite3_bind_null(stmt_, index);
        return *this;
    }
    // True while a row is available.
    bool step() { return stmt_ && (code_ = sqlite3_step(stmt_)) == SQLITE_ROW; }
    // Runs a statement that returns no rows; true on success.
    bool run() { return stmt_ && (code_ = sqlite3_step(stmt_)) == SQLITE_DONE; }
    // The failed run clashed with a UNIQUE column (as opposed to a full disk or an I/O error).
    bool uniqueClash() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }

    std::string text(int column) const {
        const unsigned char* t = sqlite3_column_text(stmt_, column);
        return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int code_ = SQLITE_OK;
};

// Random codes clash about never; a handful of draws covers bad luck without ever looping.
constexpr int kMaxCodeDraws = 8;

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

const char* const kDeviceColumns = "devid, toid, tokey, tokey_changed_at, permit, IFNULL(push_token, ''), created_at";
const char* const kMessageColumns =
    "id, toid, from_phone, content, title, signature, created_at, updated_at, file_hash, file_name, file_type, "
    "file_size, short_code, receipt, deleted_at";

ServiceStore::Device readDevice(const Statement& s) {
    ServiceStore::Device d;
    d.devid = s.text(0);
    d.toid = s.text(1);
    d.tokey = s.text(2);
    d.tokeyChangedAt = s.integer(3);
    d.permit = s.text(4);
    d.pushToken = s.text(5);
    d.createdAt = s.integer(6);
    return d;
}

ServiceStore::Message readMessage(const Statement& s) {
    ServiceStore::Message m;
    m.id = s.integer(0);
    m.toid = s.text(1);
    m.fromPhone = s.integer(2) != 0;
    m.content = s.text(3);
    m.title = s.text(4);
    m.signature = s.text(5);
    m.createdAt = s.integer(6);
    m.updatedAt = s.integer(7);
    m.fileHash = s.text(8);
    m.fileName = s.text(9);
    m.fileType = s.text(10);
    m.fileSize = s.integer(11);
    m.shortCode = s.text(12);
    m.receipt = s.text(13);
    if (!s.isNull(14)) m.deletedAt = s.integer(14);
    return m;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string randomCode(int length) {
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    for (int i = 0; i < length; ++i)
        code.push_back(alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(alphabet) - 1))]);
    return code;
}

}  // namespace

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

ServiceStore::~ServiceStore() {
    if (db_) sqlite3_close(db_);
}

bool ServiceStore::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        error_ = message ? message : "sqlite error";
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool ServiceStore::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        error_ = db_ ? sqlite3_errmsg(db_) : "cannot open store";
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    return exec("PRAGMA journal_mode=WAL;") && exec("PRAGMA synchronous=FULL;") && exec("PRAGMA foreign_keys=ON;") &&
           exec(kSchema);
}

std::optional<ServiceStore::Device> ServiceStore::deviceWhere(const char* where, const std::string& arg) {
    const std::string sql = std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE " + where;
    Statement s(db_, sql.c_str());
    s.bind(1, arg);
    if (!s.step()) return std::nullopt;
    return readDevice(s);
}

template <typename Body>
bool ServiceStore::transaction(Body body) {
    if (!exec("BEGIN IMMEDIATE")) return false;
    if (body() && exec("COMMIT")) return true;
    exec("ROLLBACK");
    return false;
}

std::optional<ServiceStore::Device> ServiceStore::registerDevice(const std::string& devid, int64_t now) {
    std::lock_guard lock(mutex_);
    if (auto existing = deviceWhere("devid = ?1", devid)) return existing;
    // A fresh number that no device holds: eight digits, never starting with 0 so that it reads
    // the same as a number and as text.
    for (int draw = 0; draw < kMaxCodeDraws; ++draw) {
        const std::string toid = std::to_string(QRandomGenerator::system()->bounded(10000000, 100000000));
        Statement s(db_, "INSERT INTO devices (devid, toid, created_at) VALUES (?1, ?2, ?3)");
        s.bind(1, devid).bind(2, toid).bind(3, now);
        if (s.run()) return deviceWhere("devid = ?1", devid);
        if (!s.uniqueClash()) break;
    }
    error_ = sqlite3_errmsg(db_);
    return std::nullopt;
}

std::optional<ServiceStore::Device> ServiceStore::deviceByDevid(const std::string& devid) {
    std::lock_guard lock(mutex_);
    return deviceWhere("devid = ?1", devid);
}

std::optional<ServiceStore::Device> ServiceStore::deviceByNumber(const std::string& number) {
    std::lock_guard lock(mutex_);
    if (number.empty()) return std::nullopt;
    if (auto d = deviceWhere("toid = ?1", number)) return d;
    return deviceWhere("tokey_lower = ?1", lower(number));
}

std::optional<ServiceStore::Device> ServiceStore::deviceByPushToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    if (token.empty()) return std::nullopt;
    return deviceWhere("push_token = ?1", token);
}

ServiceStore::TokeyResult ServiceStore::claimTokey(const std::string& devid, const std::string& tokey, int64_t now,
                                                    int64_t minIntervalSeconds) {
    std::lock_guard lock(mutex_);
    TokeyResult result = TokeyResult::Failed;
    const bool written = transaction([&] {
        Statement taken(db_, "SELECT 1 FROM devices WHERE tokey_lower = ?1 AND devid <> ?2");
        taken.bind(1, lower(tokey)).bind(2, devid);
        if (taken.step()) {
            result = TokeyResult::Taken;
            return false;
        }
        const auto device = deviceWhere("devid = ?1", devid);
        if (!device) return false;
        if (device->tokey == tokey) {
            result = TokeyResult::Ok;
            return true;
        }
        if (device->tokeyChangedAt != 0 && now - device->tokeyChangedAt < minIntervalSeconds) {
            result = TokeyResult::TooSoon;
            return false;
        }
        Statement s(db_, "UPDATE devices SET tokey = ?1, tokey_lower = ?2, tokey_changed_at = ?3 WHERE devid = ?4");
        s.bind(1, tokey).bind(2, lower(tokey)).bind(3, now).bind(4, devid);
        if (!s.run()) {
            // The UNIQUE index is the last word should another writer have slipped in.
            result = s.uniqueClash() ? TokeyResult::Taken : TokeyResult::Failed;
            return false;
        }
        result = TokeyResult::Ok;
        return true;
    });
    if (!written && result == TokeyResult::Ok) return TokeyResult::Failed;
    return result;
}

bool ServiceStore::setPermit(const std::string& devid, const std::string& permit) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "UPDATE devices SET permit = ?1 WHERE devid = ?2");
    s.bind(1, permit).bind(2, devid);
    return s.run() && sqlite3_changes(db_) == 1;
}

bool ServiceStore::setPushToken(const std::string& devid, const std::string& token) {
    std::lock_guard lock(mutex_);
    return transaction([&] {
        if (!token.empty()) {
            Statement clear(db_, "UPDATE devices SET push_token = NULL WHERE push_token = ?1");
            clear.bind(1, token);
            if (!clear.run()) return false;
        }
        Statement s(db_, "UPDATE devices SET push_token = ?1 WHERE devid = ?2");
        if (token.empty())
            s.bindNull(1);
        else
            s.bind(1, token);
        s.bind(2, devid);
        return s.run();
    });
}

bool ServiceStore::insertMessage(Message& m) {
    std::lock_guard lock(mutex_);
    return insertMessageLocked(m);
}

bool ServiceStore::insertPhoneMessageOnce(Message& m) {
    std::lock_guard lock(mutex_);
    const std::string sql = std::string("SELECT ") + kMessageColumns +
                            " FROM messages WHERE toid = ?1 AND from_phone = 1 AND file_hash = ?2 AND file_name = ?3 "
                            "AND content = ?4 AND deleted_at IS NULL ORDER BY id LIMIT 1";
    {
        Statement s(db_, sql.c_str());
        s.bind(1, m.toid).bind(2, m.fileHash).bind(3, m.fileName).bind(4, m.content);
        if (s.step()) {
            m = readMessage(s);
            return true;
        }
    }
    return insertMessageLocked(m);
}

bool ServiceStore::insertMessageLocked(Message& m) {
    for (int draw = 0; draw < kMaxCodeDraws; ++draw) {
        m.shortCode = randomCode(8);
        m.receipt = randomHex(16);
        Statement s(db_,
                    "INSERT INTO messages (toid, from_phone, content, title, signature, created_at, updated_at, "
                    "file_hash, file_name, file_type, file_size, short_code, receipt) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        s.bind(1, m.toid).bind(2, int64_t(m.fromPhone ? 1 : 0)).bind(3, m.content).bind(4, m.title);
        s.bind(5, m.signature).bind(6, m.createdAt).bind(7, m.updatedAt).bind(8, m.fileHash).bind(9, m.fileName);
        s.bind(10, m.fileType).bind(11, m.fileSize).bind(12, m.shortCode).bind(13, m.receipt);
        if (s.run()) {
            m.id = sqlite3_last_insert_rowid(db_);
            return true;
        }
        // Only a clash of the random codes is worth another draw; a full disk stays full.
        if (!s.uniqueClash()) break;
    }
    error_ = sqlite3_errmsg(db_);
    return false;
}

std::optional<ServiceStore::Message> ServiceStore::messageWhere(const char* where, const std::string& arg) {
    const std::string sql = std::string("SELECT ") + kMessageColumns + " FROM messages WHERE " + where;
    Statement s(db_, sql.c_str());
    s.bind(1, arg);
    if (!s.step()) return std::nullopt;
    return readMessage(s);
}

std::optional<ServiceStore::Message> ServiceStore::messageById(int64_t id) {
    std::lock_guard lock(mutex_);
    const std::string sql = std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?1";
    Statement s(db_, sql.c_str());
    s.bind(1, id);
    if (!s.step()) return std::nullopt;
    return readMessage(s);
}

std::optional<ServiceStore::Message> ServiceStore::messageByShortCode(const std::string& code) {
    std::lock_guard lock(mutex_);
    return messageWhere("short_code = ?1", code);
}

std::optional<ServiceStore::Message> ServiceStore::messageByReceipt(const std::string& receipt) {
    std::lock_guard lock(mutex_);
    return messageWhere("receipt = ?1", receipt);
}

std::vector<ServiceStore::Message> ServiceStore::newMessagesFor(const std::string& toid, int64_t afterId, int limit) {
    std::lock_guard lock(mutex_);
    const std::string sql = std::string("SELECT ") + kMessageColumns +
                            " FROM messages WHERE toid = ?1 AND from_phone = 0 AND id > ?2 AND deleted_at IS NULL "
                            "ORDER BY id LIMIT ?3";
    Statement s(db_, sql.c_str());
    s.bind(1, toid).bind(2, afterId).bind(3, int64_t(limit));
    std::vector<Message> out;
    while (s.step()) out.push_back(readMessage(s));
    return out;
}

std::optional<int> ServiceStore::deleteMessages(const std::string& toid, const std::vector<int64_t>& ids, int64_t now) {
    std::lock_guard lock(mutex_);
    int changed = 0;
    const bool written = transaction([&] {
        for (int64_t id : ids) {
            Statement s(db_,
                        "UPDATE messages SET deleted_at = ?1 WHERE id = ?2 AND toid = ?3 AND from_phone = 0 AND "
                        "deleted_at IS NULL");
            s.bind(1, now).bind(2, id).bind(3, toid);
            if (!s.run()) return false;
            changed += sqlite3_changes(db_);
        }
        return true;
    });
    if (!written) return std::nullopt;
    return changed;
}

int ServiceStore::pendingCount(const std::string& toid) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT COUNT(*) FROM messages WHERE toid = ?1 AND from_phone = 0 AND deleted_at IS NULL");
    s.bind(1, toid);
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

std::optional<ServiceStore::Message> ServiceStore::latestPending(const std::string& toid) {
    std::lock_guard lock(mutex_);
    return messageWhere("toid = ?1 AND from_phone = 0 AND deleted_at IS NULL ORDER BY id DESC LIMIT 1", toid);
}

std::vector<ServiceStore::Message> ServiceStore::phoneMessages(const std::string& toid, int limit) {
    std::lock_guard lock(mutex_);
    const std::string sql = std::string("SELECT ") + kMessageColumns +
                            " FROM messages WHERE toid = ?1 AND from_phone = 1 ORDER BY id DESC LIMIT ?2";
    Statement s(db_, sql.c_str());
    s.bind(1, toid).bind(2, int64_t(limit));
    std::vector<Message> out;
    while (s.step()) out.push_back(readMessage(s));
    return out;
}

bool ServiceStore::upsertFile(const File& file, int64_t now) {
    std::lock_guard lock(mutex_);
    // A file uploaded again starts its grace period again: the new upload is about to be sent.
    Statement s(db_,
                "INSERT INTO files (hash, size, type, has_thumb, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(hash) DO UPDATE SET has_thumb = MAX(has_thumb, excluded.has_thumb), "
                "created_at = excluded.created_at");
    s.bind(1, file.hash).bind(2, file.size).bind(3, file.type).bind(4, int64_t(file.hasThumb ? 1 : 0)).bind(5, now);
    return s.run();
}

std::optional<int> ServiceStore::purgeMessagesBefore(int64_t before) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "UPDATE messages SET content = '', signature = '', file_hash = '', file_name = '', file_type = '', "
                "file_size = 0 WHERE (content <> '' OR file_hash <> '') AND "
                "((from_phone = 0 AND deleted_at IS NOT NULL AND deleted_at < ?1) OR (from_phone = 1 AND created_at < ?1))");
    s.bind(1, before);
    if (!s.run()) return std::nullopt;
    return sqlite3_changes(db_);
}

std::vector<std::string> ServiceStore::orphanFiles(int64_t before, int limit) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "SELECT hash FROM files WHERE created_at < ?1 AND NOT EXISTS "
                "(SELECT 1 FROM messages WHERE messages.file_hash = files.hash) LIMIT ?2");
    s.bind(1, before).bind(2, int64_t(limit));
    std::vector<std::string> out;
    while (s.step()) out.push_back(s.text(0));
    return out;
}

bool ServiceStore::deleteFile(const std::string& hash) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "DELETE FROM files WHERE hash = ?1");
    s.bind(1, hash);
    return s.run();
}

std::optional<ServiceStore::File> ServiceStore::fileByHash(const std::string& hash) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT hash, size, type, has_thumb FROM files WHERE hash = ?1");
    s.bind(1, hash);
    if (!s.step()) return std::nullopt;
    File f;
    f.hash = s.text(0);
    f.size = s.integer(1);
    f.type = s.text(2);
    f.hasThumb = s.integer(3) != 0;
    return f;
}

bool ServiceStore::createPushToken(const std::string& token, int64_t now) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "INSERT INTO push_tokens (token, created_at) VALUES (?1, ?2)");
    s.bind(1, token).bind(2, now);
    return s.run();
}

bool ServiceStore::pushTokenExists(const std::string& token) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT 1 FROM push_tokens WHERE token = ?1");
    s.bind(1, token);
    return s.step();
}

bool ServiceStore::insertFeedback(const Feedback& f) {
    std::lock_guard lock(mutex_);
    Statement s(db_,
                "INSERT INTO feedback (remote, content, project, sys, ver, tag, contact, umsg, created_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    s.bind(1, f.remote).bind(2, f.content).bind(3, f.project).bind(4, f.sys).bind(5, f.ver).bind(6, f.tag);
    s.bind(7, f.contact).bind(8, f.umsg).bind(9, f.createdAt);
    return s.run();
}

int ServiceStore::feedbackCount() {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT COUNT(*) FROM feedback");
    return s.step() ? static_cast<int>(s.integer(0)) : 0;
}
