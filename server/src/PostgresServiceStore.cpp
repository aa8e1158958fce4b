/*
 * Implements the service store on PostgreSQL through libpq, for several service instances sharing
 * one database. Each public call borrows a connection from a bounded pool through withSession,
 * which runs the call's statements in a Session and repeats the call once on a reset connection
 * when the connection was found dropped before the first statement. open takes a connection first
 * and brings the schema up to date with the steps in kMigrations under an advisory lock. Instances
 * tell each other about new messages, deliveries and streams to close with pg_notify on one
 * channel. A listener thread started by listen hears these on a connection of its own, where it
 * also holds the alive lock that thumbnail claims test to find jobs of instances that are gone;
 * stopListening, also called by the destructor, ends that thread.
 */
#include "PostgresServiceStore.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <cstdlib>
#include <utility>

namespace {

// Random codes clash about never; a handful of draws covers bad luck without ever looping.
constexpr int kMaxCodeDraws = 8;
// The channel every instance listens on.
constexpr const char* kChannel = "parcelo";
// Advisory locks of the service use the two-key form with this first key, apart from the one-key
// locks the counters take on hashed names.
constexpr const char* kLockClass = "1347568716";
// Each instance holds the lock (kAliveClass, hashtext(its name)) on its listening connection for
// as long as it runs: a lock anyone else can take names an instance that is gone.
constexpr const char* kAliveClass = "1347568717";

// Each step brings the schema from the version before to its own; steps are never edited once
// released, only added.
const char* const kMigrations[] = {
    R"SQL(
CREATE TABLE devices (
  devid TEXT PRIMARY KEY,
  toid TEXT NOT NULL UNIQUE,
  tokey TEXT NOT NULL DEFAULT '',
  tokey_lower TEXT UNIQUE,
  tokey_changed_at BIGINT NOT NULL DEFAULT 0,
  permit TEXT NOT NULL DEFAULT '',
  push_token TEXT UNIQUE,
  created_at BIGINT NOT NULL
);
CREATE TABLE messages (
  id BIGSERIAL PRIMARY KEY,
  toid TEXT NOT NULL,
  from_phone INTEGER NOT NULL DEFAULT 0,
  content TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  signature TEXT NOT NULL DEFAULT '',
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  file_hash TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  file_type TEXT NOT NULL DEFAULT '',
  file_size BIGINT NOT NULL DEFAULT 0,
  short_code TEXT NOT NULL UNIQUE,
  receipt TEXT NOT NULL UNIQUE,
  deleted_at BIGINT
);
CREATE INDEX messages_by_toid ON messages(toid, from_phone, id);
CREATE INDEX messages_by_file ON messages(file_hash);
CREATE TABLE files (
  hash TEXT PRIMARY KEY,
  size BIGINT NOT NULL,
  type TEXT NOT NULL,
  has_thumb INTEGER NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE push_tokens (
  token TEXT PRIMARY KEY,
  created_at BIGINT NOT NULL
);
CREATE TABLE feedback (
  id BIGSERIAL PRIMARY KEY,
  remote TEXT, content TEXT, project TEXT, sys TEXT, ver TEXT, tag TEXT, contact TEXT, umsg TEXT,
  created_at BIGINT NOT NULL
);
CREATE TABLE rate_events (
  scope TEXT NOT NULL,
  key TEXT NOT NULL,
  at BIGINT NOT NULL,
  weight BIGINT NOT NULL
);
CREATE INDEX rate_events_by_key ON rate_events(scope, key, at);
CREATE TABLE guesses (
  key TEXT PRIMARY KEY,
  failures INTEGER NOT NULL,
  last_failure BIGINT NOT NULL,
  blocked_until BIGINT NOT NULL
);
CREATE TABLE push_streams (
  id BIGSERIAL PRIMARY KEY,
  token TEXT NOT NULL,
  instance TEXT NOT NULL,
  stream_id BIGINT NOT NULL
);
CREATE INDEX push_streams_by_token ON push_streams(token, id);
CREATE UNIQUE INDEX push_streams_by_holder ON push_streams(instance, stream_id);

-- One event counted against a sliding window, under a lock on its key so that two instances
-- counting at once cannot both take the last place.
CREATE FUNCTION parcelo_count_event(p_scope TEXT, p_key TEXT, p_now BIGINT, p_window BIGINT, p_limit BIGINT,
                                    p_weight BIGINT) RETURNS BOOLEAN AS $$
DECLARE total BIGINT;
BEGIN
  PERFORM pg_advisory_xact_lock(hashtextextended(p_scope || ':' || p_key, 0));
  DELETE FROM rate_events WHERE scope = p_scope AND key = p_key AND at <= p_now - p_window;
  SELECT COALESCE(SUM(weight), 0) INTO total FROM rate_events WHERE scope = p_scope AND key = p_key;
  IF total + p_weight > p_limit THEN
    RETURN FALSE;
  END IF;
  INSERT INTO rate_events (scope, key, at, weight) VALUES (p_scope, p_key, p_now, p_weight);
  RETURN TRUE;
END $$ LANGUAGE plpgsql;

-- A wrong guess against each key: past p_free failures in the window every try waits a back-off
-- that doubles up to p_max.
CREATE FUNCTION parcelo_guess_fail(p_keys TEXT[], p_now BIGINT, p_free INTEGER, p_window BIGINT, p_max BIGINT)
RETURNS VOID AS $$
DECLARE k TEXT; f INTEGER; lf BIGINT; bu BIGINT;
BEGIN
  FOREACH k IN ARRAY p_keys LOOP
    INSERT INTO guesses (key, failures, last_failure, blocked_until) VALUES (k, 0, 0, 0) ON CONFLICT (key) DO NOTHING;
    SELECT failures, last_failure, blocked_until INTO f, lf, bu FROM guesses WHERE key = k FOR UPDATE;
    IF p_now - lf > p_window AND p_now >= bu THEN
      f := 0;
    END IF;
    f := f + 1;
    IF f > p_free THEN
      bu := p_now + LEAST(p_max, (1::BIGINT << LEAST(f - p_free - 1, 30)));
    END IF;
    UPDATE guesses SET failures = f, last_failure = p_now, blocked_until = bu WHERE key = k;
  END LOOP;
  DELETE FROM guesses WHERE p_now - last_failure > p_window AND p_now >= blocked_until;
END $$ LANGUAGE plpgsql;
)SQL",
    R"SQL(
-- One row per stored file's thumbnail. claimed_by names the instance working on it; done_at is
-- set once, by the instance whose claim still stands.
CREATE TABLE thumbnail_jobs (
  hash TEXT PRIMARY KEY,
  created_at BIGINT NOT NULL,
  claimed_by TEXT,
  claimed_at BIGINT,
  claims INTEGER NOT NULL DEFAULT 0,
  done_by TEXT,
  done_at BIGINT,
  made INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX thumbnail_jobs_waiting ON thumbnail_jobs(created_at) WHERE done_at IS NULL;
)SQL",
    R"SQL(
-- Sealed messages: the device's public key, and a message's seal, envelope and encrypted thumbnail.
ALTER TABLE devices ADD COLUMN pubkey TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN sealed INTEGER NOT NULL DEFAULT 0;
ALTER TABLE messages ADD COLUMN envelope TEXT NOT NULL DEFAULT '';
ALTER TABLE messages ADD COLUMN thumb_hash TEXT NOT NULL DEFAULT '';
CREATE INDEX messages_by_thumb ON messages(thumb_hash);
)SQL",
};

