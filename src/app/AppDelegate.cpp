#include "app/AppDelegate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "app/DesktopPresence.h"
#include "lib/core/Check.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "net/HTTPRequestActivity.h"
#include "net/NetworkManager.h"
#include "platform/AppConfig.h"
#include "platform/AppInfo.h"
#include "platform/AppPaths.h"
#include "platform/InstanceChannel.h"
#include "platform/MainThread.h"
#include "platform/PushService.h"
#include "platform/UserDefaults.h"
#include "service/DeleteMsgWatchDog.h"
#include "service/RegistDeviceOperation.h"
#include "service/UpdateDeviceTokenOperation.h"
#include "service/UpdatePubkeyOperation.h"
#include "view/MessageView/MessageListViewController.h"
#include "widgets/Accessibility.h"
#include "widgets/DarkStyles.h"
#include "widgets/ImageNamed.h"
#include "widgets/NavigationController.h"
#include "widgets/StatusBarOverlay.h"
#include "widgets/StatusStrip.h"
#include "widgets/WindowShell.h"

namespace {
const QString kUserProtocal = QStringLiteral("USER_PROTOCAL");
constexpr int kProtocolCheckDelayMs = 100;
AppDelegate* sharedDelegate = nullptr;
}  // namespace

AppDelegate::AppDelegate() {
    PARCELO_CHECK(sharedDelegate == nullptr, "sharedDelegate == nullptr");
    sharedDelegate = this;
}

AppDelegate::~AppDelegate() {
    if (push_) push_->stop();
    if (window_) window_->saveState();
    delete window_.data();
    sharedDelegate = nullptr;
}

AppDelegate* AppDelegate::shared() { return sharedDelegate; }

QString AppDelegate::tokenText(const QByteArray& deviceToken) { return QString::fromLatin1(deviceToken.toHex()); }

bool AppDelegate::didFinishLaunchingWithOptions() {
    // 1. Pushes: the push channel of the service stands in for the phone's push registration.
    if (pushEnabled_) {
        push_ = new PushService(QUrl(AppConfig::url(AppConfig::Key::ServiceHost)), this);
        push_->setTokenFile(QDir(AppPaths::profileRoot()).filePath(QStringLiteral("push_token")));
        connect(push_, &PushService::registered, this, &AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken);
        connect(push_, &PushService::registrationFailed, this, &AppDelegate::didFailToRegisterForRemoteNotificationsWithError);
        connect(push_, &PushService::notificationReceived, this, &AppDelegate::didReceiveRemoteNotification);
    }
    // 2. The activity indicator follows the network manager from the start (initial value).
    NetworkManager::sharedManager()->observeNetworkInUse(this, [this](bool) { updateNetworkActivity(); }, false);
    connect(HTTPRequestActivity::shared(), &HTTPRequestActivity::networkActivityIndicatorVisibleChanged, this,
            &AppDelegate::updateNetworkActivity);
    // 3. The window, with the roles our own widgets play for a screen reader.
    Accessibility::install();
    window_ = new WindowShell;
    window_->restoreState();
    windowObject_ = window_.data();
    window_->setWindowIcon(QIcon(ImageNamed::pixmap(QStringLiteral("app_icon.png"), QSize(64, 64))));
    StatusBarOverlay::sharedInstance()->setStatusStrip(window_->statusStrip());
    updateNetworkActivity();
    // Only the window's activation matters; a filter on the window alone costs nothing elsewhere.
    window_->installEventFilter(this);
    presence_ = new DesktopPresence(window_, AppInfo::displayName(), this);
    connect(presence_, &DesktopPresence::messageRequested, this, &AppDelegate::showMessageFromNotification);
    connect(presence_, &DesktopPresence::quitRequested, this, [] { QApplication::quit(); });
    connect(window_, &WindowShell::filesDropped, this, &AppDelegate::openFiles);
    connect(window_, &WindowShell::imageDropped, this, [this](const QImage& image) {
        if (listIsShowing()) listViewController_->openPicture(image);
    });
    // 4. The root screen.
    presentProperView();
    startsInTray_ = false;
    if (push_) push_->start();
    // 5. The version check is switched off: nothing to start.
    // Copies an earlier run made for the mail program or the office preview serve nobody now.
    PathMgr::removeLeftoverCopies();
    return true;
}

