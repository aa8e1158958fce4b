// The settings driven through the real window against the reference service: changing the express
// number (success, the unchanged number, the once-a-day refusal), the send password set, removed and
// re-enabled (what the service then holds, read back through its web side), feedback posted and
// refused by the service's rate limit, and clearing all messages with files on disk.
#include "app/AppDelegate.h"
#include "model/CoredataMgr.h"
#include "model/Enclosure.h"
#include "model/FetchedResultsController.h"
#include "model/PathMgr.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "service/GetNewMsgOperation.h"
#include "service/ServiceHooks.h"
#include "service/UpdatePermitOperation.h"
#include "service/UpdateToKeyOperation.h"
#include "support/FaultProxy.h"
#include "support/ReferenceServiceProcess.h"
#include "support/WindowFixture.h"
#include "view/Settings/ConfigRowView.h"
#include "view/Settings/ConfigViewController.h"
#include "view/Settings/FeedbackViewController.h"
#include "view/GuideViewController.h"
#include "view/MessageView/MessageListViewController.h"
#include "view/Settings/SetPermitCodeViewController.h"
#include "view/Settings/SetToKeyViewController.h"
#include "view/Settings/SwitchButton.h"
#include "widgets/ActionSheet.h"
#include "widgets/AlertView.h"
#include "widgets/NavigationController.h"
#include "widgets/ProgressOverlay.h"
#include "widgets/StatusBarOverlay.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <httplib.h>

using namespace std::chrono_literals;

namespace {

// openSettings sets nav_, and every other helper reads it, so each test must call openSettings
// before openRow, overlayText or backAtSettings.
class SettingsTest : public WindowFixture {
protected:
    // Opens the settings from the list's button; answers the settings screen.
    ConfigViewController* openSettings() {
        // onConfig presents a navigation controller from the list. A null result means nothing was
        // presented, and the helper then returns null instead of crashing.
        list_->onConfig();
        nav_ = qobject_cast<NavigationController*>(list_->presentedViewController());
        if (!nav_) return nullptr;
        // The wait lets the presentation finish; the settings screen is then the controller's
        // root, its first view controller.
        TestSupport::spin(400ms);
        return qobject_cast<ConfigViewController*>(nav_->viewControllers().first());
    }
    template <class T>
    T* openRow(ConfigViewController* config, ConfigViewController::Row row) {
        // A row whose click pushes nothing, or pushes another screen type, makes this return null,
        // because the cast of the top controller fails.
        config->rowView(row)->click();
        TestSupport::spin(400ms);
        return qobject_cast<T*>(nav_->topViewController());
    }
    // The overlay is looked up on nav_, so the text is empty whenever no progress overlay is on
    // the navigation controller.
    QString overlayText() const {
        ProgressOverlay* hud = ProgressOverlay::HUDForView(nav_);
        return hud ? hud->labelText() : QString();
    }
    bool waitOverlay(const QString& text, std::chrono::milliseconds timeout = 30s) {
        return TestSupport::waitUntil([&] { return overlayText() == text; }, timeout);
    }
    bool backAtSettings(ConfigViewController* config) {
        // Both conditions are needed: the top can already be config while the pop is still
        // animating, and a row clicked then might not push.
        return TestSupport::waitUntil([&] { return nav_->topViewController() == config && !nav_->isTransitioning(); }, 10s);
    }
    // The web side's check of a number and password: whether the service lets a sender through.
    static bool webAccepts(const ReferenceServiceProcess& service, const QString& number, const QString& password) {
        // A sender counts as accepted only on HTTP 200 with "errno":0 in the body. No response,
        // another status or another errno all count as refused. An empty password asks whether the
        // service lets a sender through with no password.
        httplib::Client client("127.0.0.1", service.port());
        const std::string body = QStringLiteral(R"({"to":"%1","password":"%2"})").arg(number, password).toStdString();
        auto res = client.Post("/api/check", body, "application/json");
        return res && res->status == 200 && res->body.find("\"errno\":0") != std::string::npos;
    }
    void confirmPassword(SetPermitCodeViewController* screen) {
        // The working text must be on the overlay as soon as onConfirm returns, before any reply;
        // the success text is then awaited.
        screen->onConfirm();
        ASSERT_EQ(overlayText(), QStringLiteral("处理中"));
        ASSERT_TRUE(waitOverlay(QStringLiteral("设置成功")));
    }

