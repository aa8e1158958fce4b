#pragma once

#include <QString>

#include <cstdint>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement of the store's connection. Texts travel as UTF-16 so that no conversion
// through UTF-8 is needed on the Qt side; a null QString is SQL NULL both ways.
class SqlStatement {
public:
    // `persistent` statements are kept by the store and reused many times.
    SqlStatement(sqlite3* db, const char* sql, bool persistent = false);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    bool isValid() const { return statement_ != nullptr; }
    int prepareResult() const { return prepareResult_; }

    void bind(int index, const QString& value);
    void bind(int index, int64_t value);
    void bind(int index, double value);
    void bind(int index, std::optional<double> value);
    void bindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Resets for the next execution and clears the bindings.
    void reset();

    bool isNull(int column) const;
    QString text(int column) const;
    int64_t int64(int column) const;
    double real(int column) const;
    std::optional<double> optionalReal(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
    int prepareResult_ = 0;
};