// The order is the one readDevice reads by index (0 to 7). A NULL push_token comes back as '' so a
// device without a token gets an empty string.
const char* const kDeviceColumns =
    "devid, toid, tokey, tokey_changed_at, permit, COALESCE(push_token, ''), created_at, pubkey";
// The order is the one readMessage reads by index (0 to 17); a column added here needs its index
// there too.
const char* const kMessageColumns =
    "id, toid, from_phone, content, title, signature, created_at, updated_at, file_hash, file_name, "
    "file_type, "
    "file_size, short_code, receipt, deleted_at, sealed, envelope, thumb_hash";

// ASCII-only lowering, used for every value written to tokey_lower and every lookup against it, so
// both sides agree. Bytes outside 'A' to 'Z', including multibyte UTF-8, pass unchanged: "AbC9"
// becomes "abc9".
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Each character is drawn from the system generator over the alphabet without its terminating NUL
// (57 characters, leaving out l, I, O, 0 and 1), so a length of 8 gives one of 57^8 codes.
std::string randomCode(int length) {
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string code;
    for (int i = 0; i < length; ++i)
        code.push_back(alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(alphabet) - 1))]);
    return code;
}

// A text array literal, every element quoted, so that keys from the network cannot break it open.
std::string textArray(const std::vector<std::string>& items) {
    // Example: {a"b, c} becomes {"a\"b","c"}. An empty list gives "{}", which matches no row under
    // ANY.
    std::string out = "{";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// One query's result, cleared when it goes out of scope.
class Result {
public:
    // Owns one PGresult. Declaring the move members removes copying, so each result is cleared
    // once; move assignment swaps, leaving the old result to be cleared with the moved-from
    // object.
    explicit Result(PGresult* r = nullptr) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(Result&& other) noexcept : r_(std::exchange(other.r_, nullptr)) {}
    Result& operator=(Result&& other) noexcept {
        std::swap(r_, other.r_);
        return *this;
    }

    bool ok() const {
        // A null result, which libpq gives when it could not get an answer at all, counts as a
        // fatal error.
        const auto s = r_ ? PQresultStatus(r_) : PGRES_FATAL_ERROR;
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    // Zero on failure, so callers that only test rows() treat an error and an empty answer alike.
    int rows() const { return ok() ? PQntuples(r_) : 0; }
    // PQcmdTuples reports the count as text, empty for commands that report none; atoi of that
    // gives 0.
    int changed() const { return ok() ? std::atoi(PQcmdTuples(r_)) : 0; }
    // Uses the field's length, so the whole value is kept. row and column must lie within the
    // result.
    std::string text(int row, int column) const {
        return std::string(PQgetvalue(r_, row, column), static_cast<size_t>(PQgetlength(r_, row, column)));
    }
    // Parses the text form; a caller that must tell NULL from 0 checks isNull first, as
    // readMessage does for deleted_at.
    int64_t integer(int row, int column) const {
        return std::strtoll(PQgetvalue(r_, row, column), nullptr, 10);
    }
    bool isNull(int row, int column) const { return PQgetisnull(r_, row, column) != 0; }
    // A unique index refused the row (SQLSTATE 23505), as opposed to any other failure.
    bool uniqueClash() const {
        const char* state = r_ ? PQresultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
        return state && std::string(state) == "23505";
    }
    std::string message() const { return r_ ? PQresultErrorMessage(r_) : "no answer from the database"; }

private:
    PGresult* r_;
};

// Column indices follow kDeviceColumns.
ServiceStore::Device readDevice(const Result& r, int row) {
    ServiceStore::Device d;
    d.devid = r.text(row, 0);
    d.toid = r.text(row, 1);
    d.tokey = r.text(row, 2);
    d.tokeyChangedAt = r.integer(row, 3);
    d.permit = r.text(row, 4);
    d.pushToken = r.text(row, 5);
    d.createdAt = r.integer(row, 6);
    d.pubkey = r.text(row, 7);
    return d;
}

// Column indices follow kMessageColumns.
ServiceStore::Message readMessage(const Result& r, int row) {
    ServiceStore::Message m;
    m.id = r.integer(row, 0);
    m.toid = r.text(row, 1);
    m.fromPhone = r.integer(row, 2) != 0;
    m.content = r.text(row, 3);
    m.title = r.text(row, 4);
    m.signature = r.text(row, 5);
    m.createdAt = r.integer(row, 6);
    m.updatedAt = r.integer(row, 7);
    m.fileHash = r.text(row, 8);
    m.fileName = r.text(row, 9);
    m.fileType = r.text(row, 10);
    m.fileSize = r.integer(row, 11);
    m.shortCode = r.text(row, 12);
    m.receipt = r.text(row, 13);
    // A NULL deleted_at means not deleted; deletedAt then stays unset.
    if (!r.isNull(row, 14)) m.deletedAt = r.integer(row, 14);
    m.sealed = r.integer(row, 15) != 0;
    m.envelope = r.text(row, 16);
    m.thumbHash = r.text(row, 17);
    return m;
}

}  // namespace

// The statements of one call on one borrowed connection. Parameters travel as text; an empty
// optional is NULL.
class PostgresServiceStore::Session {
public:
    // Does not own the connection. statements_ counts what was sent, so a failure can be told
    // apart as the first statement on a dropped connection.
    explicit Session(PGconn* conn) : conn_(conn) {}

    using Param = std::optional<std::string>;
    // Every parameter goes as text and the result comes back as text. An empty optional becomes a
    // null pointer, which libpq sends as SQL NULL.
    Result exec(const std::string& sql, std::initializer_list<Param> params = {}) {
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const auto& p : params) {
            values.push_back(p ? p->data() : nullptr);
            lengths.push_back(p ? static_cast<int>(p->size()) : 0);
        }
        Result r(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                              lengths.data(), nullptr, 0));
        if (!r.ok()) {
            // Only a first statement failing on a bad connection marks the call as lost at start:
            // nothing of it reached the database, so withSession may run it again. Any later
            // failure could follow committed work and is only recorded.
            if (statements_ == 0 && PQstatus(conn_) == CONNECTION_BAD) lostAtStart_ = true;
            lastError_ = r.message();
        }
        ++statements_;
        return r;
    }
    bool run(const std::string& sql, std::initializer_list<Param> params = {}) {
        return exec(sql, params).ok();
    }
    // Several statements without parameters (a schema step).
    bool script(const char* sql) {
        Result r(PQexec(conn_, sql));
        if (!r.ok()) lastError_ = r.message();
        ++statements_;
        return r.ok();
    }

    // BEGIN … COMMIT around `body`; rolled back when it or the commit fails.
    template <typename Body>
    bool transaction(Body body) {
        // A body that returns false on purpose, without any SQL error, is rolled back too and
        // leaves lastError_ empty, so nothing is recorded as an error.
        if (!run("BEGIN")) return false;
        if (body() && run("COMMIT")) return true;
        run("ROLLBACK");
        return false;
    }

    bool lostAtStart() const { return lostAtStart_; }
    const std::string& lastError() const { return lastError_; }

