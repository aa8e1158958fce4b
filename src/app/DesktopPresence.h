#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class DesktopNotifications;
class TrayIcon;
class VxMessage;
class WindowShell;

// The client on the desktop beyond its window: messages that arrive while the window is not in
// front are announced through the notification service (or, without one, as a tray message) and
// counted on the tray icon until the window is shown again; choosing a notification asks for that
// message; closing the window keeps the client in the tray while it starts with the session.
class DesktopPresence : public QObject {
    Q_OBJECT
public:
    // At most this many messages are named in one notification.
    static constexpr int kNamedMessages = 3;

    DesktopPresence(WindowShell* window, const QString& applicationName, QObject* parent = nullptr);
    ~DesktopPresence() override;

    int unread() const;
    TrayIcon* trayIcon() const { return tray_; }
    DesktopNotifications* notifications() const { return notifications_; }

    // Shows the window in front; `activationToken` is the desktop's permission to take the focus.
    void raiseWindow(const QString& activationToken = QString());
    // Starts watching the stored messages for arrivals. Called once the account has its number:
    // the live query is made for that number, so asking for it earlier would fix it to none.
    void watchArrivals();
    // Whether closing the window leaves the client running (it starts with the session).
    static bool keepsRunningWhenClosed();

    // The summary and body announcing `messages` (newest first).
    static QString summaryFor(const QList<VxMessage*>& messages);
    static QString bodyFor(const QList<VxMessage*>& messages);

signals:
    // The owner chose the notification of this message.
    void messageRequested(qint64 msgID);
    // Arrivals were announced: through the notification service, or as a tray message without one.
    void announced(const QString& summary, const QString& body, bool throughService);
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void collectArrival(VxMessage* msg, int type);
    void announceArrivals();

    QPointer<WindowShell> window_;
    QObject* windowObject_;  // for comparisons in the filter, also while the window is destroyed
    QString applicationName_;
    TrayIcon* tray_;
    DesktopNotifications* notifications_;
    QList<QPointer<VxMessage>> arrivals_;
    bool watching_ = false;
};
