// A fresh start whose push channel is slow to answer: the owner closes the guide before the
// agreement was asked. Nothing may reach the service's registration before the owner pressed
// "同意"; the registration screen says it waits for the agreement, and registers once it is given.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "TestSupport.h"
#include "app/AppDelegate.h"
#include "model/CoredataMgr.h"
#include "model/User.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "service/GetNewMsgOperation.h"
#include "service/ServiceHooks.h"
#include "support/FaultProxy.h"
#include "support/ReferenceServiceProcess.h"
#include "view/GuideViewController.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/RegistDeviceViewController.h"
#include "widgets/AlertView.h"
#include "widgets/WindowShell.h"

using namespace std::chrono_literals;

namespace {

// These are the hosts sent through the proxy in the test; TearDown clears their overrides.
const AppConfig::Key kHosts[] = {AppConfig::Key::ServiceHost, AppConfig::Key::UploadHost,
                                 AppConfig::Key::FeedbackHost};

class AgreementFirst : public ::testing::Test {
protected:
    // Each test gets fresh shared state and an empty profile directory, so no stored agreement or
    // user carries over. AppConfig is reloaded after the profile root changes.
    void SetUp() override {
        CoredataMgr::resetShared();
        MessageListViewController::resetShared();
        AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("parcelo-agreement")));
        AppConfig::reload();
        registerServiceHooks();
    }
    // Undoes SetUp in reverse: the shared operation is stopped, the singletons are reset, then the
    // profile root and host overrides are cleared.
    void TearDown() override {
        GetNewMsgOperation::shareOperation()->stopOperation();
        MessageListViewController::resetShared();
        CoredataMgr::resetShared();
        AppPaths::setProfileRoot(QString());
        for (AppConfig::Key key : kHosts) AppConfig::setOverride(key, QString());
    }
    // Counts the requests the proxy forwarded whose head names Main.regDevice.
    static int registrations(const FaultProxy& proxy) {
        int n = 0;
        for (const std::string& head : proxy.requestHeads())
            if (head.find("Main.regDevice") != std::string::npos) ++n;
        return n;
    }
    // ASSERT_NE returns only from this helper on null, so the calling test carries on and fails
    // later.
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
};

TEST_F(AgreementFirst, NoRegistrationReachesTheServiceBeforeTheOwnerAgreed) {
    ReferenceServiceProcess service;
    // A port of 0 means the reference service did not start.
    ASSERT_NE(service.port(), 0);
    // The push channel answers nothing (its requests are held); everything else passes.
    FaultProxy::Mix slowPush;
    slowPush.stall = 100;
    slowPush.stallOnlyUnder = "/push/";
    FaultProxy proxy(3, slowPush);
    proxy.setUpstream("127.0.0.1", service.port());
    // All three hosts go through the proxy, so every request can be counted and the push path can
    // be held.
    for (AppConfig::Key key : kHosts)
        AppConfig::setOverride(key, QString::fromStdString(proxy.hostAndPort()));

    AppDelegate app;
    ASSERT_TRUE(app.didFinishLaunchingWithOptions());
    auto* guide = qobject_cast<GuideViewController*>(app.window()->rootViewController());
    ASSERT_NE(guide, nullptr);
    TestSupport::spin(500ms);
    // Half a second in, with the push channel silent, the agreement has not been asked.
    EXPECT_EQ(app.protocolAlert(), nullptr) << "the push channel has not answered yet";

    // The guide closed before any agreement.
    click(guide->findChild<QAbstractButton*>(QStringLiteral("closeButton")));
    // Closing the guide must lead to the registration screen within five seconds.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return qobject_cast<RegistDeviceViewController*>(app.window()->rootViewController()) != nullptr;
        },
        5s));
    auto* registration = qobject_cast<RegistDeviceViewController*>(app.window()->rootViewController());
    // This gives any early registration time to reach the proxy before the counts below are
    // checked.
    TestSupport::spin(1500ms);
    EXPECT_EQ(registrations(proxy), 0) << "registered before the owner agreed";
    EXPECT_TRUE(User::defaultUser()->toid().isEmpty());
    ASSERT_NE(app.protocolAlert(), nullptr) << "the agreement waits for the push channel";
    // The stored agreement flag is still unset.
    EXPECT_FALSE(UserDefaults::value(QStringLiteral("USER_PROTOCAL")).toBool());
    EXPECT_EQ(registration->tryingTip()->text(), QStringLiteral("同意用户协议后开始注册快递号"));
    EXPECT_TRUE(registration->retryButton()->isHidden());

    // "同意": now registration runs, once, and the list follows.
    ASSERT_EQ(app.protocolAlert()->buttonTitleAtIndex(0), QStringLiteral("同意"));
    click(app.protocolAlert()->buttonAtIndex(0));
    EXPECT_TRUE(UserDefaults::value(QStringLiteral("USER_PROTOCAL")).toBool());
    // Agreeing lets registration run; the list screen appearing shows it finished.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return app.listViewController() != nullptr; }, 30s));
    EXPECT_FALSE(User::defaultUser()->toid().isEmpty());
    // Exactly one registration request, made only after the agreement.
    EXPECT_EQ(registrations(proxy), 1);
}

}  // namespace