private:
    PGconn* conn_;
    int statements_ = 0;
    bool lostAtStart_ = false;
    std::string lastError_;
};

namespace {
// Decimal text of an integer, the form every numeric parameter travels in.
std::string num(int64_t v) {
    return std::to_string(v);
}
}  // namespace

// instance_ names this process in job claims, stream rows, notifications and its alive lock. The
// connection limit is raised to at least 1, so acquire always has a connection it may open.
PostgresServiceStore::PostgresServiceStore(std::string url, int connections)
    : url_(std::move(url)), instance_(randomHex(8)), maxConnections_(std::max(connections, 1)) {}

// The listener thread is stopped first, since it uses this object's members; then the connections
// in the pool are closed.
PostgresServiceStore::~PostgresServiceStore() {
    stopListening();
    for (PGconn* c : idle_) PQfinish(c);
}

// The version a fully migrated database records: the number of steps, so three steps give version
// 3.
int PostgresServiceStore::schemaVersion() {
    return static_cast<int>(std::size(kMigrations));
}

// The last error recorded by any call. A later success does not clear it; only a later failure
// replaces it.
std::string PostgresServiceStore::error() const {
    std::lock_guard lock(errorMutex_);
    return error_;
}

void PostgresServiceStore::setError(const std::string& text) const {
    std::lock_guard lock(errorMutex_);
    error_ = text;
}

// Blocks until a connection is idle or fewer than the limit are open. Idle connections are reused
// last-in first-out, and a new one is opened outside the lock so other callers are not held up by
// the connect.
PGconn* PostgresServiceStore::acquire() {
    std::unique_lock lock(poolMutex_);
    poolCv_.wait(lock, [this] { return !idle_.empty() || open_ < maxConnections_; });
    if (!idle_.empty()) {
        PGconn* c = idle_.back();
        idle_.pop_back();
        return c;
    }
    ++open_;
    lock.unlock();
    // A connection that fails to open stays in the pool as a broken one: withSession resets it
    // on its next use, so a database that comes back is found again.
    return PQconnectdb(url_.c_str());
}

// Wakes one waiter in acquire.
void PostgresServiceStore::release(PGconn* conn) {
    {
        std::lock_guard lock(poolMutex_);
        idle_.push_back(conn);
    }
    poolCv_.notify_one();
}

template <typename Work>
auto PostgresServiceStore::withSession(Work work) {
    PGconn* conn = acquire();
    if (PQstatus(conn) != CONNECTION_OK) PQreset(conn);
    Session first(conn);
    auto result = work(first);
    if (first.lostAtStart()) {
        // Nothing reached the database: the same work on a fresh connection is no repetition.
        PQreset(conn);
        Session again(conn);
        result = work(again);
        if (!again.lastError().empty()) setError(again.lastError());
    } else if (!first.lastError().empty()) {
        setError(first.lastError());
    }
    release(conn);
    return result;
}

// Runs on a connection handed in by open. Each step is its own transaction, so a database at
// version 1 with three steps runs kMigrations[1] and then kMigrations[2], recording 2 and then 3.
// A step that fails stops the loop with the earlier steps kept. schema_version holds one row,
// replaced on each step.
bool PostgresServiceStore::migrate(PGconn* conn) {
    Session s(conn);
    // Two instances starting together: the second waits here until the first has built the
    // schema, then finds it current.
    if (!s.run(std::string("SELECT pg_advisory_lock(") + kLockClass + ", 0)")) return false;
    bool ok = s.run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    int version = 0;
    if (ok) {
        Result r = s.exec("SELECT COALESCE(MAX(version), 0) FROM schema_version");
        ok = r.ok();
        if (ok) version = static_cast<int>(r.integer(0, 0));
    }
    // A database already migrated by a newer build is refused rather than used with a schema this
    // code does not know.
    if (ok && version > schemaVersion()) {
        setError("the database holds schema version " + num(version) + ", newer than this service's " +
                 num(schemaVersion()));
        ok = false;
    }
    for (int step = version; ok && step < schemaVersion(); ++step) {
        ok = s.transaction([&] {
            return s.script(kMigrations[step]) && s.run("DELETE FROM schema_version") &&
                   s.run("INSERT INTO schema_version (version) VALUES ($1)", {num(step + 1)});
        });
    }
    // A message set earlier, such as the newer-schema one, is kept over the session's.
    if (!ok && error().empty()) setError(s.lastError());
    // The lock is a session lock and the connection goes back to the pool, so it is released on
    // every path; otherwise it would stay held on that pooled connection.
    s.run(std::string("SELECT pg_advisory_unlock(") + kLockClass + ", 0)");
    return ok;
}