    NavigationController* nav_ = nullptr;
};

TEST_F(SettingsTest, ChangeTheExpressNumberOnceADay) {
    ReferenceServiceProcess service;
    // Port 0 means the reference service did not start.
    ASSERT_NE(service.port(), 0);
    launch(service.host());
    const QString toid = User::defaultUser()->toid();
    ConfigViewController* config = openSettings();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->title(), QStringLiteral("设置"));
    // Before any change, the number row shows the toid.
    EXPECT_EQ(config->rowView(ConfigViewController::ToKeyRow)->title(), QStringLiteral("快递号: %1").arg(toid));
    // The number row is pinned at 64 pixels and the other rows at 45, as the about row shows.
    EXPECT_EQ(config->rowView(ConfigViewController::ToKeyRow)->height(), 64);
    EXPECT_EQ(config->rowView(ConfigViewController::AboutRow)->height(), 45);

    auto* screen = openRow<SetToKeyViewController>(config, ConfigViewController::ToKeyRow);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->field()->text(), toid);
    // Empty: the alert, nothing sent.
    screen->field()->clear();
    // An empty field raises the alert and must not start the update operation.
    screen->onSendToKey();
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->message(), QStringLiteral("个性快递号不能为空"));
    alert()->clickButtonAtIndex(0);
    // Unchanged: straight back, nothing sent.
    screen->field()->setText(toid);
    // Sending the unchanged number shows no alert, starts no operation, and goes straight back to
    // the settings.
    screen->onSendToKey();
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(UpdateToKeyOperation::shareOperation()->isRunning());
    ASSERT_TRUE(backAtSettings(config));

    // A new number: the once-a-day question, then the service sets it.
    screen = openRow<SetToKeyViewController>(config, ConfigViewController::ToKeyRow);
    ASSERT_NE(screen, nullptr);
    screen->field()->setText(QStringLiteral("lina2026"));
    screen->onSendToKey();
    ASSERT_NE(alert(), nullptr);
    // Cancel is index 1, so index 0 below confirms the change.
    EXPECT_EQ(alert()->message(), QStringLiteral("个性快递号一天只能修改一次，您确定要修改吗?"));
    EXPECT_EQ(alert()->cancelButtonIndex(), 1);
    alert()->clickButtonAtIndex(0);
    EXPECT_EQ(overlayText(), QStringLiteral("处理中"));
    ASSERT_TRUE(waitOverlay(QStringLiteral("设置成功")));
    EXPECT_EQ(User::defaultUser()->tokey(), QStringLiteral("lina2026"));
    // Once finished, the operation holds no delegate, so the screen that started it is not called
    // back after it pops.
    EXPECT_EQ(UpdateToKeyOperation::shareOperation()->delegate(), nullptr);
    ASSERT_TRUE(backAtSettings(config));
    // The row reads the new tokey, not the toid, because it is refreshed when the settings screen
    // appears again.
    EXPECT_EQ(config->rowView(ConfigViewController::ToKeyRow)->title(), QStringLiteral("快递号: lina2026")) << "refreshed on appearing";
    EXPECT_TRUE(webAccepts(service, QStringLiteral("lina2026"), QString())) << "the service knows the new number";

    // The second change the same day is refused with the table's text, and the screen stays.
    screen = openRow<SetToKeyViewController>(config, ConfigViewController::ToKeyRow);
    ASSERT_NE(screen, nullptr);
    screen->field()->setText(QStringLiteral("lina2027"));
    // The second change also passes the once-a-day question. The refusal then comes from the
    // service and is shown on the overlay.
    screen->onSendToKey();
    ASSERT_NE(alert(), nullptr);
    alert()->clickButtonAtIndex(0);
    ASSERT_TRUE(waitOverlay(QStringLiteral("个性快递号每天只能修改一次!")));
    // The wait gives the screen time to pop if it wrongly treated the refusal as success. The
    // screen staying on top and the tokey staying unchanged show it did not.
    TestSupport::spin(1500ms);
    EXPECT_EQ(nav_->topViewController(), screen);
    EXPECT_EQ(User::defaultUser()->tokey(), QStringLiteral("lina2026"));
}

