/*
 * Wraps one sqlite3_stmt. The constructor prepares it, the bind overloads fill parameters and
 * return the object so calls can chain, step records its result for uniqueClash, and the column
 * readers read the current row. A statement that failed to prepare holds a null pointer: step
 * turns it into SQLITE_MISUSE and reset skips it.
 */
#include "lib/sqlite/SqlStatement.h"

#include <sqlite3.h>

SqlStatement::SqlStatement(sqlite3* db, const char* sql, bool persistent) {
    // A length of -1 reads sql up to its terminating NUL. On failure the statement is finalised
    // and dropped, and prepareResult_ keeps the code.
    prepareResult_ =
        sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement_, nullptr);
    if (prepareResult_ != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

SqlStatement::~SqlStatement() {
    sqlite3_finalize(statement_);
}

static_assert(SQLITE_ROW == 100 && SQLITE_DONE == 101);

SqlStatement& SqlStatement::bind(int index, const QString& value) {
    // A null QString binds SQL NULL. Otherwise the length is given in bytes, two per UTF-16 unit,
    // and SQLITE_TRANSIENT makes SQLite copy the text, so value may change after the call.
    if (value.isNull())
        sqlite3_bind_null(statement_, index);
    else
        sqlite3_bind_text16(statement_, index, value.utf16(),
                            static_cast<int>(value.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    return *this;
}

SqlStatement& SqlStatement::bind(int index, const std::string& utf8) {
    sqlite3_bind_text(statement_, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

SqlStatement& SqlStatement::bind(int index, int64_t value) {
    sqlite3_bind_int64(statement_, index, value);
    return *this;
}

SqlStatement& SqlStatement::bind(int index, double value) {
    sqlite3_bind_double(statement_, index, value);
    return *this;
}

SqlStatement& SqlStatement::bind(int index, std::optional<double> value) {
    if (value)
        sqlite3_bind_double(statement_, index, *value);
    else
        sqlite3_bind_null(statement_, index);
    return *this;
}

SqlStatement& SqlStatement::bindNull(int index) {
    sqlite3_bind_null(statement_, index);
    return *this;
}

int SqlStatement::step() {
    return lastResult_ = statement_ ? sqlite3_step(statement_) : SQLITE_MISUSE;
}

bool SqlStatement::uniqueClash() const {
    // Extended codes keep their primary code in the low byte: SQLITE_CONSTRAINT_UNIQUE is 2067,
    // and 2067 & 0xff is 19, which is SQLITE_CONSTRAINT.
    return (lastResult_ & 0xff) == SQLITE_CONSTRAINT;
}

void SqlStatement::reset() {
    if (!statement_) return;
    sqlite3_reset(statement_);
    // Clearing the bindings sets every parameter back to NULL, so a value bound for one run cannot
    // carry into the next.
    sqlite3_clear_bindings(statement_);
}

bool SqlStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

QString SqlStatement::text(int column) const {
    // The type is read before the text is fetched, because fetching a value as UTF-16 can convert
    // it.
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return QString();
    const void* data = sqlite3_column_text16(statement_, column);
    int bytes = sqlite3_column_bytes16(statement_, column);
    // An empty stored text is a present, empty value, not an absent one.
    if (!data || bytes == 0) return QStringLiteral("");
    // bytes16 counts bytes, so halving it gives the number of QChars.
    return QString(reinterpret_cast<const QChar*>(data), bytes / 2);
}

std::string SqlStatement::utf8(int column) const {
    // Unlike text, this returns an empty std::string for both NULL and an empty text.
    const unsigned char* t = sqlite3_column_text(statement_, column);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
             : std::string();
}

int64_t SqlStatement::int64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

double SqlStatement::real(int column) const {
    return sqlite3_column_double(statement_, column);
}

std::optional<double> SqlStatement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return sqlite3_column_double(statement_, column);
}
