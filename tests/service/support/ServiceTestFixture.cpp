/*
 * Sets up and tears down the shared service singletons around each test. SetUp pins the hardware
 * address, starts a fresh fake service and points the profile at a new temporary folder. It then
 * resets the store, reloads the config with the service host overridden, and wires the recording
 * delegate into four operations. TearDown undoes this once the deletion retrier is idle, and
 * checks every request the fake service saw before destroying it.
 */
#include "support/ServiceTestFixture.h"

#include "TestSupport.h"

#include "model/CoredataMgr.h"
#include "model/DeletedMsgLog.h"
#include "model/User.h"
#include "platform/AppConfig.h"
#include "platform/AppPaths.h"
#include "service/DeleteMsgOperation.h"
#include "service/DeleteMsgWatchDog.h"
#include "service/GetNewMsgOperation.h"
#include "service/RegistDeviceOperation.h"
#include "service/TTLManager.h"
#include "service/UpdateDeviceTokenOperation.h"
#include "service/UpdatePermitOperation.h"
#include "service/UpdateToKeyOperation.h"
#include "service/UpdateUserInfoOperation.h"

#include <QRegularExpression>

// MD5("0A:0A:1B:2C:3D:4E:5FB:"), upper-cased.
const QString ServiceTestFixture::kDevID = QStringLiteral("19EDCC6A33053413F1423ACC370E63B0");

namespace {
// Lists each operation singleton that TearDown stops, including the three that get no delegate
// here.
std::vector<ServiceOperation*> allOperations() {
    return {RegistDeviceOperation::sharedOperation(),    GetNewMsgOperation::shareOperation(),
            DeleteMsgOperation::shareOperation(),        UpdateToKeyOperation::shareOperation(),
            UpdatePermitOperation::shareOperation(),     UpdateDeviceTokenOperation::shareOperation(),
            UpdateUserInfoOperation::sharedOperation()};
}
}  // namespace

void ServiceTestFixture::SetUp() {
    // The device identifier is fixed for the process on first use, so every test pins the address.
    qputenv("ORVIX_PARCELO_HWADDR", "0A:1B:2C:3D:4E:5F");
    service = std::make_unique<FakeService>();
    AppPaths::setProfileRoot(TestSupport::makeTempDir(QStringLiteral("parcelo-service")));
    CoredataMgr::resetShared();
    AppConfig::reload();
    // The override is applied after the reload and points every operation at this test's fake
    // service.
    AppConfig::setOverride(AppConfig::Key::ServiceHost, service->host());
    RegistDeviceOperation::sharedOperation()->setDelegate(&delegate);
    GetNewMsgOperation::shareOperation()->setDelegate(&delegate);
    UpdateToKeyOperation::shareOperation()->setDelegate(&delegate);
    UpdatePermitOperation::shareOperation()->setDelegate(&delegate);
}

// Order matters here. Operations are stopped only after the retrier is idle, and requests are
// checked before service.reset() destroys the fake service that holds them.
void ServiceTestFixture::TearDown() {
    // A test must leave the retrier idle; a stop of its operation would leave the door closed.
    EXPECT_TRUE(waitForWatchDogIdle());
    for (ServiceOperation* operation : allOperations()) operation->stopOperation();
    RegistDeviceOperation::sharedOperation()->setDelegate(nullptr);
    GetNewMsgOperation::shareOperation()->setDelegate(nullptr);
    UpdateToKeyOperation::shareOperation()->setDelegate(nullptr);
    UpdatePermitOperation::shareOperation()->setDelegate(nullptr);
    for (const FakeService::Request& request : service->requests()) expectWellFormed(request);
    CoredataMgr::resetShared();
    service.reset();
}

User* ServiceTestFixture::user() { return User::defaultUser(); }

// Stores FakeService::kServerTime as the server's answer, the same value the fake service returns
// for Main.getServerTimestamp, so needFresh() turns false.
void ServiceTestFixture::makeTimeFresh() { TTLManager::shareManager()->setTTL(QString::number(FakeService::kServerTime)); }

// Only marks the estimate stale; the stored answer stays until the next setTTL.
void ServiceTestFixture::makeTimeStale() { TTLManager::shareManager()->setNeedFresh(); }

void ServiceTestFixture::restartStore() { CoredataMgr::resetShared(); }

// Idle means the watchdog reports not busy and the deletion operation holds neither a request nor
// a time fetch. The result is whatever TestSupport::waitUntil returns for that condition.
bool ServiceTestFixture::waitForWatchDogIdle() {
    return TestSupport::waitUntil([] {
        return !DeleteMsgWatchDog::shareWatchDog()->isBusy() && !DeleteMsgOperation::shareOperation()->getOperation() &&
               !DeleteMsgOperation::shareOperation()->fetchTTLOperation();
    });
}

std::vector<int64_t> ServiceTestFixture::pendingDeletionIDs() {
    std::vector<int64_t> ids;
    for (DeletedMsgLog* entry : DeletedMsgLog::getNewNeedDeletedMsgLogs()) ids.push_back(entry->msgID());
    return ids;
}

// Gives one entry per request, in arrival order, each holding the decoded msgidlist member.
std::vector<QString> ServiceTestFixture::deletionBatches() const {
    std::vector<QString> batches;
    for (const auto& request : service->requestsFor(QStringLiteral("Main.delMultiMsg")))
        batches.push_back(request.value(QStringLiteral("msgidlist")));
    return batches;
}

// Reports failures without stopping the test: parse problems first, then rtick, then the members
// each method must carry.
void ServiceTestFixture::expectWellFormed(const FakeService::Request& request) {
    SCOPED_TRACE(request.rawQuery.toStdString());
    EXPECT_TRUE(request.problems.isEmpty()) << request.problems.join(QStringLiteral("; ")).toStdString();
    static const QRegularExpression signedDecimal(QStringLiteral("^-?[0-9]{1,10}$"));
    const QString rtick = request.value(QStringLiteral("rtick"));
    // The pattern allows up to ten digits, so the range checks still matter: "4294967295" matches
    // the pattern but is above INT32_MAX.
    EXPECT_TRUE(signedDecimal.match(rtick).hasMatch()) << rtick.toStdString();
    const qint64 rtickValue = rtick.toLongLong();
    EXPECT_GE(rtickValue, INT32_MIN);
    EXPECT_LE(rtickValue, INT32_MAX);
    // The timestamp call must carry exactly _token, method and rtick in that wire order, and none
    // of the device members checked below.
    if (request.method() == QLatin1String("Main.getServerTimestamp")) {
        EXPECT_EQ(request.names, (QStringList{"_token", "method", "rtick"}));
        EXPECT_EQ(request.value(QStringLiteral("_token")), QStringLiteral("appios"));
        return;
    }
    EXPECT_EQ(request.value(QStringLiteral("devid")), kDevID);
    EXPECT_EQ(request.value(QStringLiteral("version")), QStringLiteral("1.0.0"));
    EXPECT_EQ(request.value(QStringLiteral("_token")), QStringLiteral("appios"));
    EXPECT_EQ(request.value(QStringLiteral("devtype")), QStringLiteral("0"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    EXPECT_TRUE(digits.match(request.value(QStringLiteral("_t"))).hasMatch());
}