TEST_F(SettingsTest, SetRemoveAndReEnableTheSendPassword) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    launch(service.host());
    // shareID is the number the web side checks the password against, all through this test.
    const QString number = User::defaultUser()->shareID();
    ConfigViewController* config = openSettings();
    ASSERT_NE(config, nullptr);

    // Set: off at first, turned on, typed, confirmed.
    auto* screen = openRow<SetPermitCodeViewController>(config, ConfigViewController::PermitRow);
    ASSERT_NE(screen, nullptr);
    // With no password, the switch is off and the field's container hidden. Turning the switch on
    // shows the container and enables the field.
    EXPECT_FALSE(screen->switchButton()->isChecked());
    EXPECT_TRUE(screen->fieldContainer()->isHidden());
    screen->switchButton()->click();
    EXPECT_FALSE(screen->fieldContainer()->isHidden());
    EXPECT_TRUE(screen->field()->isEnabled());
    screen->field()->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(screen->beginEdit());
    // Typed masked; shown in clear only while asked, and the typing is kept either way.
    QTest::keyClicks(screen->field(), QStringLiteral("abc"));
    EXPECT_EQ(screen->field()->text(), QStringLiteral("abc"));
    EXPECT_FALSE(screen->field()->displayText().contains(QStringLiteral("abc"))) << "typed in clear";
    TestSupport::spin(100ms);  // the field's container is laid out now that the switch shows it
    ASSERT_TRUE(screen->revealButton()->isVisible());
    // A check box takes clicks on its box and its text only.
    const QPoint onBox(8, screen->revealButton()->height() / 2);
    QTest::mouseClick(screen->revealButton(), Qt::LeftButton, {}, onBox);
    EXPECT_EQ(screen->field()->displayText(), QStringLiteral("abc"));
    QTest::mouseClick(screen->revealButton(), Qt::LeftButton, {}, onBox);
    EXPECT_FALSE(screen->field()->displayText().contains(QStringLiteral("abc")));
    EXPECT_EQ(screen->field()->text(), QStringLiteral("abc"));
    // "abc" is three characters, so it fails the 4 to 16 length rule and never reaches the
    // service.
    screen->onConfirm();
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->message(), QStringLiteral("请输入4-16位英文字符和数字"));
    alert()->clickButtonAtIndex(0);
    EXPECT_FALSE(UpdatePermitOperation::shareOperation()->isRunning()) << "nothing sent";
    screen->field()->setText(QStringLiteral("pass1234"));
    confirmPassword(screen);
    ASSERT_TRUE(backAtSettings(config));
    // After the set, the web side must accept the password and refuse a sender who gives none.
    EXPECT_TRUE(webAccepts(service, number, QStringLiteral("pass1234")));
    EXPECT_FALSE(webAccepts(service, number, QString()));

    // Reopened: on, masked; confirming untouched re-sends the stored password, not the mask.
    screen = openRow<SetPermitCodeViewController>(config, ConfigViewController::PermitRow);
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->switchButton()->isChecked());
    // The reopened field holds the placeholder, not the stored password. Confirming it untouched
    // must send the stored value, which permitCode shows.
    EXPECT_EQ(screen->field()->text(), QStringLiteral("******"));
    confirmPassword(screen);
    EXPECT_EQ(UpdatePermitOperation::shareOperation()->permitCode(), std::optional<QString>(QStringLiteral("pass1234")));
    ASSERT_TRUE(backAtSettings(config));
    EXPECT_TRUE(webAccepts(service, number, QStringLiteral("pass1234")));

    // Removed: the switch off sends none.
    screen = openRow<SetPermitCodeViewController>(config, ConfigViewController::PermitRow);
    ASSERT_NE(screen, nullptr);
    // Turning the switch off disables the field, and confirming sends no value, which removes the
    // password.
    screen->switchButton()->click();
    EXPECT_FALSE(screen->field()->isEnabled());
    confirmPassword(screen);
    EXPECT_FALSE(UpdatePermitOperation::shareOperation()->permitCode().has_value());
    ASSERT_TRUE(backAtSettings(config));
    EXPECT_TRUE(webAccepts(service, number, QString()));
    // The current password is cleared, but the last one is kept in lastpermitcode for a later
    // re-enable.
    EXPECT_TRUE(User::defaultUser()->permitcode().isEmpty());
    EXPECT_EQ(User::defaultUser()->lastpermitcode(), QStringLiteral("pass1234"));

    // Re-enabled without typing: the last password goes back.
    screen = openRow<SetPermitCodeViewController>(config, ConfigViewController::PermitRow);
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->switchButton()->isChecked());
    // The screen opens with the switch off but marked to reuse the last password, with the
    // placeholder in the field.
    EXPECT_TRUE(screen->useLastPermitCode());
    EXPECT_EQ(screen->field()->text(), QStringLiteral("******"));
    screen->switchButton()->click();
    confirmPassword(screen);
    ASSERT_TRUE(backAtSettings(config));
    EXPECT_TRUE(webAccepts(service, number, QStringLiteral("pass1234")));
    // A refusal for the placeholder string shows it was not sent as the password.
    EXPECT_FALSE(webAccepts(service, number, QStringLiteral("******")));

    // The invitation copied now carries the password.
    config->selectRow(ConfigViewController::InviteRow);
    ActionSheet* sheet = ActionSheet::visibleSheet(app_->window());
    ASSERT_NE(sheet, nullptr);
    sheet->clickButtonAtIndex(1);
    ASSERT_TRUE(TestSupport::waitUntil([] { return !QApplication::clipboard()->text().isEmpty(); }, 5s));
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral("我的Parcelo号:%1\n发送密码:pass1234").arg(number)));
    EXPECT_EQ(StatusBarOverlay::sharedInstance()->visibleMessage(), QStringLiteral("复制成功"));
    // Inviting by message is expected to end in the cannot-send alert.
    config->onInviteByMessage();
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->message(), QStringLiteral("无法发送短信"));
    alert()->clickButtonAtIndex(0);
}

