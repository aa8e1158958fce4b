// The version lookup without a window, against a loopback "/lookup" host: the automatic check's
// first firing from "appstore_lastdetecttime", when it finds a newer version, replies without one,
// the owner's "never again", and the explicit check's answers to its delegate.
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "service/VersionLookup.h"

#include "TestSupport.h"
#include "support/LookupHost.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Records each delegate answer in arrival order; a failure's error is kept as given, even when it
// is empty.
class Answers : public QObject, public AppStoreMgrDelegate {
public:
    void queryVersionSucceed(const QString& version) override { succeeded << version; }
    void queryVersionFailed(const OptionalError& error) override { failed << error; }
    QStringList succeeded;
    QList<OptionalError> failed;
};

// Every test gets a fresh temporary profile, so no stored last-detect time or never-again flag
// carries over. Each test also gets its own LookupHost on a new port.
class VersionLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("parcelo-version-lookup")));
        AppConfig::reload();
        AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QStringLiteral("880011"));
    }
    // Clearing the store identifier and profile root leaves nothing behind for tests that run
    // without this fixture.
    void TearDown() override {
        AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QString());
        AppPaths::setProfileRoot(QString());
    }
    // Returns seconds since the epoch as a fraction, the unit the tests use for the last-detect
    // time.
    static double now() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }
    // Each lookup object is pointed at this test's host and told it runs 1.2, so any reply above
    // 1.2 counts as newer.
    std::unique_ptr<VersionLookup> manager() {
        auto mgr = std::make_unique<VersionLookup>();
        mgr->lookupBaseUrl = host_.base();
        mgr->runningVersion = QStringLiteral("1.2");
        return mgr;
    }

    LookupHost host_;
};

// No last-detect time is stored yet, so the first firing is due at once (interval 0). After the
// reply, the interval becomes six hours and the time of the check is stored.
TEST_F(VersionLookupTest, NewerVersionIsFoundBeforeTheCheckEndsAndNeverAgainStopsEveryLaterStart) {
    host_.setBody(R"({"resultCount":1,"results":[{"version":"1.2.1"}]})");
    auto mgr = manager();
    QList<QByteArray> order;
    QObject::connect(mgr.get(), &VersionLookup::newerVersionFound, [&] { order << "found"; });
    QObject::connect(mgr.get(), &VersionLookup::autoCheckFinished, [&] { order << "finished"; });
    const double before = now();
    mgr->startDetectNewVersionTimer();
    ASSERT_NE(mgr->timerForDetect(), nullptr);
    EXPECT_EQ(mgr->timerForDetect()->interval(), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return order.contains("finished"); }, 10s));
    EXPECT_EQ(order, (QList<QByteArray>{"found", "finished"}));
    EXPECT_EQ(host_.lastId(), "880011");
    EXPECT_GE(UserDefaults::value(VersionLookup::kLastDetectTimeKey).toDouble(), before);
    EXPECT_EQ(mgr->timerForDetect()->interval(), 21600 * 1000) << "then every six hours";

    // stopDetecting stores the never-again flag and drops the timer. A new object started later
    // reads that flag and creates no timer, so the request count stays the same.
    mgr->stopDetecting();
    EXPECT_TRUE(UserDefaults::value(VersionLookup::kDoNotDetectKey).toBool());
    EXPECT_EQ(mgr->timerForDetect(), nullptr);
    const int asked = host_.requests();
    auto later = manager();
    later->startDetectNewVersionTimer();
    EXPECT_EQ(later->timerForDetect(), nullptr);
    // Gives any stray request time to arrive before counting.
    TestSupport::spin(300ms);
    EXPECT_EQ(host_.requests(), asked);
}