// The argument is ignored: the database is the one named by the URL given at construction.
bool PostgresServiceStore::open(const std::string&) {
    PGconn* conn = acquire();
    if (PQstatus(conn) != CONNECTION_OK) {
        setError(PQerrorMessage(conn));
        release(conn);
        return false;
    }
    const bool ok = migrate(conn);
    if (!ok && error().empty()) setError(PQerrorMessage(conn));
    release(conn);
    return ok;
}

// Returns the existing row when the devid is known. Otherwise it draws an eight-digit toid
// (bounded gives 10000000 to 99999999) and inserts it. Each insert runs on its own outside a
// transaction, so a clash leaves nothing to roll back and another draw can follow. After
// kMaxCodeDraws clashes, or any other failure, there is no device.
std::optional<ServiceStore::Device> PostgresServiceStore::registerDevice(const std::string& devid,
                                                                         int64_t now) {
    return withSession([&](Session& s) -> std::optional<Device> {
        const std::string select = std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE devid = $1";
        {
            Result r = s.exec(select, {devid});
            if (!r.ok()) return std::nullopt;
            if (r.rows()) return readDevice(r, 0);
        }
        for (int draw = 0; draw < kMaxCodeDraws; ++draw) {
            const std::string toid = std::to_string(QRandomGenerator::system()->bounded(10000000, 100000000));
            Result ins = s.exec("INSERT INTO devices (devid, toid, created_at) VALUES ($1, $2, $3)",
                                {devid, toid, num(now)});
            // Both a clean insert and a clash read the row back. After a clash on toid alone the
            // read finds nothing, and the loop draws a new number.
            if (ins.ok() || ins.uniqueClash()) {
                // A clash may also be the same phone registering through another instance at
                // this moment: then its row is the answer.
                Result r = s.exec(select, {devid});
                if (r.rows()) return readDevice(r, 0);
                if (!r.ok()) return std::nullopt;
                continue;
            }
            return std::nullopt;
        }
        return std::nullopt;
    });
}

// A failed query and an unknown devid both give no device.
std::optional<ServiceStore::Device> PostgresServiceStore::deviceByDevid(const std::string& devid) {
    return withSession([&](Session& s) -> std::optional<Device> {
        Result r =
            s.exec(std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE devid = $1", {devid});
        if (!r.rows()) return std::nullopt;
        return readDevice(r, 0);
    });
}

// A number matches either a toid or a tokey, the tokey without regard to ASCII case. When one
// device has toid "12345678" and another has that tokey, ORDER BY (toid = $1) DESC puts the toid
// match first. An empty number is answered without a query.
std::optional<ServiceStore::Device> PostgresServiceStore::deviceByNumber(const std::string& number) {
    if (number.empty()) return std::nullopt;
    return withSession([&](Session& s) -> std::optional<Device> {
        Result r =
            s.exec(std::string("SELECT ") + kDeviceColumns +
                       " FROM devices WHERE toid = $1 OR tokey_lower = $2 ORDER BY (toid = $1) DESC LIMIT 1",
                   {number, lower(number)});
        if (!r.rows()) return std::nullopt;
        return readDevice(r, 0);
    });
}

// setPushToken stores an empty token as NULL, so an empty token cannot match and is answered
// without a query.
std::optional<ServiceStore::Device> PostgresServiceStore::deviceByPushToken(const std::string& token) {
    if (token.empty()) return std::nullopt;
    return withSession([&](Session& s) -> std::optional<Device> {
        Result r =
            s.exec(std::string("SELECT ") + kDeviceColumns + " FROM devices WHERE push_token = $1", {token});
        if (!r.rows()) return std::nullopt;
        return readDevice(r, 0);
    });
}

// Checks first whether another device holds the tokey in any ASCII case, then locks this device's
// row. The same tokey, compared exactly, is Ok without touching the timestamp. A different one,
// even "Abc" after "abc", counts as a change and must wait minIntervalSeconds since the last
// change; a changedAt of 0 means never changed. Example: changed at 1000, interval 86400, now
// 50000 gives TooSoon. An unknown devid gives Failed.
ServiceStore::TokeyResult PostgresServiceStore::claimTokey(const std::string& devid, const std::string& tokey,
                                                           int64_t now, int64_t minIntervalSeconds) {
    return withSession([&](Session& s) {
        TokeyResult result = TokeyResult::Failed;
        const bool written = s.transaction([&] {
            Result taken =
                s.exec("SELECT 1 FROM devices WHERE tokey_lower = $1 AND devid <> $2", {lower(tokey), devid});
            if (!taken.ok()) return false;
            if (taken.rows()) {
                result = TokeyResult::Taken;
                return false;
            }
            Result mine =
                s.exec("SELECT tokey, tokey_changed_at FROM devices WHERE devid = $1 FOR UPDATE", {devid});
            if (!mine.rows()) return false;
            if (mine.text(0, 0) == tokey) {
                result = TokeyResult::Ok;
                return true;
            }
            const int64_t changedAt = mine.integer(0, 1);
            if (changedAt != 0 && now - changedAt < minIntervalSeconds) {
                result = TokeyResult::TooSoon;
                return false;
            }
            Result up = s.exec(
                "UPDATE devices SET tokey = $1, tokey_lower = $2, tokey_changed_at = $3 WHERE devid = $4",
                {tokey, lower(tokey), num(now), devid});
            if (!up.ok()) {
                // The unique index is the last word when another instance slipped in.
                result = up.uniqueClash() ? TokeyResult::Taken : TokeyResult::Failed;
                return false;
            }
            result = TokeyResult::Ok;
            return true;
        });
        // Ok was decided, but the transaction did not commit, so nothing was written.
        if (!written && result == TokeyResult::Ok) return TokeyResult::Failed;
        return result;
    });
}

// True only when exactly one row was updated, that is when the devid exists; PostgreSQL counts a
// row set to the value it already had as updated.
bool PostgresServiceStore::setPermit(const std::string& devid, const std::string& permit) {
    return withSession([&](Session& s) {
        Result r = s.exec("UPDATE devices SET permit = $1 WHERE devid = $2", {permit, devid});
        return r.ok() && r.changed() == 1;
    });
}

// The token is taken from any other device first, inside the same transaction, so the unique index
// on push_token is not hit. An empty token is stored as NULL, which the unique index allows on any
// number of rows.
bool PostgresServiceStore::setPushToken(const std::string& devid, const std::string& token) {
    return withSession([&](Session& s) {
        return s.transaction([&] {
            if (!token.empty() &&
                !s.run("UPDATE devices SET push_token = NULL WHERE push_token = $1", {token}))
                return false;
            return s.run("UPDATE devices SET push_token = $1 WHERE devid = $2",
                         {token.empty() ? Session::Param() : Session::Param(token), devid});
        });
    });
}

// True only when the devid exists, as in setPermit.
bool PostgresServiceStore::setPubkey(const std::string& devid, const std::string& pubkey) {
    return withSession([&](Session& s) {
        Result r = s.exec("UPDATE devices SET pubkey = $1 WHERE devid = $2", {pubkey, devid});
        return r.ok() && r.changed() == 1;
    });
}

// Fills in m.shortCode, m.receipt and, on success, m.id. A clash of either random code is retried
// with fresh codes up to kMaxCodeDraws times; any other failure ends at once. A message for the
// phone also notifies every instance, with the payload "m ORIGIN TOID ID TOKEN".
bool PostgresServiceStore::insertMessage(Message& m) {
    return withSession([&](Session& s) {
        for (int draw = 0; draw < kMaxCodeDraws; ++draw) {
            m.shortCode = randomCode(8);
            m.receipt = randomHex(16);
            bool clash = false;
            const bool written = s.transaction([&] {
                Result r = s.exec(
                    "INSERT INTO messages (toid, from_phone, content, title, signature, created_at, "
                    "updated_at, "
                    "file_hash, file_name, file_type, file_size, short_code, receipt, sealed, envelope, "
                    "thumb_hash) "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16) RETURNING id",
                    {m.toid, num(m.fromPhone ? 1 : 0), m.content, m.title, m.signature, num(m.createdAt),
                     num(m.updatedAt), m.fileHash, m.fileName, m.fileType, num(m.fileSize), m.shortCode,
                     m.receipt, num(m.sealed ? 1 : 0), m.envelope, m.thumbHash});
                if (!r.rows()) {
                    clash = r.uniqueClash();
                    return false;
                }
                m.id = r.integer(0, 0);
                // Heard by every instance once the row is committed, never before.
                if (m.fromPhone) return true;
                // With the phone's push token, so that only the instance holding its stream looks further.
                return s.run(
                    "SELECT pg_notify($1, $2 || COALESCE((SELECT push_token FROM devices WHERE toid = $3), "
                    "''))",
                    {std::string(kChannel), "m " + instance_ + " " + m.toid + " " + num(m.id) + " ", m.toid});
            });
            if (written) return true;
            // Only a clash of the random codes is worth another draw; a full disk stays full.
            if (!clash) return false;
        }
        return false;
    });
}