TEST_F(SettingsTest, FeedbackPostedThenRefusedByTheRateLimit) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    launch(service.host());
    ConfigViewController* config = openSettings();
    ASSERT_NE(config, nullptr);
    auto* screen = openRow<FeedbackViewController>(config, ConfigViewController::FeedbackRow);
    ASSERT_NE(screen, nullptr);

    // Empty: the alert, nothing sent.
    screen->onSubmitFeedBack();
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->message(), QStringLiteral("请填写反馈内容"));
    alert()->clickButtonAtIndex(0);
    EXPECT_FALSE(VxFeedbackHelper::shareHelper()->isSending());

    // Contact kind 2 relabels the contact button "QQ".
    screen->didSelectContactKind(2);
    EXPECT_EQ(screen->contactButton()->text(), QStringLiteral("QQ"));
    screen->textView()->setPlainText(QStringLiteral("希望能支持一次发送多个文件。"));
    screen->contactField()->setText(QStringLiteral("12345"));
    screen->onSubmitFeedBack();
    // The submit button is disabled while the form is being sent, so a second tap cannot post it
    // again.
    EXPECT_FALSE(screen->submitButton()->isEnabled());
    EXPECT_EQ(overlayText(), QStringLiteral("提交反馈中..."));
    ASSERT_TRUE(waitOverlay(QStringLiteral("反馈成功，感谢您的反馈!"))) << "the service accepted the form and its verify";
    ASSERT_TRUE(backAtSettings(config));

    // The service takes ten an hour from one address; the eleventh is refused with 429 and its JSON,
    // which is a refusal, not a network failure.
    screen = openRow<FeedbackViewController>(config, ConfigViewController::FeedbackRow);
    ASSERT_NE(screen, nullptr);
    QString last;
    // One form is already posted, so the tenth pass of this loop (i = 9) is the eleventh form.
    // Passes i = 0 to 8 are nine more successes, ten in all, and i = 9 is refused. Twelve passes
    // leave room without looping forever.
    for (int i = 0; i < 12 && last != QStringLiteral("操作太过频繁，请稍后再试"); ++i) {
        screen->textView()->setPlainText(QStringLiteral("第%1条").arg(i));
        screen->onSubmitFeedBack();
        // A refusal or failure leaves the screen up with the button enabled again; a success shows
        // its text and pops back.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return screen->submitButton()->isEnabled() || overlayText().startsWith(QStringLiteral("反馈成功")); }, 30s));
        last = overlayText();
        // After a success the screen pops, so a new feedback screen is opened for the next pass.
        if (last.startsWith(QStringLiteral("反馈成功"))) {
            ASSERT_TRUE(backAtSettings(config));
            screen = openRow<FeedbackViewController>(config, ConfigViewController::FeedbackRow);
            ASSERT_NE(screen, nullptr);
        }
    }
    EXPECT_EQ(last, QStringLiteral("操作太过频繁，请稍后再试"));
    EXPECT_TRUE(screen->submitButton()->isEnabled());
    EXPECT_FALSE(screen->textView()->toPlainText().isEmpty()) << "the typed text stays";

    // With the host gone it is a network failure.
    service.stop();
    screen->onSubmitFeedBack();
    ASSERT_TRUE(waitOverlay(QStringLiteral("网络异常，请稍后再试")));
    EXPECT_TRUE(screen->submitButton()->isEnabled());
}

