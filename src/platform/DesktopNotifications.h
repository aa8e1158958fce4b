#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// The desktop's notification service (org.freedesktop.Notifications on the session bus): shows a
// notification with an "open" action and says when the owner chose it. Calls go out without
// waiting; the id the service assigns arrives later and is matched to the caller's key.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    explicit DesktopNotifications(const QString& applicationName, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Whether a notification service runs (or can be started) on the session bus right now.
    bool available() const;

    // Shows `summary` and `body`; choosing the notification or its "open" action emits
    // actionInvoked(key). Answers false when no service is there (nothing was sent).
    bool notify(const QString& summary, const QString& body, const QString& key);

    // The body as the service wants it: with markup escaped when the service reads markup.
    QString bodyText(const QString& body) const;

signals:
    void actionInvoked(const QString& key);
    // The service answered a notification with this id (tests and logs).
    void notificationShown(uint id, const QString& key);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onActivationToken(uint id, const QString& token);
    void onNotificationClosed(uint id, uint reason);

private:
    QString applicationName_;
    QHash<uint, QString> keys_;
    bool markup_ = false;
    bool capabilitiesAsked_ = false;
};
