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
#include <QStringList>

class DesktopPresence;
class InstanceChannel;
class MessageListViewController;
class PushService;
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
    // Started with the session: the message list stays hidden in the tray (receiving and notifying)
    // until the tray icon or another start shows it. The guide and the registration need the owner,
    // so they show the window all the same.
    void setStartsInTray(bool tray) { startsInTray_ = tray; }
    // Later starts of this profile hand their files to this process through `channel`: the window
    // comes to the front and the first picture goes to the photo preview.
    void setInstanceChannel(InstanceChannel* channel);
    // Picture files to preview (the command line, a drop, another start of the profile). While the
    // guide or the registration shows they wait for the list.
    void openFiles(const QStringList& paths);
    // A notification was chosen: the window to the front with that message.
    void showMessageFromNotification(qint64 msgID);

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
    RegistDeviceViewController* registrationViewController() const { return registration_; }
    bool isGuideShowing() const { return guide_ != nullptr; }
    PushService* pushService() const { return push_; }
    AlertView* protocolAlert() const { return protocolAlert_; }
    DesktopPresence* desktopPresence() const { return presence_; }
    QStringList pendingFiles() const { return pendingFiles_; }

    // The token bytes as the service knows them: lower-case hex, two digits a byte.
    static QString tokenText(const QByteArray& deviceToken);

signals:
    // A push payload was handled; `refreshed` tells whether it started a refresh.
    void remoteNotificationHandled(bool refreshed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateNetworkActivity();
    bool listIsShowing() const;

    bool pushEnabled_ = true;
    bool startsInTray_ = false;
    QPointer<WindowShell> window_;
    QObject* windowObject_ = nullptr;  // the same window, for comparisons only
    QPointer<MessageListViewController> listViewController_;
    QPointer<GuideViewController> guide_;
    QPointer<RegistDeviceViewController> registration_;
    QPointer<AlertView> protocolAlert_;
    PushService* push_ = nullptr;
    DesktopPresence* presence_ = nullptr;
    QStringList pendingFiles_;
    bool wasInBackground_ = false;
};
