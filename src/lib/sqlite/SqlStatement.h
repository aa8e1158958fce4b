#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement, finalised when it goes out of scope; bind indexes start at 1. The window
// client's store passes QStrings, which travel as UTF-16 so that no conversion through UTF-8 is
// needed on the Qt side (a null QString is SQL NULL both ways); the service passes std::strings of
// UTF-8 as they came from the network.
class SqlStatement {
public:
    // `persistent` statements are kept by the store and reused many times.
    SqlStatement(sqlite3* db, const char* sql, bool persistent = false);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    bool isValid() const { return statement_ != nullptr; }
    int prepareResult() const { return prepareResult_; }

    SqlStatement& bind(int index, const QString& value);
    SqlStatement& bind(int index, const std::string& utf8);
    SqlStatement& bind(int index, int64_t value);
    SqlStatement& bind(int index, double value);
    SqlStatement& bind(int index, std::optional<double> value);
    SqlStatement& bindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // step() for the usual two questions: is a row there; did a statement without rows succeed.
    bool row() { return step() == kRow; }
    bool run() { return step() == kDone; }
    // The last step failed on a UNIQUE (or other) constraint, as opposed to a full disk or an
    // I/O error: the one failure worth another try with other values.
    bool uniqueClash() const;
    // Resets for the next execution and clears the bindings.
    void reset();

    bool isNull(int column) const;
    QString text(int column) const;
    std::string utf8(int column) const;
    int64_t int64(int column) const;
    double real(int column) const;
    std::optional<double> optionalReal(int column) const;

private:
    static constexpr int kRow = 100;   // SQLITE_ROW, without the header in every includer
    static constexpr int kDone = 101;  // SQLITE_DONE

    sqlite3_stmt* statement_ = nullptr;
    int prepareResult_ = 0;
    int lastResult_ = 0;
};
