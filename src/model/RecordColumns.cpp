/*
 * Binds a record's attributes to consecutive statement parameters and reads them back from
 * consecutive result columns. Each call moves the shared position on by exactly one, so the order
 * of visits in a record's columns() decides where each attribute sits.
 */
#include "model/RecordColumns.h"

#include "lib/sqlite/SqlStatement.h"

void ColumnBinder::column(const char*, QString& value) { statement_.bind(index_++, value); }
void ColumnBinder::column(const char*, int64_t& value) { statement_.bind(index_++, value); }
// SqlStatement is given a 64-bit value, so int32 attributes are widened here and narrowed again in
// ColumnReader.
void ColumnBinder::column(const char*, int32_t& value) { statement_.bind(index_++, static_cast<int64_t>(value)); }
void ColumnBinder::column(const char*, double& value) { statement_.bind(index_++, value); }
void ColumnBinder::column(const char*, std::optional<double>& value) { statement_.bind(index_++, value); }
// A rowID of 0 is bound as NULL, and ColumnReader::reference turns NULL back into 0.
void ColumnBinder::reference(const char*, int64_t& rowID) {
    if (rowID != 0)
        statement_.bind(index_++, rowID);
    else
        statement_.bindNull(index_++);
}

void ColumnReader::column(const char*, QString& value) { value = statement_.text(column_++); }
void ColumnReader::column(const char*, int64_t& value) { value = statement_.int64(column_++); }
void ColumnReader::column(const char*, int32_t& value) { value = static_cast<int32_t>(statement_.int64(column_++)); }
void ColumnReader::column(const char*, double& value) { value = statement_.real(column_++); }
void ColumnReader::column(const char*, std::optional<double>& value) { value = statement_.optionalReal(column_++); }
void ColumnReader::reference(const char*, int64_t& rowID) {
    rowID = statement_.isNull(column_) ? 0 : statement_.int64(column_);
    // The column advances only after both isNull and int64 have read the same position.
    ++column_;
}
