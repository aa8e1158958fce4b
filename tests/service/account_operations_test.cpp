/*
 * Drives the phone-side account operations (registration, express number, send password, account
 * refresh, push token) against a scripted fake service. For each test, the fake service gets a
 * canned reply for one method, a shared operation is started, and the test waits until the
 * delegate has been told and the operation, including any time-sync leg, has finished. The test
 * then checks three things: the members the request carried, the events the delegate heard, and
 * what the account holds. `restartStore()` separates what was saved from what lives only in
 * memory. `makeTimeFresh` or `makeTimeStale` decides whether a `Main.getServerTimestamp` request
 * goes out before the operation's own.
 */
#include "support/ServiceTestFixture.h"
#include "TestSupport.h"

#include "lib/des/DES_Base64.h"
#include "model/User.h"
#include "protocol/ErrorCode.h"
#include "service/RegistDeviceOperation.h"
#include "service/TTLManager.h"
#include "service/UpdateDeviceTokenOperation.h"
#include "service/UpdatePermitOperation.h"
#include "service/UpdateToKeyOperation.h"
#include "service/UpdateUserInfoOperation.h"

#include <QTimer>

using namespace std::chrono_literals;

namespace {
// Method names as the fake service records them, used both to script replies and to pick out the
// recorded requests of one kind.
const QString kRegister = QStringLiteral("Main.regDevice");
const QString kToKey = QStringLiteral("Main.updateTokey");
const QString kPermit = QStringLiteral("Main.updatePermit");
const QString kToken = QStringLiteral("Main.updatePushtoken");
const QString kDevice = QStringLiteral("Main.getDevice");
const QString kTime = QStringLiteral("Main.getServerTimestamp");
}  // namespace

// SetUp makes the server time fresh, so a test sees only the operation's own request unless it
// calls `makeTimeStale` itself.
class AccountOperationsTest : public ServiceTestFixture {
protected:
    void SetUp() override {
        ServiceTestFixture::SetUp();
        makeTimeFresh();
    }
    // Clears earlier events first, so `events[0]` always belongs to this run. With `withCallback`
    // it waits for the delegate to be told. It then waits until the operation has stopped and
    // holds no pending time operation, so the next start is not refused as busy. Pass false for
    // operations that tell no delegate. A failed ASSERT here ends only this helper.
    template <class Operation>
    void runAndWait(Operation* operation, bool withCallback = true) {
        delegate.events.clear();
        ASSERT_TRUE(operation->asynStartOperation());
        if (withCallback) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return delegate.done(); }));
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !operation->isRunning() && !operation->fetchTTLOperation(); }));
    }
};

// --- registration ---

struct RegisterCase {
    // Used as the test name suffix through the naming lambda of the instantiation, so it must be a
    // valid identifier.
    const char* name;
    QByteArray reply;
    bool succeeds;
    // Expected `toid` after the reply; `nullptr` means a null QString, not merely an empty one.
    const char* toidAfter;   // nullptr: absent
    const char* tokeyAfter;  // nullptr: absent
    // Whether `TTLManager` asks for a fresh server time after the reply.
    bool timeStaleAfter;
};

class RegistrationTest : public AccountOperationsTest, public ::testing::WithParamInterface<RegisterCase> {};

// The account starts as old-toid/old-key, so a failing reply can be seen to leave both untouched.
TEST_P(RegistrationTest, ReplyDecidesWhatTheAccountHolds) {
    const RegisterCase& c = GetParam();
    user()->setToid(QStringLiteral("old-toid"));
    user()->setTokey(QStringLiteral("old-key"));
    service->answer(kRegister, c.reply);
    runAndWait(RegistDeviceOperation::sharedOperation());
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(delegate.events[0].name, c.succeeds ? "succeed" : "failed");
    // No case, not even a refusal or an unreadable reply, hands the delegate an error object.
    EXPECT_FALSE(delegate.events[0].error.has_value());
    EXPECT_EQ(user()->toid(), c.toidAfter ? QString::fromUtf8(c.toidAfter) : QString());
    EXPECT_EQ(user()->tokey(), c.tokeyAfter ? QString::fromUtf8(c.tokeyAfter) : QString());
    // Tells a cleared key (null) apart from one holding an empty string.
    EXPECT_EQ(user()->tokey().isNull(), c.tokeyAfter == nullptr);
    EXPECT_EQ(TTLManager::shareManager()->needFresh(), c.timeStaleAfter);
    const auto requests = service->requestsFor(kRegister);
    ASSERT_EQ(requests.size(), 1u);
    // The registration request carries exactly these seven member names and no `toid`.
    EXPECT_EQ(requests[0].names, (QStringList{"_t", "_token", "devid", "devtype", "method", "rtick", "version"}));
}