void AppDelegate::updateNetworkActivity() {
    if (!window_) return;
    const bool busy = NetworkManager::sharedManager()->networkInUse() || HTTPRequestActivity::shared()->networkActivityIndicatorVisible();
    window_->statusStrip()->setNetworkActivityIndicatorVisible(busy);
}

// --- Root screens. ---

void AppDelegate::presentProperView() {
    if (GuideViewController::firstTimeStartForCurrentVersion()) {
        addGuideView();
        if (User::defaultUser()->toid().isEmpty() && userAcceptProtocal())
            RegistDeviceOperation::sharedOperation()->asynStartOperation();
        return;
    }
    if (!User::defaultUser()->toid().isEmpty())
        addMessageListView();
    else
        addRegisteDeviceView();
}

void AppDelegate::addGuideView() {
    auto* guide = new GuideViewController(1);
    guide->setGuideDelegate(this);
    guide_ = guide;
    window_->setRootViewController(guide);
    window_->show();
}

void AppDelegate::didGuideViewEnded() {
    GuideViewController::saveFirstTimeForCurrentVersionLog();
    // The guide is no longer showing from here on; the window deletes it with the root change.
    guide_ = nullptr;
    presentProperView();
}

void AppDelegate::addRegisteDeviceView() {
    auto* registration = new RegistDeviceViewController(this);
    registration_ = registration;
    // Registration waits for the agreement; with the push channel still silent it is asked now,
    // not once the channel answers.
    const bool agreed = userAcceptProtocal();
    registration->setAgreementPending(!agreed);
    window_->setRootViewController(registration);
    window_->show();
    if (!agreed) popUserProtocalIfNeed();
}

void AppDelegate::registeDeviceSucceed() {
    // Leave the registration screen's callback before it is replaced.
    MainThread::postTo(this, [this] { addMessageListView(); });
}

void AppDelegate::addMessageListView() {
    MessageListViewController* list = MessageListViewController::shareMessageListView();
    listViewController_ = list;
    auto* nav = new NavigationController(list);
    window_->setRootViewController(nav);
    // Only the first screen of a start in the tray stays hidden; a list that follows the
    // registration shows, since the owner is at the window then.
    if (!std::exchange(startsInTray_, false)) window_->show();
    if (presence_) presence_->watchArrivals();
    if (!pendingFiles_.isEmpty()) {
        // After the list's own first turn, so the preview lands over a list that has loaded.
        MainThread::postTo(this, [this] {
            const QStringList files = std::exchange(pendingFiles_, {});
            openFiles(files);
        });
    }
}

// --- Other starts of the profile, drops and notifications. ---

void AppDelegate::setInstanceChannel(InstanceChannel* channel) {
    connect(channel, &InstanceChannel::activationRequested, this, [this](const QString& token, const QStringList& files) {
        if (presence_) presence_->raiseWindow(token);
        if (!files.isEmpty()) openFiles(files);
    });
}

bool AppDelegate::listIsShowing() const { return listViewController_ && !isGuideShowing(); }

void AppDelegate::openFiles(const QStringList& paths) {
    if (paths.isEmpty()) return;
    if (!listIsShowing()) {
        pendingFiles_ = paths;
        return;
    }
    listViewController_->openPictureFiles(paths);
}

void AppDelegate::showMessageFromNotification(qint64 msgID) {
    if (presence_) presence_->raiseWindow();
    if (listIsShowing()) listViewController_->showMessage(msgID);
}

// --- Agreement. ---

bool AppDelegate::userAcceptProtocal() { return UserDefaults::value(kUserProtocal, false).toBool(); }

