#pragma once

#include <QObject>
#include <QVariant>

class QDBusVariant;

// The desktop's colour scheme as the freedesktop settings portal tells it (org.freedesktop.appearance
// color-scheme: 0 no preference, 1 dark, 2 light). Read once when made, then followed on the portal's
// SettingChanged signal. Without a session bus or a portal that answers, the preference is Unknown.
class ColorSchemePortal : public QObject {
    Q_OBJECT
public:
    enum class Preference { Unknown, NoPreference, Dark, Light };

    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* kNamespace = "org.freedesktop.appearance";
    static constexpr const char* kKey = "color-scheme";

    explicit ColorSchemePortal(QObject* parent = nullptr);
    Preference preference() const { return preference_; }
    // A color-scheme value as the portal sends it, unwrapped from however many variants hold it.
    static Preference fromValue(QVariant value);

signals:
    void preferenceChanged(ColorSchemePortal::Preference preference);

private slots:
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    Preference read() const;

    Preference preference_ = Preference::Unknown;
};