// A numeric `toid` is taken as its decimal text, and an empty `tokey` clears the key to null. An
// empty `toid`, a missing data object, a nonzero code or non-JSON all count as failure and keep
// the old values. Only code 1001 marks the time stale.
INSTANTIATE_TEST_SUITE_P(
    Replies, RegistrationTest,
    ::testing::Values(
        RegisterCase{"ToidWithoutTokey", FakeService::reply(0, R"({"toid":"20001"})"), true, "20001", nullptr, false},
        RegisterCase{"EmptyTokeyClears", FakeService::reply(0, R"({"toid":"20001","tokey":""})"), true, "20001", nullptr, false},
        RegisterCase{"ToidAndTokey", FakeService::reply(0, R"({"toid":"20001","tokey":"mine"})"), true, "20001", "mine", false},
        RegisterCase{"NumericToid", FakeService::reply(0, R"({"toid":20001})"), true, "20001", nullptr, false},
        RegisterCase{"EmptyToid", FakeService::reply(0, R"({"toid":"","tokey":"x"})"), false, "old-toid", "old-key", false},
        RegisterCase{"NoData", FakeService::reply(0), false, "old-toid", "old-key", false},
        RegisterCase{"Refused", FakeService::reply(3, R"({"toid":"20001"})"), false, "old-toid", "old-key", false},
        RegisterCase{"TimeOutOfSync", FakeService::reply(1001), false, "old-toid", "old-key", true},
        RegisterCase{"Unreadable", QByteArray("not json"), false, "old-toid", "old-key", false}),
    [](const auto& info) { return info.param.name; });

// Registration changes the account in memory only: after a store restart the saved `toid` is still
// null.
TEST_F(AccountOperationsTest, RegistrationIsNotSavedByItself) {
    service->answer(kRegister, FakeService::reply(0, R"({"toid":"20001"})"));
    runAndWait(RegistDeviceOperation::sharedOperation());
    EXPECT_EQ(user()->toid(), QStringLiteral("20001"));
    restartStore();
    EXPECT_TRUE(user()->toid().isNull());
}

// --- express number ---

TEST_F(AccountOperationsTest, ExpressNumberChangeSendsTheNumberAndSavesItOnSuccess) {
    // A successful change sends the account's `toid` and the new key, and saves the key. After the
    // restart, `shareID` reads the same value as `tokey`.
    user()->setToid(QStringLiteral("10001"));
    UpdateToKeyOperation::shareOperation()->setTokey(QStringLiteral("abcd"));
    service->answer(kToKey, FakeService::reply(0));
    runAndWait(UpdateToKeyOperation::shareOperation());
    EXPECT_EQ(delegate.events[0].name, "succeed");
    const auto request = service->requestsFor(kToKey).at(0);
    EXPECT_EQ(request.value("toid"), QStringLiteral("10001"));
    EXPECT_EQ(request.value("tokey"), QStringLiteral("abcd"));
    restartStore();
    EXPECT_EQ(user()->tokey(), QStringLiteral("abcd"));
    EXPECT_EQ(user()->shareID(), QStringLiteral("abcd"));
}

// A refusal code and the user-facing text `ErrorCode::errorMsg` must produce for it.
struct RefusalCase {
    int code;
    const char* text;
};

class ExpressNumberRefusalTest : public AccountOperationsTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal reaches the delegate as an Error in `kServerErrorDomain` carrying the service's code
// and an empty message. The text shown comes from `ErrorCode::errorMsg` alone. The key keeps its
// previous value, and only 1001 also marks the time stale.
TEST_P(ExpressNumberRefusalTest, RefusalArrivesAsServerErrorAndLeavesTheNumber) {
    user()->setToid(QStringLiteral("10001"));
    user()->setTokey(QStringLiteral("before"));
    UpdateToKeyOperation::shareOperation()->setTokey(QStringLiteral("after"));
    service->answer(kToKey, FakeService::reply(GetParam().code));
    runAndWait(UpdateToKeyOperation::shareOperation());
    ASSERT_EQ(delegate.events[0].name, "failed");
    ASSERT_TRUE(delegate.events[0].error.has_value());
    EXPECT_EQ(*delegate.events[0].error, (Error{kServerErrorDomain, GetParam().code, QString()}));
    EXPECT_EQ(ErrorCode::errorMsg(delegate.events[0].error), QString::fromUtf8(GetParam().text));
    EXPECT_EQ(user()->tokey(), QStringLiteral("before"));
    EXPECT_EQ(TTLManager::shareManager()->needFresh(), GetParam().code == 1001);
}

