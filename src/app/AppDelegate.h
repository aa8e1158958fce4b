#pragma once

#include "lib/json/JsonValue.h"
#include "view/GuideViewController.h"
#include "view/RegistDeviceViewController.h"
#include "view/MessageView/MessageListViewController.h"
#include "widgets/AlertView.h"
#include "widgets/WindowShell.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class MessageListViewController;
class PushService;
class QSystemTrayIcon;
class WindowShell;

// The application object of the window client: owns the window, chooses its root screen (guide,
// registration or the message list), keeps the push token known to the service, turns pushes into
// refreshes, asks once for the agreement, and mirrors network activity in the status strip.
class AppDelegate : public QObject, public GuideViewDelegate, public RegistDeviceViewDelegate, public AlertViewDelegate {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;
    static AppDelegate* shared();

    // Whether to start the push channel (tests drive the callbacks themselves when off).
    void setPushEnabled(bool enabled) { pushEnabled_ = enabled; }

    bool didFinishLaunchingWithOptions();
    void didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray& deviceToken);
    void didFailToRegisterForRemoteNotificationsWithError(const Error& error);
    void didReceiveRemoteNotification(const JsonValue& userInfo);
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();

    void presentProperView();
    void addGuideView();
    void addRegisteDeviceView();
    void addMessageListView();
    void didGuideViewEnded() override;
    void registeDeviceSucceed() override;

    static bool userAcceptProtocal();
    static void saveAcceptProtocalFlag();
    void popUserProtocalIfNeed();
    void notifyServerNewToken();
    void alertView(AlertView* alert, int buttonIndex) override;

    WindowShell* window() const { return window_; }
    MessageListViewController* listViewController() const { return listViewController_; }
    GuideViewController* guideViewController() const { return guide_; }
    bool isGuideShowing() const { return guide_ != nullptr; }
    PushService* pushService() const { return push_; }
    AlertView* protocolAlert() const { return protocolAlert_; }

    // The token bytes as the service knows them: lower-case hex, two digits a byte.
    static QString tokenText(const QByteArray& deviceToken);

signals:
    // A push payload was handled; `refreshed` tells whether it started a refresh.
    void remoteNotificationHandled(bool refreshed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateNetworkActivity();
    void showDesktopNotification(const JsonValue& userInfo);

    bool pushEnabled_ = true;
    QPointer<WindowShell> window_;
    QObject* windowObject_ = nullptr;  // the same window, for comparisons only
    QPointer<MessageListViewController> listViewController_;
    QPointer<GuideViewController> guide_;
    QPointer<AlertView> protocolAlert_;
    PushService* push_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    bool wasInBackground_ = false;
};
