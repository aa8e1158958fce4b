// The window client driven as a person would, offscreen, against the reference service running as a
// child process: first start through the guide, the agreement and the registration to the list; a
// text sent from the web side arriving by push; a refresh failing once the service is gone; and the
// two ways of deleting a message.
#include "app/AppDelegate.h"
#include "lib/json/JsonReader.h"
#include "model/CoredataMgr.h"
#include "model/FetchedResultsController.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "service/GetNewMsgOperation.h"
#include "service/ServiceHooks.h"
#include "service/UpdateDeviceTokenOperation.h"
#include "support/ReferenceServiceProcess.h"
#include "view/GuideViewController.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/RegistDeviceViewController.h"
#include "widgets/AlertView.h"
#include "widgets/NavigationController.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/TableView.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("parcelo-window")));
        AppConfig::reload();
        registerServiceHooks();
    }
    void TearDown() override {
        GetNewMsgOperation::shareOperation()->stopOperation();
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(QString());
        AppConfig::setOverride(AppConfig::Key::ServiceHost, QString());
        AppConfig::setOverride(AppConfig::Key::UploadHost, QString());
    }
    static void useHost(const QString& host) {
        AppConfig::setOverride(AppConfig::Key::ServiceHost, host);
        AppConfig::setOverride(AppConfig::Key::UploadHost, host);
    }
    static VxMessage* storedMessage(int64_t id, const QString& content) {
        VxMessage* msg = CoredataMgr::shareCoreDataMgr()->insertNewMessage();
        msg->setToid(User::defaultUser()->toid());
        msg->setMsgID(id);
        msg->setTitle(QStringLiteral("title %1").arg(id));
        msg->setContent(content);
        msg->setCreateTime(1.7e9 + id);
        return msg;
    }
    static int rows() { return CoredataMgr::shareCoreDataMgr()->frcForMessages()->numberOfObjects(); }
};

TEST_F(WindowTest, FirstStartThroughGuideAgreementAndRegistrationToAPushedMessage) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    useHost(service.host());

    AppDelegate app;
    ASSERT_TRUE(app.didFinishLaunchingWithOptions());
    WindowShell* window = app.window();
    ASSERT_NE(window, nullptr);
    auto* guide = qobject_cast<GuideViewController*>(window->rootViewController());
    ASSERT_NE(guide, nullptr) << "a fresh profile starts with the guide";
    EXPECT_TRUE(app.isGuideShowing());

    // The push token arrives and the agreement is asked for (once, 0.1 s later).
    ASSERT_TRUE(TestSupport::waitUntil([&] { return app.protocolAlert() != nullptr; }, 15s));
    app.protocolAlert()->clickButtonAtIndex(0);
    EXPECT_TRUE(UserDefaults::value(QStringLiteral("USER_PROTOCAL")).toBool());

    // Closing the guide records the version and goes on to registration or straight to the list.
    guide->actionTouchCloseButton();
    EXPECT_FALSE(app.isGuideShowing());
    EXPECT_FALSE(GuideViewController::firstTimeStartForCurrentVersion());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return app.listViewController() != nullptr; }, 15s));
    MessageListViewController* list = app.listViewController();
    const QString toid = User::defaultUser()->toid();
    ASSERT_FALSE(toid.isEmpty());
    EXPECT_EQ(list->title(), QStringLiteral("快递号: %1").arg(toid));

    // The service learns the push token; then a text from the web side comes in by push.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !User::defaultUser()->token().isEmpty(); }, 15s));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !GetNewMsgOperation::shareOperation()->isRunning() && !list->isLoadingMessage(); }, 15s));
    TestSupport::spin(500ms);
    QSignalSpy refreshed(list, &MessageListViewController::refreshEnded);
    ASSERT_NE(service.sendText(toid, QStringLiteral("晚上七点见")), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 1; }, 15s));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return list->banner() && list->banner()->text() == QStringLiteral("1条新消息"); }, 5s));
    EXPECT_EQ(CoredataMgr::shareCoreDataMgr()->frcForMessages()->objectAtIndex(0)->content(), QStringLiteral("晚上七点见"));
    EXPECT_TRUE(list->emptyView()->isHidden());
    EXPECT_NE(list->tableView()->cellForRow(0), nullptr);

    // With the service gone a pull fails and says so.
    service.stop();
    list->refresh();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ProgressOverlay::HUDForView(list->navigationController()) != nullptr; }, 40s));
    EXPECT_EQ(ProgressOverlay::HUDForView(list->navigationController())->labelText(), QStringLiteral("哎呀，网络有问题，请重试!"));
    EXPECT_EQ(rows(), 1) << "the stored messages stay";
}