void AppDelegate::saveAcceptProtocalFlag() { UserDefaults::setValue(kUserProtocal, true); }

void AppDelegate::popUserProtocalIfNeed() {
    if (userAcceptProtocal() || protocolAlert_) return;
    protocolAlert_ =
        new AlertView(tr("用户协议"), tr("使用前请阅读并同意以下协议"), this, {tr("同意"), tr("不同意")}, 1);
    protocolAlert_->setObjectName(QStringLiteral("protocolAlert"));
    // Declining closes the client, so a stray Escape must not decline.
    protocolAlert_->setEscapeTapsCancel(false);
    auto* document = new QTextBrowser;
    document->setObjectName(QStringLiteral("agreementDocument"));
    document->setOpenExternalLinks(true);
    QFile file(ImageNamed::localized(QStringLiteral(":/appInfo.htm")));
    if (file.open(QIODevice::ReadOnly))
        DarkStyles::followDocument(document, QString::fromUtf8(file.readAll()));
    document->setMinimumHeight(260);
    protocolAlert_->setAccessoryWidget(document);
    protocolAlert_->setHost(window_);
    protocolAlert_->show();
}

void AppDelegate::alertView(AlertView* alert, int buttonIndex) {
    if (alert != protocolAlert_) return;
    protocolAlert_ = nullptr;
    if (buttonIndex == 0) {
        saveAcceptProtocalFlag();
        if (registration_ && registration_->agreementPending())
            registration_->agreementAccepted();
        else if (User::defaultUser()->toid().isEmpty())
            RegistDeviceOperation::sharedOperation()->asynStartOperation();
        return;
    }
    // Declined: the client cannot be used without the agreement.
    QApplication::quit();
}

// --- Pushes. ---

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const QByteArray& deviceToken) {
    const QString token = tokenText(deviceToken);
    User* user = User::defaultUser();
    if (token != user->token()) {
        user->setNewToken(token);
        notifyServerNewToken();
    }
    QTimer::singleShot(kProtocolCheckDelayMs, this, &AppDelegate::popUserProtocalIfNeed);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(const Error&) {
    QTimer::singleShot(kProtocolCheckDelayMs, this, &AppDelegate::popUserProtocalIfNeed);
}

void AppDelegate::notifyServerNewToken() {
    UpdateDeviceTokenOperation::shareOperation()->asynStartOperation();
    // The sealing key goes with every refresh: a service that lost it learns it again.
    UpdatePubkeyOperation::shareOperation()->publish();
}

void AppDelegate::didReceiveRemoteNotification(const JsonValue& userInfo) {
    const int64_t msgid = userInfo[std::string_view("params")][std::string_view("msgid")].toInt64();
    const bool refresh = User::defaultUser()->lastmsgid() < msgid && !isGuideShowing();
    // The phone's icon badge: counted while the window is not in front, cleared by the refresh.
    if (window_ && !window_->isActiveWindow()) window_->setBadge(window_->badge() + 1);
    if (refresh) MessageListViewController::shareMessageListView()->freshMessage();
    emit remoteNotificationHandled(refresh);
}

void AppDelegate::applicationDidEnterBackground() { wasInBackground_ = true; }

void AppDelegate::applicationWillEnterForeground() {
    DeleteMsgWatchDog::shareWatchDog()->wakeup();
    if (window_ && window_->badge() != 0 && !isGuideShowing())
        MessageListViewController::shareMessageListView()->freshMessage();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Compared as QObject: during the window's destruction it is no longer a WindowShell.
    if (watched == static_cast<QObject*>(windowObject_)) {
        if (event->type() == QEvent::WindowDeactivate) applicationDidEnterBackground();
        if (event->type() == QEvent::WindowActivate && wasInBackground_) {
            wasInBackground_ = false;
            applicationWillEnterForeground();
        }
    }
    return QObject::eventFilter(watched, event);
}
