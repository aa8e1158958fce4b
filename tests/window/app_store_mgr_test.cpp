// The window's version check against a loopback "/lookup" host: the update offer an automatic check
// makes and its three buttons. The lookup itself is tested without a window in
// tests/service/version_lookup_test.cpp.
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "view/AppStoreMgr.h"
#include "widgets/AlertView.h"
#include "widgets/WindowShell.h"

#include "TestSupport.h"
#include "service/support/LookupHost.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Catches the store page instead of handing it to the desktop.
class StorePage : public QObject {
    Q_OBJECT
public:
    // Every URL given to the itms handler, in the order received.
    QList<QUrl> opened;
public slots:
    // setUrlHandler calls this slot by its name "open", which is why the class has Q_OBJECT and
    // the file includes its moc output at the end.
    void open(const QUrl& url) { opened << url; }
};

class AppStoreMgrTest : public ::testing::Test {
protected:
    // The store identifier 880011 is what the tests expect both in the lookup request and in the
    // store link.
    void SetUp() override {
        AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("parcelo-appstore")));
        AppConfig::reload();
        AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QStringLiteral("880011"));
        window_ = new WindowShell;
        window_->show();
        // The itms scheme is sent to page_ instead of the desktop.
        QDesktopServices::setUrlHandler(QStringLiteral("itms"), &page_, "open");
    }
    // The handler is removed first, so QDesktopServices keeps no pointer to page_ once the fixture
    // is gone.
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("itms"));
        delete window_;
        AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QString());
        AppPaths::setProfileRoot(QString());
    }
    // Seconds since the epoch, as a double, to compare with the stored last check time.
    static double now() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }
    AlertView* alert() const { return AlertView::visibleAlert(window_); }
    // Each manager asks the loopback host and reports version 1.2, so the 1.2.1 and 1.3 replies
    // count as newer.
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

// With no stored check time, the first check fires at once (interval 0), stores the time it ran,
// and then repeats every 21600 s.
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

// After "later", the timer keeps running and no page opens. After "never again", a flag is stored
// and the timer is dropped, and a new manager neither starts a timer nor asks the host.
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
    // Request count before the new manager, so any request it made would show up.
    const int asked = host_.requests();
    auto later = manager();
    later->startDetectNewVersionTimer();
    EXPECT_EQ(later->timerForDetect(), nullptr);
    // Gives a stray request time to arrive before the count is compared.
    TestSupport::spin(300ms);
    EXPECT_EQ(host_.requests(), asked);
}

}  // namespace

#include "app_store_mgr_test.moc"
