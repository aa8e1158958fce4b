// The version check on a manager instance against a loopback "/lookup" host: the automatic check's
// first firing from "appstore_lastdetecttime", the update offer and its three buttons, replies without
// a version, and the explicit check's answers to its delegate.
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "view/AppStoreMgr.h"
#include "widgets/AlertView.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Answers "/lookup" with whatever body the test sets, and counts the requests.
class LookupHost {
public:
    LookupHost() {
        server_.Get("/lookup", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++requests_;
            lastId_ = req.get_param_value("id");
            res.set_content(body_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LookupHost() {
        server_.stop();
        thread_.join();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    void setBody(const std::string& body) {
        std::lock_guard lock(mutex_);
        body_ = body;
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string lastId() {
        std::lock_guard lock(mutex_);
        return lastId_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::string body_;
    std::string lastId_;
    int requests_ = 0;
};

class Answers : public QObject, public AppStoreMgrDelegate {
public:
    void queryVersionSucceed(const QString& version) override { succeeded << version; }
    void queryVersionFailed(const OptionalError& error) override { failed << error; }
    QStringList succeeded;
    QList<OptionalError> failed;
};

// Catches the store page instead of handing it to the desktop.
class StorePage : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class AppStoreMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("parcelo-appstore")));
        AppConfig::reload();
        AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QStringLiteral("880011"));
        window_ = new WindowShell;
        window_->show();
        QDesktopServices::setUrlHandler(QStringLiteral("itms"), &page_, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("itms"));
        delete window_;
        AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QString());
        AppPaths::setProfileRoot(QString());
    }
    static double now() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }
    AlertView* alert() const { return AlertView::visibleAlert(window_); }
    std::unique_ptr<AppStoreMgr> manager() {
        auto mgr = std::make_unique<AppStoreMgr>();
        mgr->lookupBaseUrl = host_.base();
        mgr->runningVersion = QStringLiteral("1.2");
        return mgr;
    }

    LookupHost host_;
    WindowShell* window_ = nullptr;
    StorePage page_;
};

TEST_F(AppStoreMgrTest, NeverCheckedFiresAtOnceOffersTheUpdateAndGoesToTheStore) {
    host_.setBody(R"({"resultCount":1,"results":[{"version":"1.2.1"}]})");
    auto mgr = manager();
    QSignalSpy finished(mgr.get(), &AppStoreMgr::autoCheckFinished);
    const double before = now();
    mgr->startDetectNewVersionTimer();
    ASSERT_NE(mgr->timerForDetect(), nullptr);
    EXPECT_EQ(mgr->timerForDetect()->interval(), 0);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(host_.lastId(), "880011");
    EXPECT_GE(UserDefaults::value(AppStoreMgr::kLastDetectTimeKey).toDouble(), before);
    EXPECT_EQ(mgr->timerForDetect()->interval(), 21600 * 1000) << "then every six hours";
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->title(), QStringLiteral("更新提示"));
    EXPECT_EQ(alert()->message(), QStringLiteral("当前存在更新版本，是否更新软件？"));
    ASSERT_EQ(alert()->numberOfButtons(), 3);
    EXPECT_EQ(alert()->buttonTitleAtIndex(0), QStringLiteral("稍后提示"));
    EXPECT_EQ(alert()->cancelButtonIndex(), 0);
    alert()->clickButtonAtIndex(1);  // 前去更新
    ASSERT_EQ(page_.opened.size(), 1);
    EXPECT_EQ(page_.opened[0].scheme(), QStringLiteral("itms"));
    EXPECT_EQ(QUrlQuery(page_.opened[0]).queryItemValue(QStringLiteral("id")), QStringLiteral("880011"));
    EXPECT_NE(mgr->timerForDetect(), nullptr) << "the timer keeps running";
}