INSTANTIATE_TEST_SUITE_P(Codes, ExpressNumberRefusalTest,
                         ::testing::Values(RefusalCase{109, "个性快递号每天只能修改一次!"},
                                           RefusalCase{105, "哎呀，这个快递号被人占了!"},
                                           RefusalCase{1001, "网络异常，请重试!"}));

// A non-JSON reply becomes error code -1000 with the generic text, not a server-domain refusal.
TEST_F(AccountOperationsTest, UnreadableReplyToAChangeIsCode1000) {
    user()->setToid(QStringLiteral("10001"));
    UpdateToKeyOperation::shareOperation()->setTokey(QStringLiteral("abcd"));
    service->answer(kToKey, QByteArray("<html>"));
    runAndWait(UpdateToKeyOperation::shareOperation());
    ASSERT_TRUE(delegate.events[0].error.has_value());
    EXPECT_EQ(delegate.events[0].error->code, -1000);
    EXPECT_EQ(ErrorCode::errorMsg(delegate.events[0].error), QStringLiteral("网络异常"));
}

// --- send password ---

TEST_F(AccountOperationsTest, SettingAPasswordSendsItEncipheredAndKeepsItInPlainText) {
    // With a password, `needpermit` is "1" and `permitcode` goes out enciphered.
    user()->setToid(QStringLiteral("10001"));
    UpdatePermitOperation::shareOperation()->setPermitCode(QStringLiteral("abc123"));
    service->answer(kPermit, FakeService::reply(0));
    runAndWait(UpdatePermitOperation::shareOperation());
    EXPECT_EQ(delegate.events[0].name, "succeed");
    const auto request = service->requestsFor(kPermit).at(0);
    EXPECT_EQ(request.value("needpermit"), QStringLiteral("1"));
    // printf 'abc123' | openssl enc -des-cbc -K 507633216d527838 -iv 507633216d527838 | base64
    EXPECT_EQ(request.value("permitcode"), QStringLiteral("7Yzrrs8jFUk="));
    // The raw query member is URL-encoded, so the trailing '=' of the base64 text travels as %3D.
    EXPECT_EQ(request.rawMembers.at("permitcode"), QStringLiteral("7Yzrrs8jFUk%3D"));
    restartStore();
    // The saved account keeps the password in plain text, in both the current and the last-used
    // fields.
    EXPECT_EQ(user()->permitcode(), QStringLiteral("abc123"));
    EXPECT_EQ(user()->lastpermitcode(), QStringLiteral("abc123"));
}

// Clearing works both with no value (`nullopt`) and with an empty QString. Each sends `needpermit`
// "0" with a `permitcode` member that is present but empty. The saved last-used password stays, so
// it can still be offered after clearing.
TEST_F(AccountOperationsTest, ClearingThePasswordSendsEmptyCodeAndKeepsTheLastOne) {
    user()->setToid(QStringLiteral("10001"));
    user()->setPermitcode(QStringLiteral("abc123"));
    user()->setLastpermitcode(QStringLiteral("abc123"));
    for (const std::optional<QString>& clear : {std::optional<QString>(), std::optional<QString>(QString())}) {
        UpdatePermitOperation::shareOperation()->setPermitCode(clear);
        service->answer(kPermit, FakeService::reply(0));
        runAndWait(UpdatePermitOperation::shareOperation());
        EXPECT_EQ(delegate.events[0].name, "succeed");
    }
    for (const auto& request : service->requestsFor(kPermit)) {
        EXPECT_EQ(request.value("needpermit"), QStringLiteral("0"));
        EXPECT_TRUE(request.has("permitcode"));
        EXPECT_EQ(request.value("permitcode"), QString());
    }
    restartStore();
    EXPECT_TRUE(user()->permitcode().isEmpty());
    EXPECT_EQ(user()->lastpermitcode(), QStringLiteral("abc123"));
}

