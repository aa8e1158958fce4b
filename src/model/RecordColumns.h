#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class SqlStatement;

// Walks the stored attributes of a record in its table's column order. Each record lists its
// columns once, in ManagedObject::columns(); the store derives from that one list the column names
// of its statements, and the same walk binds a row for writing and reads a fetched one.
class RecordColumns {
public:
    virtual ~RecordColumns() = default;
    virtual void column(const char* name, QString& value) = 0;
    virtual void column(const char* name, int64_t& value) = 0;
    virtual void column(const char* name, int32_t& value) = 0;
    virtual void column(const char* name, double& value) = 0;
    virtual void column(const char* name, std::optional<double>& value) = 0;
    // A reference to another row: 0 (no row) is stored as NULL.
    virtual void reference(const char* name, int64_t& rowID) = 0;
};

// Collects the column names.
class ColumnNames : public RecordColumns {
public:
    QList<QByteArray> names;
    void column(const char* name, QString&) override { names << name; }
    void column(const char* name, int64_t&) override { names << name; }
    void column(const char* name, int32_t&) override { names << name; }
    void column(const char* name, double&) override { names << name; }
    void column(const char* name, std::optional<double>&) override { names << name; }
    void reference(const char* name, int64_t&) override { names << name; }
};

// Binds the attributes to consecutive parameters, from `firstIndex` on.
class ColumnBinder : public RecordColumns {
public:
    ColumnBinder(SqlStatement& statement, int firstIndex) : statement_(statement), index_(firstIndex) {}
    void column(const char*, QString& value) override;
    void column(const char*, int64_t& value) override;
    void column(const char*, int32_t& value) override;
    void column(const char*, double& value) override;
    void column(const char*, std::optional<double>& value) override;
    void reference(const char*, int64_t& rowID) override;

private:
    SqlStatement& statement_;
    int index_;
};

// Reads the attributes from consecutive result columns, from `firstColumn` on.
class ColumnReader : public RecordColumns {
public:
    ColumnReader(SqlStatement& statement, int firstColumn) : statement_(statement), column_(firstColumn) {}
    void column(const char*, QString& value) override;
    void column(const char*, int64_t& value) override;
    void column(const char*, int32_t& value) override;
    void column(const char*, double& value) override;
    void column(const char*, std::optional<double>& value) override;
    void reference(const char*, int64_t& rowID) override;

private:
    SqlStatement& statement_;
    int column_;
};