TEST_F(AppStoreMgrTest, LaterKeepsTheTimerAndNeverAgainStopsEveryLaterStart) {
    host_.setBody(R"({"results":[{"version":"1.3"}]})");
    auto mgr = manager();
    QSignalSpy finished(mgr.get(), &AppStoreMgr::autoCheckFinished);
    mgr->startDetectNewVersionTimer();
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_NE(alert(), nullptr);
    alert()->clickButtonAtIndex(0);  // 稍后提示
    EXPECT_NE(mgr->timerForDetect(), nullptr);
    EXPECT_TRUE(page_.opened.isEmpty());

    mgr->showNewVersionAlert();
    ASSERT_NE(alert(), nullptr);
    alert()->clickButtonAtIndex(2);  // 不再提示
    EXPECT_TRUE(UserDefaults::value(AppStoreMgr::kDoNotDetectKey).toBool());
    EXPECT_EQ(mgr->timerForDetect(), nullptr);
    const int asked = host_.requests();
    auto later = manager();
    later->startDetectNewVersionTimer();
    EXPECT_EQ(later->timerForDetect(), nullptr);
    TestSupport::spin(300ms);
    EXPECT_EQ(host_.requests(), asked);
}

TEST_F(AppStoreMgrTest, RecentCheckDelaysTheFirstFiring) {
    UserDefaults::setValue(AppStoreMgr::kLastDetectTimeKey, now() - 5 * 3600);
    auto mgr = manager();
    mgr->startDetectNewVersionTimer();
    ASSERT_NE(mgr->timerForDetect(), nullptr);
    // An hour from now, give or take the moments between the two clock readings.
    EXPECT_NEAR(mgr->timerForDetect()->interval(), 3600 * 1000, 5000);
    TestSupport::spin(200ms);
    EXPECT_EQ(host_.requests(), 0);

    UserDefaults::setValue(AppStoreMgr::kLastDetectTimeKey, now() - 7 * 3600);
    auto due = manager();
    due->startDetectNewVersionTimer();
    EXPECT_EQ(due->timerForDetect()->interval(), 0);
}

TEST_F(AppStoreMgrTest, RepliesWithoutANewerVersionShowNothingButRecordTheTime) {
    auto mgr = manager();
    QSignalSpy finished(mgr.get(), &AppStoreMgr::autoCheckFinished);
    for (const char* body : {R"({"results":[{"version":"1.2"}]})", R"({"results":[]})", "<html>", R"({"results":[{"version":"1.1.9"}]})"}) {
        UserDefaults::remove(AppStoreMgr::kLastDetectTimeKey);
        host_.setBody(body);
        mgr->startDetectNewVersionTimer();
        ASSERT_TRUE(finished.wait(10000)) << body;
        EXPECT_EQ(alert(), nullptr) << body;
        EXPECT_GT(UserDefaults::value(AppStoreMgr::kLastDetectTimeKey, 0.0).toDouble(), 0) << body;
    }
}

TEST_F(AppStoreMgrTest, ExplicitCheckAnswersItsDelegate) {
    auto mgr = manager();
    Answers answers;
    mgr->setDelegate(&answers);
    host_.setBody(R"({"results":[{"version":"1.4"}]})");
    mgr->checkNewAppVersion();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !mgr->isChecking(); }, 10s));
    EXPECT_EQ(answers.succeeded, QStringList{QStringLiteral("1.4")});

    host_.setBody("not json");
    mgr->checkNewAppVersion();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !mgr->isChecking(); }, 10s));
    ASSERT_EQ(answers.failed.size(), 1);
    EXPECT_FALSE(answers.failed[0].has_value()) << "a reply without a version comes without an error";

    mgr->lookupBaseUrl = QStringLiteral("http://127.0.0.1:1");
    mgr->checkNewAppVersion();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !mgr->isChecking(); }, 40s));
    ASSERT_EQ(answers.failed.size(), 2);
    EXPECT_TRUE(answers.failed[1].has_value()) << "a connection failure carries its error";
    EXPECT_EQ(alert(), nullptr) << "the explicit check never offers anything itself";
}

}  // namespace

#include "app_store_mgr_test.moc"
