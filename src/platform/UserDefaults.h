#pragma once

#include <QString>
#include <QVariant>

// The client's own key/value store: <profile>/Preferences.ini, keys at the top level. Every write
// is flushed to the file at once, so a crash right after never loses it.
class UserDefaults {
public:
    static QVariant value(const QString& key, const QVariant& defaultValue = {});
    static void setValue(const QString& key, const QVariant& value);
    static void remove(const QString& key);
    static QString filePath();
};