// A refusal (code 17) leaves the account's password as it was.
TEST_F(AccountOperationsTest, RefusedPasswordLeavesTheAccount) {
    user()->setToid(QStringLiteral("10001"));
    user()->setPermitcode(QStringLiteral("old"));
    UpdatePermitOperation::shareOperation()->setPermitCode(QStringLiteral("x"));
    service->answer(kPermit, FakeService::reply(17));
    runAndWait(UpdatePermitOperation::shareOperation());
    ASSERT_TRUE(delegate.events[0].error.has_value());
    EXPECT_EQ(*delegate.events[0].error, (Error{kServerErrorDomain, 17, QString()}));
    EXPECT_EQ(user()->permitcode(), QStringLiteral("old"));
}

// With the time stale and the time request refused (-1), the operation fails before its own
// request. The delegate gets no error object, and `Main.updatePermit` is never sent.
TEST_F(AccountOperationsTest, FailedTimeLegOfAChangeArrivesWithoutErrorObject) {
    user()->setToid(QStringLiteral("10001"));
    makeTimeStale();
    service->answer(kTime, FakeService::reply(-1));
    UpdatePermitOperation::shareOperation()->setPermitCode(QStringLiteral("x"));
    runAndWait(UpdatePermitOperation::shareOperation());
    EXPECT_EQ(delegate.events[0].name, "failed");
    EXPECT_FALSE(delegate.events[0].error.has_value());
    EXPECT_EQ(service->count(kPermit), 0);
}

// --- account refresh ---

struct DeviceInfoCase {
    const char* name;
    QByteArray reply;
    const char* permitAfter;
    const char* tokeyAfter;
};

class AccountRefreshTest : public AccountOperationsTest, public ::testing::WithParamInterface<DeviceInfoCase> {};

// The account is saved with old values first, so the restart at the end shows the refresh was
// never saved. The refresh tells no delegate (`events` stays empty), which is why `runAndWait` is
// called without waiting for a callback.
TEST_P(AccountRefreshTest, ServiceValuesReplaceTheAccountsWithoutSaving) {
    user()->setToid(QStringLiteral("10001"));
    user()->setPermitcode(QStringLiteral("p-old"));
    user()->setTokey(QStringLiteral("k-old"));
    user()->saveUpdate();
    service->answer(kDevice, GetParam().reply);
    runAndWait(UpdateUserInfoOperation::sharedOperation(), false);
    ASSERT_EQ(service->count(kDevice), 1);
    EXPECT_EQ(service->requestsFor(kDevice)[0].value("toid"), QStringLiteral("10001"));
    EXPECT_EQ(user()->permitcode(), GetParam().permitAfter ? QString::fromUtf8(GetParam().permitAfter) : QString());
    EXPECT_EQ(user()->tokey(), GetParam().tokeyAfter ? QString::fromUtf8(GetParam().tokeyAfter) : QString());
    EXPECT_TRUE(delegate.events.empty());
    restartStore();
    EXPECT_EQ(user()->tokey(), QStringLiteral("k-old"));
}

// Empty strings clear a value to null. A refusal (101) keeps the old values even though its data
// carries new ones.
INSTANTIATE_TEST_SUITE_P(
    Replies, AccountRefreshTest,
    ::testing::Values(DeviceInfoCase{"BothSet", FakeService::reply(0, R"({"permitcode":"pw","tokey":"key"})"), "pw", "key"},
                      DeviceInfoCase{"EmptyTokeyClears", FakeService::reply(0, R"({"permitcode":"pw","tokey":""})"), "pw", nullptr},
                      DeviceInfoCase{"EmptyBothClear", FakeService::reply(0, R"({"permitcode":"","tokey":""})"), nullptr, nullptr},
                      DeviceInfoCase{"RefusedKeeps", FakeService::reply(101, R"({"permitcode":"pw","tokey":"key"})"), "p-old", "k-old"}),
    [](const auto& info) { return info.param.name; });

// --- push token ---

