/*
 * Each test gets its own profile root, and the process-wide store is reset both on entry and on
 * exit, so no test sees another test's objects. The destructor also clears the profile root again.
 * parseJson records a test failure carrying the reader's error text.
 */
#include "support/StoreTestProfile.h"

#include "TestSupport.h"
#include "lib/json/JsonReader.h"
#include "model/CoredataMgr.h"
#include "platform/AppPaths.h"

#include <gtest/gtest.h>

StoreTestProfile::StoreTestProfile() : StoreTestProfile(TestSupport::makeTempDir(QStringLiteral("parcelo-store"))) {}

StoreTestProfile::StoreTestProfile(const QString& existingRoot) : root_(existingRoot) {
    CoredataMgr::resetShared();
    AppPaths::setProfileRoot(root_);
}

StoreTestProfile::~StoreTestProfile() {
    CoredataMgr::resetShared();
    AppPaths::setProfileRoot(QString());
}

void StoreTestProfile::restart() { CoredataMgr::resetShared(); }

JsonValue parseJson(const QString& text) {
    JsonReader reader;
    JsonValue value = reader.objectWithString(text);
    EXPECT_TRUE(value.isValid()) << text.toStdString() << ": " << reader.error().toStdString();
    return value;
}
