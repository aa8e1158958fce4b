#pragma once

#include "lib/json/JsonValue.h"

#include <QString>

// A fresh, empty profile folder for one test: the store, attachments and temporary files all live
// under it, and the process-wide store starts from nothing. Leaving the scope drops the store
// (without saving), like the end of the process.
class StoreTestProfile {
public:
    StoreTestProfile();
    explicit StoreTestProfile(const QString& existingRoot);
    ~StoreTestProfile();

    const QString& root() const { return root_; }
    QString documents() const { return root_ + "/Documents"; }
    QString storeFile() const { return documents() + "/CoreDataMessages.sqlite"; }

    // Drops the store's objects and connection; the next use reads the file again.
    static void restart();

private:
    QString root_;
};

// Parses JSON text into a value for the record operations (fails the test on a bad text).
JsonValue parseJson(const QString& text);