class PushTokenTest : public AccountOperationsTest {
protected:
    UpdateDeviceTokenOperation* op() { return UpdateDeviceTokenOperation::shareOperation(); }
    // Counts the operation's running QTimer children, which stand for the guard timers that retry
    // while no `toid` is known.
    int activeGuardTimers() {
        int active = 0;
        for (QTimer* timer : op()->findChildren<QTimer*>())
            if (timer->isActive()) ++active;
        return active;
    }
    // Every push-token request is accepted unless a test scripts another reply.
    void SetUp() override {
        AccountOperationsTest::SetUp();
        service->answer(kToken, FakeService::reply(0));
    }
};

// With a `toid` known, the start sends at once instead of waiting. The pending token becomes the
// account's token only after success, which is what the wait polls for.
TEST_F(PushTokenTest, RegisteredAccountSendsTheTokenAtOnceAndTakesItOnSuccess) {
    user()->setToid(QStringLiteral("10001"));
    user()->setNewToken(QStringLiteral("tok-1"));
    ASSERT_TRUE(op()->asynStartOperation());
    EXPECT_FALSE(op()->isWaiting());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return user()->token() == QLatin1String("tok-1"); }));
    const auto request = service->requestsFor(kToken).at(0);
    EXPECT_EQ(request.value("token"), QStringLiteral("tok-1"));
    EXPECT_EQ(request.value("toid"), QStringLiteral("10001"));
}

// Both the invalid-token marker and a null token are sent as a present but empty `token` member.
// Each run is awaited before the next start, since a start during a run is refused.
TEST_F(PushTokenTest, InvalidOrMissingTokenIsSentEmpty) {
    user()->setToid(QStringLiteral("10001"));
    for (const QString& pending : {QStringLiteral("_invalid_token_"), QString()}) {
        user()->setNewToken(pending);
        ASSERT_TRUE(op()->asynStartOperation());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !op()->isRunning() && !op()->fetchTTLOperation(); }));
    }
    const auto requests = service->requestsFor(kToken);
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_TRUE(request.has("token"));
        EXPECT_EQ(request.value("token"), QString());
    }
}

// A refusal (16) keeps the last accepted token.
TEST_F(PushTokenTest, RefusedTokenIsNotTaken) {
    user()->setToid(QStringLiteral("10001"));
    user()->setToken(QStringLiteral("accepted"));
    user()->setNewToken(QStringLiteral("tok-2"));
    service->answer(kToken, FakeService::reply(16));
    ASSERT_TRUE(op()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return service->count(kToken) == 1 && !op()->isRunning(); }));
    EXPECT_EQ(user()->token(), QStringLiteral("accepted"));
}

// The time is stale and there is no `toid`, so the start cannot send and sets up a guard timer.
// The 30 s bound leaves room for the guard period to pass.
TEST_F(PushTokenTest, TokenBeforeRegistrationWaitsAndIsSentOnceAfterTheToidArrives) {
    makeTimeStale();
    user()->setNewToken(QStringLiteral("early"));
    // Two starts while unregistered leave one guard timer.
    ASSERT_TRUE(op()->asynStartOperation());
    ASSERT_TRUE(op()->asynStartOperation());
    EXPECT_TRUE(op()->isWaiting());
    EXPECT_EQ(activeGuardTimers(), 1);
    EXPECT_EQ(service->total(), 0);
    user()->setToid(QStringLiteral("10001"));
    // The next guard tick sends it (the time first, as it is stale), without any further start.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return service->count(kToken) == 1; }, 30s));
    EXPECT_FALSE(op()->isWaiting());
    EXPECT_EQ(activeGuardTimers(), 0);
    // Well past another guard period: nothing more is sent.
    TestSupport::waitUntil([&] { return service->count(kToken) > 1; }, 6s);
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    // Exactly two requests in order: the time first, because it was stale, then the token with the
    // value set before registration.
    EXPECT_EQ(requests[0].method(), kTime);
    EXPECT_EQ(requests[1].method(), kToken);
    EXPECT_EQ(requests[1].value("token"), QStringLiteral("early"));
    EXPECT_EQ(user()->token(), QStringLiteral("early"));
}

// A second start while the first request runs returns false and adds no request.
TEST_F(PushTokenTest, StartWhileARequestRunsIsRefused) {
    user()->setToid(QStringLiteral("10001"));
    user()->setNewToken(QStringLiteral("tok"));
    ASSERT_TRUE(op()->asynStartOperation());
    EXPECT_TRUE(op()->isRunning());
    EXPECT_FALSE(op()->asynStartOperation());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !op()->isRunning(); }));
    EXPECT_EQ(service->count(kToken), 1);
}