// An undeleted phone message with the same toid, file hash, file name and content is returned in
// place of a new one, overwriting m with the stored row, id and codes included. Otherwise m is
// inserted. The lookup and the insert run in two separate calls.
bool PostgresServiceStore::insertPhoneMessageOnce(Message& m) {
    const bool found = withSession([&](Session& s) {
        Result r = s.exec(std::string("SELECT ") + kMessageColumns +
                              " FROM messages WHERE toid = $1 AND from_phone = 1 AND file_hash = $2 AND "
                              "file_name = $3 AND content = $4 AND deleted_at IS NULL ORDER BY id LIMIT 1",
                          {m.toid, m.fileHash, m.fileName, m.content});
        if (!r.rows()) return false;
        m = readMessage(r, 0);
        return true;
    });
    return found || insertMessage(m);
}

namespace {
// Declared here because the lookups below use it before its definition.
std::optional<ServiceStore::Message> oneMessage(PostgresServiceStore::Session& s, const std::string& where,
                                                const std::string& arg);
}

std::optional<ServiceStore::Message> PostgresServiceStore::messageById(int64_t id) {
    return withSession([&](Session& s) { return oneMessage(s, "id = $1", num(id)); });
}

std::optional<ServiceStore::Message> PostgresServiceStore::messageByShortCode(const std::string& code) {
    return withSession([&](Session& s) { return oneMessage(s, "short_code = $1", code); });
}

std::optional<ServiceStore::Message> PostgresServiceStore::messageByReceipt(const std::string& receipt) {
    return withSession([&](Session& s) { return oneMessage(s, "receipt = $1", receipt); });
}

// The condition carries its own ORDER BY and LIMIT, so the newest undeleted message for the phone
// comes first.
std::optional<ServiceStore::Message> PostgresServiceStore::latestPending(const std::string& toid) {
    return withSession([&](Session& s) {
        return oneMessage(s, "toid = $1 AND from_phone = 0 AND deleted_at IS NULL ORDER BY id DESC LIMIT 1",
                          toid);
    });
}

namespace {
// `where` is spliced into the SQL text and the value travels as $1; the callers pass only fixed
// conditions. Only the first row is read.
std::optional<ServiceStore::Message> oneMessage(PostgresServiceStore::Session& s, const std::string& where,
                                                const std::string& arg) {
    Result r = s.exec(std::string("SELECT ") + kMessageColumns + " FROM messages WHERE " + where, {arg});
    if (!r.rows()) return std::nullopt;
    return readMessage(r, 0);
}
}  // namespace

// Pages through the messages waiting for a phone in id order from a cursor. Example: afterId 40
// and limit 200 return the lowest undeleted ids above 40, at most 200 of them. A failed query
// gives an empty list, as if nothing were waiting.
std::vector<ServiceStore::Message> PostgresServiceStore::newMessagesFor(const std::string& toid,
                                                                        int64_t afterId, int limit) {
    return withSession([&](Session& s) {
        Result r =
            s.exec(std::string("SELECT ") + kMessageColumns +
                       " FROM messages WHERE toid = $1 AND from_phone = 0 AND id > $2 AND deleted_at IS NULL "
                       "ORDER BY id LIMIT $3",
                   {toid, num(afterId), num(limit)});
        std::vector<Message> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(readMessage(r, i));
        return out;
    });
}