// Checks run six hours apart: a check five hours ago leaves one hour, while seven hours ago is
// overdue and fires immediately.
TEST_F(VersionLookupTest, RecentCheckDelaysTheFirstFiring) {
    UserDefaults::setValue(VersionLookup::kLastDetectTimeKey, now() - 5 * 3600);
    auto mgr = manager();
    mgr->startDetectNewVersionTimer();
    ASSERT_NE(mgr->timerForDetect(), nullptr);
    // An hour from now, give or take the moments between the two clock readings.
    EXPECT_NEAR(mgr->timerForDetect()->interval(), 3600 * 1000, 5000);
    TestSupport::spin(200ms);
    EXPECT_EQ(host_.requests(), 0);

    UserDefaults::setValue(VersionLookup::kLastDetectTimeKey, now() - 7 * 3600);
    auto due = manager();
    due->startDetectNewVersionTimer();
    EXPECT_EQ(due->timerForDetect()->interval(), 0);
}

// A reply with the same version, empty results, non-JSON or an older version finishes without an
// offer but still stores the check time.
TEST_F(VersionLookupTest, RepliesWithoutANewerVersionShowNothingButRecordTheTime) {
    auto mgr = manager();
    QSignalSpy finished(mgr.get(), &VersionLookup::autoCheckFinished);
    QSignalSpy offers(mgr.get(), &VersionLookup::newerVersionFound);
    for (const char* body : {R"({"results":[{"version":"1.2"}]})", R"({"results":[]})", "<html>",
                             R"({"results":[{"version":"1.1.9"}]})"}) {
        // Removing the time before each start makes every round fire at once instead of waiting
        // six hours.
        UserDefaults::remove(VersionLookup::kLastDetectTimeKey);
        host_.setBody(body);
        mgr->startDetectNewVersionTimer();
        ASSERT_TRUE(finished.wait(10000)) << body;
        EXPECT_EQ(offers.count(), 0) << body;
        EXPECT_GT(UserDefaults::value(VersionLookup::kLastDetectTimeKey, 0.0).toDouble(), 0) << body;
    }
}

// An explicit check reports only to its delegate. A newer version comes as success, an unreadable
// reply as failure without an error, and a refused connection as failure with one.
TEST_F(VersionLookupTest, ExplicitCheckAnswersItsDelegate) {
    auto mgr = manager();
    QSignalSpy offers(mgr.get(), &VersionLookup::newerVersionFound);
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

    // Port 1 on loopback is expected to refuse the connection; the longer wait leaves room for a
    // slow failure.
    mgr->lookupBaseUrl = QStringLiteral("http://127.0.0.1:1");
    mgr->checkNewAppVersion();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !mgr->isChecking(); }, 40s));
    ASSERT_EQ(answers.failed.size(), 2);
    EXPECT_TRUE(answers.failed[1].has_value()) << "a connection failure carries its error";
    EXPECT_EQ(offers.count(), 0) << "the explicit check never offers anything itself";
}

