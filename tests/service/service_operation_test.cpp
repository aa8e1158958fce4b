/*
 * Tests the lifecycle every ServiceOperation shares, through GetNewMsgOperation and
 * RegistDeviceOperation. When TTLManager holds a fresh server time, a start sends the method at
 * once; otherwise it first requests the time, then sends the method. An instance runs one call at
 * a time. A stop silences the delegate. Failures reach the delegate with a transport error object
 * or with none. TTLManager's time is shared by all operations, and a reply with code 1001 marks it
 * stale for the next call of any of them.
 */
#include "support/ServiceTestFixture.h"
#include "TestSupport.h"

#include "model/User.h"
#include "net/HTTPRequest.h"
#include "platform/AppConfig.h"
#include "protocol/ErrorCode.h"
#include "service/GetNewMsgOperation.h"
#include "service/RegistDeviceOperation.h"
#include "service/ServiceOperation.h"
#include "service/TTLManager.h"
#include "service/UpdateUserInfoOperation.h"

#include <QTcpServer>

using namespace std::chrono_literals;

namespace {
const QString kTime = QStringLiteral("Main.getServerTimestamp");
const QString kFetch = QStringLiteral("Main.getNewMsg");
const QString kRegister = QStringLiteral("Main.regDevice");
const QString kPublishKey = QStringLiteral("Main.updatePubkey");
}  // namespace

class ServiceOperationTest : public ServiceTestFixture {
protected:
    void SetUp() override {
        ServiceTestFixture::SetUp();
        user()->setToid(QStringLiteral("10001"));
        // A fetch answers an empty list and a registration returns the same toid, unless a test
        // replaces the answer.
        service->answer(kFetch, FakeService::reply(0, "[]"));
        service->answer(kRegister, FakeService::reply(0, R"({"toid":"10001"})"));
    }
    GetNewMsgOperation* fetch() { return GetNewMsgOperation::shareOperation(); }
};

TEST_F(ServiceOperationTest, FreshTimeSendsExactlyOneRequestWithTheCurrentEstimate) {
    makeTimeFresh();
    ASSERT_TRUE(fetch()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
    ASSERT_EQ(service->total(), 1);
    const auto request = service->requests()[0];
    EXPECT_EQ(request.method(), kFetch);
    // The estimate is the answer plus 10 plus the seconds since it was stored.
    const qint64 sent = request.value("_t").toLongLong();
    // The 600-second margin leaves room for the time the test takes between storing the time and
    // sending the request.
    EXPECT_GE(sent, FakeService::kServerTime + 10);
    EXPECT_LE(sent, FakeService::kServerTime + 10 + 600);
    // Once the report is in, the instance is free for another start.
    EXPECT_FALSE(fetch()->isRunning());
}

TEST_F(ServiceOperationTest, BusyInstanceRefusesASecondStartAndSendsNothingMore) {
    makeTimeFresh();
    ASSERT_TRUE(fetch()->asynStartOperation());
    EXPECT_TRUE(fetch()->isRunning());
    EXPECT_FALSE(fetch()->asynStartOperation());
    // From inside the delegate call the slot is still occupied.
    bool startedInside = true;
    // The callback runs while the delegate is being told, and the instance still counts as running
    // then, so a start from inside it is refused.
    delegate.insideCallback = [&] { startedInside = fetch()->asynStartOperation(); };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
    EXPECT_FALSE(startedInside);
    // The instance may still be running just after the report, so the test waits for it to finish
    // before counting requests.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !fetch()->isRunning(); }));
    EXPECT_EQ(service->total(), 1);
    EXPECT_EQ(delegate.events.size(), 1u);
}

TEST_F(ServiceOperationTest, StaleTimeFetchesTheTimeFirstThenTheMethod) {
    makeTimeStale();
    ASSERT_TRUE(fetch()->asynStartOperation());
    // During the time leg the method is not running yet.
    EXPECT_TRUE(fetch()->fetchTTLOperation() != nullptr);
    EXPECT_FALSE(fetch()->isRunning());
    EXPECT_FALSE(fetch()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method(), kTime);
    EXPECT_EQ(requests[1].method(), kFetch);
    EXPECT_GE(requests[1].value("_t").toLongLong(), FakeService::kServerTime + 10);
    // A good time reply clears the refresh flag.
    EXPECT_FALSE(TTLManager::shareManager()->needFresh());
    EXPECT_EQ(delegate.events[0].name, "fresh");
}

struct TimeReplyCase {
    const char* name;
    QByteArray reply;
};

// The fixture's SetUp runs for every reply case.
class ServiceOperationTimeFailureTest : public ServiceOperationTest, public ::testing::WithParamInterface<TimeReplyCase> {};

TEST_P(ServiceOperationTimeFailureTest, RefusedTimeEndsTheCallWithoutErrorObjectAndWithoutTheMethod) {
    makeTimeStale();
    service->answer(kTime, GetParam().reply);
    ASSERT_TRUE(fetch()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(delegate.events[0].name, "failed");
    EXPECT_FALSE(delegate.events[0].error.has_value());
    // After a failed time leg the method is never sent, the time stays marked stale and the time
    // operation is released.
    EXPECT_EQ(service->count(kFetch), 0);
    EXPECT_TRUE(TTLManager::shareManager()->needFresh());
    EXPECT_EQ(fetch()->fetchTTLOperation(), nullptr);
    // The next start tries the time again.
    service->answer(kTime, FakeService::reply(0, "1700000000"));
    ASSERT_TRUE(fetch()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.events.size() == 2; }));
    EXPECT_EQ(delegate.events[1].name, "fresh");
    // Both starts asked for the time: the failed one and the retry.
    EXPECT_EQ(service->count(kTime), 2);
}

