#pragma once

#include <QString>

#include <cstdint>

// A second, independent connection to a store file: what is really on disk, not in the context.
namespace SqliteProbe {
// The first column of the first row of `sql`, or -1 when there is no row or the query fails.
int64_t scalar(const QString& path, const char* sql);
// The first column of the first row as text; a null text when there is no row.
QString text(const QString& path, const char* sql);
// Runs statements; answers whether all of them succeeded.
bool exec(const QString& path, const char* sql);
}  // namespace SqliteProbe