TEST_F(WindowTest, PushRulesTokenRuleAndTheGuide) {
    useHost(QStringLiteral("127.0.0.1:1"));
    User::defaultUser()->setToid(QStringLiteral("5555"));
    User::defaultUser()->setToken(QStringLiteral("0a0b"));
    User::defaultUser()->setLastmsgid(10);
    User::defaultUser()->saveUpdate();
    AppDelegate app;
    app.setPushEnabled(false);
    ASSERT_TRUE(app.didFinishLaunchingWithOptions());
    ASSERT_TRUE(app.isGuideShowing());

    // A token equal to the stored one sends nothing; the agreement check still follows.
    app.didRegisterForRemoteNotificationsWithDeviceToken(QByteArray::fromHex("0a0b"));
    EXPECT_FALSE(UpdateDeviceTokenOperation::shareOperation()->isWaiting());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return app.protocolAlert() != nullptr; }, 5s));
    // Declining closes the client, so Escape (to the window or to the alert) leaves the agreement asked.
    QPointer<AlertView> agreement = app.protocolAlert();
    QSignalSpy taps(agreement.data(), &AlertView::clicked);
    QTest::keyClick(app.window(), Qt::Key_Escape);
    QTest::keyClick(agreement.data(), Qt::Key_Escape);
    TestSupport::spin(100ms);
    EXPECT_EQ(taps.count(), 0) << "Escape declined the agreement";
    ASSERT_EQ(app.protocolAlert(), agreement.data());
    EXPECT_TRUE(agreement->isVisible());
    app.protocolAlert()->clickButtonAtIndex(0);
    EXPECT_EQ(AppDelegate::tokenText(QByteArray::fromHex("00ff10")), QStringLiteral("00ff10"));

    JsonReader reader;
    const JsonValue newer = reader.objectWithData(std::string_view(R"({"aps":{"alert":"x"},"params":{"msgid":11}})"));
    JsonReader oldReader;
    const JsonValue older = oldReader.objectWithData(std::string_view(R"({"params":{"msgid":10}})"));
    QSignalSpy handled(&app, &AppDelegate::remoteNotificationHandled);
    // While the guide shows, even a newer message starts nothing.
    app.didReceiveRemoteNotification(newer);
    ASSERT_EQ(handled.count(), 1);
    EXPECT_FALSE(handled.takeFirst().at(0).toBool());

    app.guideViewController()->actionTouchCloseButton();
    ASSERT_NE(app.listViewController(), nullptr);
    app.didReceiveRemoteNotification(older);
    EXPECT_FALSE(handled.takeFirst().at(0).toBool()) << "msgid not above lastmsgid";
    app.didReceiveRemoteNotification(newer);
    EXPECT_TRUE(handled.takeFirst().at(0).toBool());
}

TEST_F(WindowTest, SwipeDeleteAndConfirmedDelete) {
    useHost(QStringLiteral("127.0.0.1:1"));
    GuideViewController::saveFirstTimeForCurrentVersionLog();
    User::defaultUser()->setToid(QStringLiteral("7777"));
    for (int id = 1; id <= 3; ++id) storedMessage(id, QStringLiteral("message %1").arg(id));
    CoredataMgr::shareCoreDataMgr()->save();

    AppDelegate app;
    app.setPushEnabled(false);
    ASSERT_TRUE(app.didFinishLaunchingWithOptions());
    MessageListViewController* list = app.listViewController();
    ASSERT_NE(list, nullptr) << "an account with a number and the guide seen goes straight to the list";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !GetNewMsgOperation::shareOperation()->isRunning(); }, 40s));
    ASSERT_EQ(rows(), 3);

    // Swipe: the delete button shows, then deleting removes the row at once, without a question.
    list->tableView()->showDeleteButtonForRow(0);
    EXPECT_EQ(list->deleteIndexPath(), 0);
    EXPECT_FALSE(list->tableView()->scrollsToTop());
    list->tableView()->deleteButton()->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 2; }, 5s));
    EXPECT_EQ(list->deleteIndexPath(), -1);
    EXPECT_TRUE(list->tableView()->scrollsToTop());

    // The page's delete asks first: "取消" keeps the message, "确认" deletes it.
    VxMessage* top = CoredataMgr::shareCoreDataMgr()->frcForMessages()->objectAtIndex(0);
    list->presentDeleteAlertView(top);
    AlertView* alert = AlertView::visibleAlert(app.window());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), QStringLiteral("确认"));
    EXPECT_EQ(alert->cancelButtonIndex(), 1);
    alert->clickButtonAtIndex(1);
    TestSupport::spin(100ms);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(list->waitDeleteMsg(), nullptr);
    list->presentDeleteAlertView(top);
    ASSERT_NE(AlertView::visibleAlert(app.window()), nullptr);
    AlertView::visibleAlert(app.window())->clickButtonAtIndex(0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return rows() == 1; }, 5s));
}

}  // namespace