// Leaving a screen with Escape while it waits for a service that holds its answer.
struct LeaveCase {
    const char* name;
    ConfigViewController::Row row;
    const char* working;
};
// gtest prints the case by its name instead of dumping the struct's bytes.
void PrintTo(const LeaveCase& leave, std::ostream* os) {
    *os << leave.name;
}

class LeaveWhileWaiting : public SettingsTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeaveWhileWaiting, EscapeLeavesNoOverlayOverTheSettings) {
    ReferenceServiceProcess service;
    ASSERT_NE(service.port(), 0);
    FaultProxy::Mix holds;
    holds.stall = 100;
    FaultProxy proxy(20, holds);
    proxy.setUpstream("127.0.0.1", service.port());
    // The proxy passes traffic through during launch and while opening the screen, so startup
    // talks to the service normally.
    proxy.setFaultsEnabled(false);
    launch(QString::fromStdString(proxy.hostAndPort()));
    ConfigViewController* config = openSettings();
    ASSERT_NE(config, nullptr);
    config->rowView(GetParam().row)->click();
    TestSupport::spin(400ms);
    proxy.setFaultsEnabled(true);  // from now on the service answers nothing
    // The type of the pushed screen decides which request to start; any other screen fails the
    // case.
    if (auto* permit = qobject_cast<SetPermitCodeViewController*>(nav_->topViewController())) {
        permit->switchButton()->click();
        permit->field()->setFocus(Qt::MouseFocusReason);
        permit->field()->setText(QStringLiteral("pass1234"));
        permit->onConfirm();
    } else if (auto* feedback = qobject_cast<FeedbackViewController*>(nav_->topViewController())) {
        feedback->textView()->setPlainText(QStringLiteral("发送时没有反应"));
        feedback->onSubmitFeedBack();
    } else {
        FAIL() << "the row opened no screen";
    }
    // The working text shows the request is in flight and held when Escape is pressed.
    ASSERT_EQ(overlayText(), QString::fromUtf8(GetParam().working));

    QTest::keyClick(app_->window(), Qt::Key_Escape);
    ASSERT_TRUE(backAtSettings(config));
    // The extra wait gives late callbacks from the abandoned request time to show an overlay,
    // which the checks below would then catch.
    TestSupport::spin(500ms);
    EXPECT_EQ(ProgressOverlay::HUDForView(nav_), nullptr) << "left behind: " << overlayText().toStdString();
    // The search covers the whole window, not only the navigation controller, so an overlay left
    // on any other view also fails.
    EXPECT_EQ(app_->window()->findChildren<ProgressOverlay*>().size(), 0);
}

