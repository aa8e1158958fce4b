/*
 * Opens a fresh QSettings on the profile's INI file for each call, so every read sees what is on
 * disk and every write is synced before returning.
 */
#include "platform/UserDefaults.h"

#include "platform/AppPaths.h"

#include <QDir>
#include <QSettings>

QString UserDefaults::filePath() { return QDir(AppPaths::profileRoot()).filePath(QStringLiteral("Preferences.ini")); }

QVariant UserDefaults::value(const QString& key, const QVariant& defaultValue) {
    QSettings settings(filePath(), QSettings::IniFormat);
    return settings.value(key, defaultValue);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    // The profile directory is made before the first write can create the file in it.
    AppPaths::makePrivateDirectory(AppPaths::profileRoot());
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void UserDefaults::remove(const QString& key) {
    QSettings settings(filePath(), QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
}