INSTANTIATE_TEST_SUITE_P(Replies, ServiceOperationTimeFailureTest,
                         ::testing::Values(TimeReplyCase{"NonZeroErrno", FakeService::reply(9999, "1700000000")},
                                           TimeReplyCase{"Errno1001", FakeService::reply(1001, "1700000000")},
                                           TimeReplyCase{"TextForATime", FakeService::reply(0, R"("soon")")},
                                           TimeReplyCase{"NotJson", QByteArray("<html>")}),
                         [](const auto& info) { return info.param.name; });

// A time reply without data counts as server time 0, so _t is 10 plus the seconds elapsed since.
TEST_F(ServiceOperationTest, TimeReplyWithoutDataIsReadAsZero) {
    makeTimeStale();
    service->answer(kTime, FakeService::reply(0));
    ASSERT_TRUE(fetch()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
    ASSERT_EQ(service->count(kFetch), 1);
    EXPECT_LT(service->requestsFor(kFetch)[0].value("_t").toLongLong(), 10 + 600);
    EXPECT_GE(service->requestsFor(kFetch)[0].value("_t").toLongLong(), 10);
}

TEST_F(ServiceOperationTest, Code1001MakesTheNextCallOfAnyOperationFetchTheTimeFirst) {
    makeTimeFresh();
    service->answer(kFetch, FakeService::reply(1001));
    ASSERT_TRUE(fetch()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
    EXPECT_EQ(delegate.events[0].name, "failed");
    EXPECT_FALSE(delegate.events[0].error.has_value());
    EXPECT_TRUE(TTLManager::shareManager()->needFresh());
    // Another operation's next call starts with the time.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !fetch()->isRunning(); }));
    // RegistDeviceOperation is another instance but reads the same TTLManager, so its call opens
    // with the time request.
    ASSERT_TRUE(RegistDeviceOperation::sharedOperation()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.events.size() == 2; }));
    // A registration goes on to publish the device's sealing key, on a fresh time.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return service->count(kPublishKey) == 1; }));
    const auto requests = service->requests();
    // Four requests: the refused fetch, the time, the registration and the key publication.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].method(), kTime);
    EXPECT_EQ(requests[2].method(), kRegister);
    EXPECT_EQ(requests[3].method(), kPublishKey);
}