// Up to three dot-separated parts are read as numbers. Missing parts are 0, a fourth part is
// ignored, and trailing letters are dropped ("0beta" gives 0, "7rc" gives 7). A part that starts
// with a letter, or an empty part, counts as 0.
TEST(VersionCheck, ParsingTable) {
    const struct {
        QString text;
        VersionInfo expected;
    } cases[] = {
        {QString(), {0, 0, 0}},
        {QStringLiteral(""), {0, 0, 0}},
        {QStringLiteral("1"), {1, 0, 0}},
        {QStringLiteral("1.2"), {1, 2, 0}},
        {QStringLiteral("1.2.1"), {1, 2, 1}},
        {QStringLiteral("1.10.3.9"), {1, 10, 3}},
        {QStringLiteral("2.0beta.7rc"), {2, 0, 7}},
        {QStringLiteral("v2.1.1"), {0, 1, 1}},
        {QStringLiteral("3..4"), {3, 0, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VersionLookup::getVersionInfo(c.text), c.expected) << c.text.toStdString();
}

// Only the sign of the difference is checked. "1.10" beats "1.9" because parts compare as numbers,
// and "2.0" equals "2.0.0" because the missing part is 0. An empty candidate is never newer than
// the running version.
TEST(VersionCheck, ComparisonAndNewerThanRunning) {
    const struct {
        const char* first;
        const char* second;
        int sign;
    } cases[] = {
        {"1.2.1", "1.2", 1}, {"1.2", "1.2", 0},    {"1.10", "1.9", 1},
        {"2.0", "2.0.0", 0}, {"1.9.9", "2.0", -1}, {"0.0.1", "", 1},
    };
    for (const auto& c : cases) {
        const int d = VersionLookup::compareVersion(VersionLookup::getVersionInfo(c.first),
                                                    VersionLookup::getVersionInfo(c.second));
        EXPECT_EQ((d > 0) - (d < 0), c.sign) << c.first << " vs " << c.second;
    }
    VersionLookup mgr;
    mgr.runningVersion = QStringLiteral("1.2");
    EXPECT_TRUE(mgr.isNewVersion(QStringLiteral("1.2.1")));
    EXPECT_FALSE(mgr.isNewVersion(QStringLiteral("1.2")));
    EXPECT_FALSE(mgr.isNewVersion(QString()));
    mgr.runningVersion = QStringLiteral("1.9");
    EXPECT_TRUE(mgr.isNewVersion(QStringLiteral("1.10")));
}

// The first firing waits six hours minus the time since the last check, and never less than zero.
// A check 5 h ago leaves 1 h, 7 h ago gives 0, a stored 0 is long overdue, and a check just now
// waits the full 6 h.
TEST(VersionCheck, FirstFiringAndReplies) {
    const double now = 1.7e9, hour = 3600;
    EXPECT_DOUBLE_EQ(VersionLookup::firstDetectDelay(now - 5 * hour, now), 1 * hour);
    EXPECT_DOUBLE_EQ(VersionLookup::firstDetectDelay(now - 7 * hour, now), 0);
    EXPECT_DOUBLE_EQ(VersionLookup::firstDetectDelay(0, now), 0);
    EXPECT_DOUBLE_EQ(VersionLookup::firstDetectDelay(now, now), 6 * hour);

    // Only a string "version" in the first result counts. A number, a missing field, no results or
    // non-JSON give no version.
    const struct {
        const char* body;
        std::optional<QString> version;
    } replies[] = {
        {R"({"resultCount":1,"results":[{"version":"1.4.2"}]})", QStringLiteral("1.4.2")},
        {R"({"results":[{"version":"2.0"},{"version":"9.9"}]})", QStringLiteral("2.0")},
        {R"({"results":[]})", std::nullopt},
        {R"({"results":[{"trackName":"x"}]})", std::nullopt},
        {R"({"results":[{"version":3}]})", std::nullopt},
        {R"({"errno":1})", std::nullopt},
        {"<html>not json</html>", std::nullopt},
    };
    for (const auto& r : replies)
        EXPECT_EQ(VersionLookup::versionFromReply(QByteArray(r.body)), r.version) << r.body;

    // The same store identifier becomes the id of both the store page and the lookup URL. This
    // test has no fixture, so it clears the override itself.
    AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QStringLiteral("6401"));
    VersionLookup mgr;
    const QUrl page = mgr.storePageUrl();
    EXPECT_EQ(page.scheme(), QStringLiteral("itms"));
    EXPECT_EQ(page.path(), QStringLiteral("/WebObjects/MZStore.woa/wa/viewSoftware"));
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("id")), QStringLiteral("6401"));
    EXPECT_EQ(QUrlQuery(page).queryItemValue(QStringLiteral("mt")), QStringLiteral("8"));
    EXPECT_EQ(mgr.lookupUrl().path(), QStringLiteral("/lookup"));
    EXPECT_EQ(QUrlQuery(mgr.lookupUrl()).queryItemValue(QStringLiteral("id")), QStringLiteral("6401"));
    AppConfig::setOverride(AppConfig::Key::StoreIdentifier, QString());
}

}  // namespace