// Marks messages for the phone as deleted; ids of other phones, of phone-sent messages or already
// deleted ones change nothing. Example: ids {5, 5, 9}, with 9 belonging to another toid, count 1,
// since the second 5 finds deleted_at already set. Any failed update rolls back all of them and
// gives no count. The notification is only sent when a row changed.
std::optional<int> PostgresServiceStore::deleteMessages(const std::string& toid,
                                                        const std::vector<int64_t>& ids, int64_t now) {
    return withSession([&](Session& s) -> std::optional<int> {
        int changed = 0;
        const bool written = s.transaction([&] {
            for (int64_t id : ids) {
                Result r = s.exec(
                    "UPDATE messages SET deleted_at = $1 WHERE id = $2 AND toid = $3 AND from_phone = 0 "
                    "AND deleted_at IS NULL",
                    {num(now), num(id), toid});
                if (!r.ok()) return false;
                changed += r.changed();
            }
            // The pages waiting for a receipt, on whichever instance, hear it with the commit.
            return changed == 0 ||
                   s.run("SELECT pg_notify($1, $2)", {std::string(kChannel), "d " + instance_ + " " + toid});
        });
        if (!written) return std::nullopt;
        return changed;
    });
}

// A failed query counts as 0 waiting.
int PostgresServiceStore::pendingCount(const std::string& toid) {
    return withSession([&](Session& s) {
        Result r =
            s.exec("SELECT COUNT(*) FROM messages WHERE toid = $1 AND from_phone = 0 AND deleted_at IS NULL",
                   {toid});
        return r.rows() ? static_cast<int>(r.integer(0, 0)) : 0;
    });
}

// Messages the phone sent, newest first, whatever their deleted_at.
std::vector<ServiceStore::Message> PostgresServiceStore::phoneMessages(const std::string& toid, int limit) {
    return withSession([&](Session& s) {
        Result r = s.exec(std::string("SELECT ") + kMessageColumns +
                              " FROM messages WHERE toid = $1 AND from_phone = 1 ORDER BY id DESC LIMIT $2",
                          {toid, num(limit)});
        std::vector<Message> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(readMessage(r, i));
        return out;
    });
}

// has_thumb only ever rises: GREATEST keeps a 1 already recorded when the same file is uploaded
// again without one.
bool PostgresServiceStore::upsertFile(const File& f, int64_t now) {
    return withSession([&](Session& s) {
        // A file uploaded again starts its grace period again: the new upload is about to be sent.
        return s.run(
            "INSERT INTO files (hash, size, type, has_thumb, created_at) VALUES ($1, $2, $3, $4, $5) "
            "ON CONFLICT (hash) DO UPDATE SET has_thumb = GREATEST(files.has_thumb, excluded.has_thumb), "
            "created_at = excluded.created_at",
            {f.hash, num(f.size), f.type, num(f.hasThumb ? 1 : 0), num(now)});
    });
}

std::optional<ServiceStore::File> PostgresServiceStore::fileByHash(const std::string& hash) {
    return withSession([&](Session& s) -> std::optional<File> {
        Result r = s.exec("SELECT hash, size, type, has_thumb FROM files WHERE hash = $1", {hash});
        if (!r.rows()) return std::nullopt;
        File f;
        f.hash = r.text(0, 0);
        f.size = r.integer(0, 1);
        f.type = r.text(0, 2);
        f.hasThumb = r.integer(0, 3) != 0;
        return f;
    });
}

// Empties the contents but keeps the rows, so ids, short codes and receipts still resolve.
// Messages for the phone are emptied once deleted before the cutoff; messages from the phone once
// created before it. The `content <> '' OR file_hash <> ''` test skips rows already emptied, so
// the count is of newly emptied rows only. Clearing file_hash and thumb_hash is what lets
// orphanFiles find their files.
std::optional<int> PostgresServiceStore::purgeMessagesBefore(int64_t before) {
    return withSession([&](Session& s) -> std::optional<int> {
        Result r = s.exec(
            "UPDATE messages SET content = '', signature = '', file_hash = '', file_name = '', file_type = "
            "'', "
            "file_size = 0, envelope = '', thumb_hash = '' WHERE (content <> '' OR file_hash <> '') AND "
            "((from_phone = 0 AND deleted_at IS NOT NULL AND deleted_at < $1) OR (from_phone = 1 AND "
            "created_at < $1))",
            {num(before)});
        if (!r.ok()) return std::nullopt;
        return r.changed();
    });
}

// Files recorded before the cutoff that no message refers to, as its file or as its thumbnail.
// upsertFile moves created_at forward, so a file uploaded again gets its full grace period before
// it counts.
std::vector<std::string> PostgresServiceStore::orphanFiles(int64_t before, int limit) {
    return withSession([&](Session& s) {
        Result r = s.exec(
            "SELECT hash FROM files WHERE created_at < $1 AND NOT EXISTS "
            "(SELECT 1 FROM messages WHERE messages.file_hash = files.hash) AND NOT EXISTS "
            "(SELECT 1 FROM messages WHERE messages.thumb_hash = files.hash) LIMIT $2",
            {num(before), num(limit)});
        std::vector<std::string> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back(r.text(i, 0));
        return out;
    });
}

bool PostgresServiceStore::deleteFile(const std::string& hash) {
    // Its job goes too: the same file uploaded again later gets its thumbnail made again.
    return withSession([&](Session& s) {
        return s.transaction([&] {
            return s.run("DELETE FROM files WHERE hash = $1", {hash}) &&
                   s.run("DELETE FROM thumbnail_jobs WHERE hash = $1", {hash});
        });
    });
}

// Recording a job twice keeps the first row, with its claim and its state.
bool PostgresServiceStore::addThumbnailJob(const std::string& hash, int64_t now) {
    return withSession([&](Session& s) {
        return s.run(
            "INSERT INTO thumbnail_jobs (hash, created_at) VALUES ($1, $2) ON CONFLICT (hash) DO NOTHING",
            {hash, num(now)});
    });
}