TEST_F(ServiceOperationTest, OtherCodesLeaveTheTimeAlone) {
    makeTimeFresh();
    service->answer(kFetch, FakeService::reply(9999));
    ASSERT_TRUE(fetch()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
    // A code other than 1001 leaves a fresh time fresh.
    EXPECT_FALSE(TTLManager::shareManager()->needFresh());
}

TEST_F(ServiceOperationTest, StopDuringTheTimeLegIsSilentAndFreesTheInstance) {
    makeTimeStale();
    ASSERT_TRUE(fetch()->asynStartOperation());
    // A stop during the time leg returns true and drops the time operation; the second stop
    // returns false because nothing is left to stop.
    ASSERT_TRUE(fetch()->stopOperation());
    EXPECT_EQ(fetch()->fetchTTLOperation(), nullptr);
    EXPECT_FALSE(fetch()->stopOperation());
    // Give a reply every chance to arrive: nothing may be reported, nothing further sent.
    TestSupport::waitUntil([&] { return service->count(kTime) == 1; }, 1s);
    TestSupport::spin(300ms);
    EXPECT_TRUE(delegate.events.empty());
    EXPECT_EQ(service->count(kFetch), 0);
    // The instance starts again normally.
    ASSERT_TRUE(fetch()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
    EXPECT_EQ(delegate.events.size(), 1u);
}

TEST_F(ServiceOperationTest, StopDuringTheMethodIsSilent) {
    makeTimeFresh();
    ASSERT_TRUE(fetch()->asynStartOperation());
    ASSERT_TRUE(fetch()->stopOperation());
    // A stop while the method request is out frees the instance at once, before any reply.
    EXPECT_FALSE(fetch()->isRunning());
    TestSupport::waitUntil([&] { return service->count(kFetch) == 1; }, 1s);
    TestSupport::spin(300ms);
    EXPECT_TRUE(delegate.events.empty());
}

TEST_F(ServiceOperationTest, TransportFailureReachesTheDelegateWithTheTransportError) {
    // A port that was open a moment ago and is closed now refuses connections.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    // The service host is pointed at the closed port, so the connection is refused.
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("127.0.0.1:%1").arg(closedPort));
    makeTimeFresh();
    ASSERT_TRUE(fetch()->asynStartOperation());
    // The longer limit leaves time for the connection attempt to fail.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }, 60s));
    ASSERT_TRUE(delegate.events[0].error.has_value());
    EXPECT_EQ(delegate.events[0].error->domain, kHTTPRequestErrorDomain);
    EXPECT_EQ(delegate.events[0].error->code, HTTPRequest::ConnectionFailureErrorType);
    // The error carries the HTTP request's domain and connection-failure code, and errorMsg turns
    // that into the longer network message.
    EXPECT_EQ(ErrorCode::errorMsg(delegate.events[0].error), QStringLiteral("网络异常，请检查后重试!"));
    EXPECT_FALSE(fetch()->isRunning());
}

TEST_F(ServiceOperationTest, NoRequestIsReportedOnTheNextTurnWithoutErrorObject) {
    AppConfig::setOverride(AppConfig::Key::ServiceHost, QStringLiteral("not a host"));
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "time leg" : "method leg");
        delegate.events.clear();
        stale ? makeTimeStale() : makeTimeFresh();
        // A host that cannot be used makes the start return false, whether the time leg or the
        // method comes first.
        EXPECT_FALSE(fetch()->asynStartOperation());
        EXPECT_TRUE(delegate.events.empty());  // never from inside the start call
        ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
        EXPECT_EQ(delegate.events[0].name, "failed");
        EXPECT_FALSE(delegate.events[0].error.has_value());
        // With no error object, errorMsg gives the shorter network message.
        EXPECT_EQ(ErrorCode::errorMsg(delegate.events[0].error), QStringLiteral("网络异常"));
    }
    // No request reached the service in either leg.
    EXPECT_EQ(service->total(), 0);
}

TEST_F(ServiceOperationTest, DelegateMayStopAndRestartFromInsideItsCallback) {
    makeTimeFresh();
    int calls = 0;
    // On the first report the delegate stops the instance and starts it again; that start succeeds
    // and its run reports as well.
    delegate.insideCallback = [&] {
        if (++calls == 1) {
            fetch()->stopOperation();
            EXPECT_TRUE(fetch()->asynStartOperation());
        }
    };
    ASSERT_TRUE(fetch()->asynStartOperation());
    // The restarted call is not cut off by the end of the first one: it reports too.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.events.size() == 2; }));
    EXPECT_EQ(service->count(kFetch), 2);
}

TEST_F(ServiceOperationTest, CommonMembersAreFixedForTheProcessAndTimeGrows) {
    makeTimeFresh();
    const ParameterSet first = ServiceOperation::commonParams();
    EXPECT_EQ(first.at("devid"), kDevID);
    EXPECT_EQ(first.at("version"), QStringLiteral("1.0.0"));
    EXPECT_EQ(first.at("_token"), QStringLiteral("appios"));
    EXPECT_EQ(first.at("devtype"), QStringLiteral("0"));
    // With a fresh time there are exactly five common members: the four above and _t.
    EXPECT_EQ(first.size(), 5u);
    // A different hardware address later in the process changes nothing.
    qputenv("ORVIX_PARCELO_HWADDR", "00:11:22:33:44:55");
    TTLManager::shareManager()->setTTL(QStringLiteral("1800000000"));
    const ParameterSet second = ServiceOperation::commonParams();
    qputenv("ORVIX_PARCELO_HWADDR", "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(second.at("devid"), kDevID);
    // After setTTL, _t is the stored time plus 10: 1800000000 gives 1800000010.
    EXPECT_EQ(second.at("_t").toLongLong(), 1800000010);
}

TEST_F(ServiceOperationTest, AbsentMembersAreNotSentAndEveryRequestHasItsOwnRtick) {
    // An empty toid means the toid member is not sent.
    user()->setToid(QString());
    makeTimeFresh();
    for (size_t call = 1; call <= 2; ++call) {
        ASSERT_TRUE(fetch()->asynStartOperation());
        // Each run's report and the end of the run are both awaited before the next start, since a
        // start while running is refused.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.events.size() == call && !fetch()->isRunning(); }));
    }
    const auto requests = service->requestsFor(kFetch);
    ASSERT_EQ(requests.size(), 2u);
    // No toid and no lastmsgid on an unregistered, empty account: the members are left out.
    EXPECT_EQ(requests[0].names, (QStringList{"_t", "_token", "devid", "devtype", "method", "rtick", "version"}));
    // Each request gets its own rtick value.
    EXPECT_NE(requests[0].value("rtick"), requests[1].value("rtick"));
}
