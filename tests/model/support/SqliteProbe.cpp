/*
 * Opens the SQLite file at the given path afresh for every call, runs one piece of SQL and closes
 * the connection again. No connection is kept between calls. scalar and text return column 0 of
 * the first row, and exec runs the statement text and reports success.
 */
#include "support/SqliteProbe.h"

#include <QFile>

#include <sqlite3.h>

namespace SqliteProbe {

int64_t scalar(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    // A failed open, a failed prepare or no row all give -1, which a stored -1 cannot be told
    // apart from.
    int64_t result = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            result = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    // Closing always runs because a failed open may still hand back a handle.
    sqlite3_close(db);
    return result;
}

QString text(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    // Failure leaves this empty.
    QString result;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

bool exec(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    // Only exec may create a missing file, and sqlite3_exec runs every statement in the text.
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace SqliteProbe