namespace {
// Takes the first job the condition picks that nobody else is taking at this moment (SKIP LOCKED:
// two instances never wait on each other's candidate) and that is free: never claimed, or claimed
// by an instance whose alive lock can be had, that is one that is gone. A job claimed by this
// very instance is not free either: its lock is held by the listening connection.
const char* const kClaimJob =
    "UPDATE thumbnail_jobs SET claimed_by = $1, claimed_at = $2, claims = claims + 1 WHERE hash = ("
    " SELECT hash FROM thumbnail_jobs WHERE done_at IS NULL AND %s"
    " AND (claimed_by IS NULL OR pg_try_advisory_xact_lock(%s, hashtext(claimed_by)))"
    " ORDER BY created_at LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING hash";

// The first %s takes the condition and the second the alive lock's first key, in that order. The
// condition is always one of the fixed strings in this file.
std::string claimJob(const char* condition) {
    std::string sql = kClaimJob;
    sql.replace(sql.find("%s"), 2, condition);
    sql.replace(sql.find("%s"), 2, kAliveClass);
    return sql;
}
}  // namespace

// The statement is built once. False when the job is done, claimed by an instance still alive,
// being claimed by another at this moment, or unknown.
bool PostgresServiceStore::claimThumbnailJob(const std::string& hash, int64_t now) {
    static const std::string sql = claimJob("hash = $3");
    // One statement, its own transaction: the alive lock it may take ends with it.
    return withSession([&](Session& s) { return s.exec(sql, {instance_, num(now), hash}).rows() == 1; });
}

// The oldest free waiting job recorded before the cutoff, or none.
std::optional<std::string> PostgresServiceStore::claimLeftoverThumbnailJob(int64_t now,
                                                                           int64_t recordedBefore) {
    static const std::string sql = claimJob("created_at < $3");
    return withSession([&](Session& s) -> std::optional<std::string> {
        Result r = s.exec(sql, {instance_, num(now), num(recordedBefore)});
        if (r.rows() != 1) return std::nullopt;
        return r.text(0, 0);
    });
}

// Marks the job done only while this instance's claim still stands. If another instance claimed it
// since, because this one looked gone, nothing changes and the result is false, so has_thumb is
// only set by the instance whose claim counts. A failed update reports 0 rows changed, so mine is
// false then too.
bool PostgresServiceStore::finishThumbnailJob(const std::string& hash, bool made, int64_t now) {
    return withSession([&](Session& s) {
        bool mine = false;
        const bool ok = s.transaction([&] {
            Result r = s.exec(
                "UPDATE thumbnail_jobs SET done_at = $3, done_by = $2, made = $4 "
                "WHERE hash = $1 AND claimed_by = $2 AND done_at IS NULL",
                {hash, instance_, num(now), num(made ? 1 : 0)});
            mine = r.changed() == 1;
            if (!r.ok()) return false;
            return !mine || !made || s.run("UPDATE files SET has_thumb = 1 WHERE hash = $1", {hash});
        });
        return ok && mine;
    });
}

// A token that already exists fails on the primary key and gives false.
bool PostgresServiceStore::createPushToken(const std::string& token, int64_t now) {
    return withSession([&](Session& s) {
        return s.run("INSERT INTO push_tokens (token, created_at) VALUES ($1, $2)", {token, num(now)});
    });
}

bool PostgresServiceStore::pushTokenExists(const std::string& token) {
    return withSession(
        [&](Session& s) { return s.exec("SELECT 1 FROM push_tokens WHERE token = $1", {token}).rows() > 0; });
}

bool PostgresServiceStore::insertFeedback(const Feedback& f) {
    return withSession([&](Session& s) {
        return s.run(
            "INSERT INTO feedback (remote, content, project, sys, ver, tag, contact, umsg, created_at) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
            {f.remote, f.content, f.project, f.sys, f.ver, f.tag, f.contact, f.umsg, num(f.createdAt)});
    });
}

int PostgresServiceStore::feedbackCount() {
    return withSession([&](Session& s) {
        Result r = s.exec("SELECT COUNT(*) FROM feedback");
        return r.rows() ? static_cast<int>(r.integer(0, 0)) : 0;
    });
}

// Counts one event of the given weight in the sliding window unless it would pass the limit.
// Example: window 60, limit 10, weight 2, with 9 counted in the last 60 seconds: 11 > 10, so false
// and nothing is recorded. No answer from the database gives no result; "t" is the text form of a
// boolean true.
std::optional<bool> PostgresServiceStore::countEvent(const std::string& scope, const std::string& key,
                                                     int64_t now, int64_t windowSeconds, int64_t limit,
                                                     int64_t weight) {
    return withSession([&](Session& s) -> std::optional<bool> {
        Result r = s.exec("SELECT parcelo_count_event($1, $2, $3, $4, $5, $6)",
                          {scope, key, num(now), num(windowSeconds), num(limit), num(weight)});
        if (!r.rows()) return std::nullopt;
        return r.text(0, 0) == "t";
    });
}

// Removes every event older than the cutoff, whatever its scope and key.
void PostgresServiceStore::forgetCountsBefore(int64_t before) {
    // Keys that went quiet are never counted again to be trimmed by parcelo_count_event.
    withSession([&](Session& s) { return s.run("DELETE FROM rate_events WHERE at < $1", {num(before)}); });
}

// The longest wait left among the keys, in seconds. Example: blocked_until 130 at now 100 gives
// 30. Keys never failed, or blocks already over, give 0, since negative waits are raised to 0.
std::optional<int64_t> PostgresServiceStore::guessWait(const std::vector<std::string>& keys, int64_t now) {
    return withSession([&](Session& s) -> std::optional<int64_t> {
        Result r =
            s.exec("SELECT COALESCE(MAX(blocked_until - $2), 0) FROM guesses WHERE key = ANY($1::text[])",
                   {textArray(keys), num(now)});
        if (!r.rows()) return std::nullopt;
        return std::max<int64_t>(0, r.integer(0, 0));
    });
}

// Records one failure against each key. Example with 3 free failures: the 4th blocks for 1 second,
// the 5th for 2, the 6th for 4, doubling up to maxBackoffSeconds. A key starts again from zero
// once a whole window has passed since its last failure and its block is over.
bool PostgresServiceStore::guessFail(const std::vector<std::string>& keys, int64_t now, int freeFailures,
                                     int64_t windowSeconds, int64_t maxBackoffSeconds) {
    return withSession([&](Session& s) {
        return s.run(
            "SELECT parcelo_guess_fail($1::text[], $2, $3, $4, $5)",
            {textArray(keys), num(now), num(freeFailures), num(windowSeconds), num(maxBackoffSeconds)});
    });
}