// gtest test names may hold only letters, digits and underscores, so each case name is used as is;
// hence "send_password".
INSTANTIATE_TEST_SUITE_P(
    Screens, LeaveWhileWaiting,
    ::testing::Values(LeaveCase{"send_password", ConfigViewController::PermitRow, "处理中"},
                      LeaveCase{"feedback", ConfigViewController::FeedbackRow, "提交反馈中..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ClearAllMessagesTouchesOnlyTheStoreAndOurTmp) {
    // The user's toid matches the messages' toid, and it is saved before the store is filled.
    User::defaultUser()->setToid(QStringLiteral("7777"));
    User::defaultUser()->saveUpdate();
    CoredataMgr* store = CoredataMgr::shareCoreDataMgr();
    AppPaths::makePrivateDirectory(PathMgr::getEnclosureCachePath());
    QStringList files;
    for (int id = 1; id <= 3; ++id) {
        VxMessage* msg = store->insertNewMessage();
        msg->setToid(QStringLiteral("7777"));
        msg->setMsgID(id);
        msg->setTitle(QStringLiteral("t%1").arg(id));
        // Each message gets a distinct creation time.
        msg->setCreateTime(1.7e9 + id);
        Enclosure* file = store->insertNewEnclosure();
        file->setTitle(QStringLiteral("f%1.txt").arg(id));
        file->setUrl(QStringLiteral("http://127.0.0.1:1/f"));
        // The enclosure keeps only the file name; the file itself is written at the absolute path
        // built from that name.
        const QString name = PathMgr::enclosureFileName(id, 1, file->title());
        QFile out(PathMgr::getEnclosureAbusolutePath(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("data");
        out.close();
        file->setLocalPath(name);
        msg->setEnclosure(file);
        files << PathMgr::getEnclosureAbusolutePath(name);
    }
    // The store is saved before launch, so the window reads the three messages from it.
    store->save();
    AppPaths::makePrivateDirectory(PathMgr::applicationTemporaryDirectory());
    QFile tmpFile(PathMgr::getTempFilePath(QStringLiteral("partial")));
    ASSERT_TRUE(tmpFile.open(QIODevice::WriteOnly));
    tmpFile.close();
    // A file beside tmp, in the profile, must survive.
    const QString beside = QDir(PathMgr::applicationTemporaryDirectory()).filePath(QStringLiteral("../keep-me.txt"));
    QFile keep(beside);
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();

    // No service is started at this address, so nothing in this test depends on the network.
    launch(QStringLiteral("127.0.0.1:1"));
    ASSERT_EQ(store->frcForMessages()->numberOfObjects(), 3);
    ConfigViewController* config = openSettings();
    ASSERT_NE(config, nullptr);
    // Round 0 first cancels, with button 1, and checks that nothing was removed. It then selects
    // the row again and confirms, with button 0.
    for (int round = 0; round < 2; ++round) {  // the second round clears an empty list
        config->selectRow(ConfigViewController::ClearRow);
        ASSERT_NE(alert(), nullptr);
        EXPECT_EQ(alert()->message(), QStringLiteral("您要清空所有消息吗？"));
        if (round == 0) {
            alert()->clickButtonAtIndex(1);  // 取消
            TestSupport::spin(200ms);
            EXPECT_EQ(store->frcForMessages()->numberOfObjects(), 3);
            config->selectRow(ConfigViewController::ClearRow);
        }
        alert()->clickButtonAtIndex(0);
        // Right after confirming, round 0 still counts 3 because the clearing runs later. In round
        // 1 the list is already empty, so the count is 0.
        EXPECT_EQ(store->frcForMessages()->numberOfObjects(), round == 0 ? 3 : 0) << "the work waits for a later turn";
        ASSERT_TRUE(waitOverlay(QStringLiteral("操作完成!"), 10s));
        EXPECT_EQ(store->frcForMessages()->numberOfObjects(), 0);
        // The overlay must be gone before the next round. Otherwise the next waitOverlay could
        // match this round's leftover completion text.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return ProgressOverlay::HUDForView(nav_) == nullptr; }, 5s));
    }
    for (const QString& f : files) EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
    // tmp must be left empty, including the partial file written above.
    EXPECT_TRUE(QDir(PathMgr::applicationTemporaryDirectory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_TRUE(QFile::exists(beside));
    // The store is reopened from disk, so a count of 0 shows the clearing was saved and not only
    // held in memory.
    CoredataMgr::resetShared();
    EXPECT_EQ(CoredataMgr::shareCoreDataMgr()->frcForMessages()->numberOfObjects(), 0) << "saved";
}

TEST_F(SettingsTest, GuideAgainFadesInOverTheSettingsAndLeavesTheVersionRecord) {
    User::defaultUser()->setToid(QStringLiteral("7777"));
    User::defaultUser()->saveUpdate();
    launch(QStringLiteral("127.0.0.1:1"));
    // The record is read before the guide opens, so it can be compared after the guide closes.
    const QVariant record = UserDefaults::value(QStringLiteral("INTRODUCE_VERSION"));
    ConfigViewController* config = openSettings();
    ASSERT_NE(config, nullptr);
    config->selectRow(ConfigViewController::GuideRow);
    GuideViewController* guide = config->guideViewController();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->superViewControllerType(), 0);
    EXPECT_EQ(guide->parentWidget(), nav_);
    // The guide is a child of the navigation controller covering its whole area, so it lies over
    // the settings and is not pushed onto the stack.
    EXPECT_EQ(guide->geometry(), QRect(QPoint(0, 0), nav_->size()));
    guide->actionTouchCloseButton();
    // Closing the guide drops the settings screen's reference to it, leaves the stored record as
    // it was, and keeps the settings on top.
    EXPECT_EQ(config->guideViewController(), nullptr);
    EXPECT_EQ(UserDefaults::value(QStringLiteral("INTRODUCE_VERSION")), record);
    EXPECT_EQ(nav_->topViewController(), config);
}

}  // namespace