// Runs body only when this instance got the lock, and says whether it ran. Another instance
// holding the same job name returns false at once rather than waiting. The connection stays
// borrowed for the whole of body, so the pool has one fewer while it runs.
bool PostgresServiceStore::exclusive(const std::string& job, const std::function<void()>& body) {
    // A session lock held on a connection of its own for the whole job: the job's own calls
    // borrow other connections, and a crashed instance's lock ends with its connection.
    PGconn* conn = acquire();
    if (PQstatus(conn) != CONNECTION_OK) PQreset(conn);
    Session s(conn);
    const std::string key = std::string(kLockClass) + ", hashtext($1)";
    Result r = s.exec("SELECT pg_try_advisory_lock(" + key + ")", {job});
    const bool mine = r.rows() && r.text(0, 0) == "t";
    if (mine) {
        body();
        s.run("SELECT pg_advisory_unlock(" + key + ")", {job});
    }
    release(conn);
    return mine;
}

// Adds the stream and then keeps only the perToken newest rows of the token. Example: perToken 2
// with rows 7 and 8, then 9 added: OFFSET 2 over 9, 8, 7 removes 7. Each removed row notifies its
// holder with "c HOLDER STREAM", this instance included, since the listener's connection is not
// the one notifying.
void PostgresServiceStore::openStream(const std::string& token, int64_t streamId, int perToken) {
    withSession([&](Session& s) {
        return s.transaction([&] {
            // One token's streams are counted under a lock on the token, so two instances taking
            // streams of it at once agree on which is the oldest.
            return s.run("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {token}) &&
                   s.run("INSERT INTO push_streams (token, instance, stream_id) VALUES ($1, $2, $3)",
                         {token, instance_, num(streamId)}) &&
                   s.run(
                       "WITH gone AS (DELETE FROM push_streams WHERE id IN (SELECT id FROM push_streams "
                       "WHERE "
                       "token = $1 ORDER BY id DESC OFFSET $2) RETURNING instance, stream_id) "
                       "SELECT pg_notify($3, 'c ' || instance || ' ' || stream_id) FROM gone",
                       {token, num(perToken), std::string(kChannel)});
        });
    });
}

// Only a row held by this instance is removed; a stream already pushed out by openStream finds
// nothing.
void PostgresServiceStore::closeStream(int64_t streamId) {
    withSession([&](Session& s) {
        return s.run("DELETE FROM push_streams WHERE instance = $1 AND stream_id = $2",
                     {instance_, num(streamId)});
    });
}

// events_ is set before the thread starts, as the thread uses it. The eventfd lets stopListening
// wake the thread out of poll. Call once before stopListening, since assigning to a thread still
// running ends the program.
void PostgresServiceStore::listen(Events* events) {
    events_ = events;
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
    stopping_ = false;
    listener_ = std::thread([this] { listenLoop(); });
}

// Nothing to do when no listener was started. Writing 1 to the eventfd makes it readable, so both
// of the loop's polls return.
void PostgresServiceStore::stopListening() {
    if (!listener_.joinable()) return;
    stopping_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    listener_.join();
    close(wakeFd_);
    wakeFd_ = -1;
}

// Splits on single spaces; two spaces in a row give an empty field. Example: "d ab12 12345678"
// gives d, ab12, 12345678.
void PostgresServiceStore::dispatch(const std::string& payload) {
    // "m ORIGIN TOID ID TOKEN", "d ORIGIN TOID", "c HOLDER STREAM". What this instance said
    // itself it has already done; a stream to close is only ours when we hold it.
    std::vector<std::string> f;
    size_t start = 0;
    while (start <= payload.size()) {
        const size_t space = payload.find(' ', start);
        f.push_back(payload.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    if (f.size() < 3) return;
    if (f[0] == "m" && f.size() == 5 && f[1] != instance_)
        events_->messageArrived(f[2], std::strtoll(f[3].c_str(), nullptr, 10), f[4]);
    else if (f[0] == "d" && f[1] != instance_)
        events_->messagesDelivered(f[2]);
    else if (f[0] == "c" && f[1] == instance_)
        events_->closeStream(std::strtoll(f[2].c_str(), nullptr, 10));
}

// Each round opens a fresh connection, listens on the channel (the literal matches kChannel) and
// takes this instance's alive lock on it. The lock lasts as long as the connection, so PQfinish
// releases it along with the listening.
void PostgresServiceStore::listenLoop() {
    bool heardBefore = false;
    int backoffMs = 100;
    while (!stopping_) {
        PGconn* conn = PQconnectdb(url_.c_str());
        const std::string alive =
            std::string("SELECT pg_advisory_lock(") + kAliveClass + ", hashtext('" + instance_ + "'))";
        if (PQstatus(conn) == CONNECTION_OK && Result(PQexec(conn, "LISTEN parcelo")).ok() &&
            Result(PQexec(conn, alive.c_str())).ok()) {
            backoffMs = 100;
            // Whatever was said while nobody listened is lost: every stream pulls.
            if (heardBefore) events_->resync();
            heardBefore = true;
            while (!stopping_) {
                pollfd fds[2] = {{PQsocket(conn), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
                // A poll interrupted by a signal is simply polled again; any other poll error
                // drops the connection and starts a new round.
                if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
                // The eventfd woke it: stopListening wants the loop to end.
                if (fds[1].revents) break;
                // A read failure means the connection is gone; the outer loop reconnects.
                if (!PQconsumeInput(conn)) break;
                while (PGnotify* n = PQnotifies(conn)) {
                    dispatch(n->extra);
                    PQfreemem(n);
                }
                if (PQstatus(conn) != CONNECTION_OK) break;
            }
        }
        PQfinish(conn);
        if (stopping_) break;
        // The database is away (restarting): try again soon, waking at once on stop.
        pollfd wake = {wakeFd_, POLLIN, 0};
        // The waits between failed rounds double from 100 ms up to 2000 ms: 100, 200, 400, 800,
        // 1600, 2000. A successful connection brings them back to 100.
        poll(&wake, 1, backoffMs);
        backoffMs = std::min(backoffMs * 2, 2000);
    }
}
