/*
 * Puts six operations, five shared and one owned `SendMsgOperation`, through a fake service whose
 * handler blocks on a Gate, so the test decides when each reply lands relative to the delegate's
 * death. A table of cases pairs each method with a canned reply, a function that sets an
 * `AnyDelegate` and starts the operation, and a function that reads the delegate back. `run()`
 * does the steps in order. It starts a case and waits for the request to reach the service. It may
 * delete the delegate, then opens the gate and waits for the operation to finish. It returns the
 * number of delegate calls. A death test checks that setting a delegate which is not a QObject
 * stops the program.
 */
#include "support/ServiceTestFixture.h"
#include "TestSupport.h"

#include "model/CoredataMgr.h"
#include "model/DeletedMsgLog.h"
#include "model/Enclosure.h"
#include "model/User.h"
#include "model/VxMessage.h"
#include "service/DeleteMsgOperation.h"
#include "service/GetNewMsgOperation.h"
#include "service/RegistDeviceOperation.h"
#include "service/SendMsgOperation.h"
#include "service/UpdatePermitOperation.h"
#include "service/UpdateToKeyOperation.h"

#include <QPointer>

#include <condition_variable>
#include <mutex>

// A screen that made itself the delegate of a shared operation and went away without detaching:
// the reply that arrives afterwards must reach nobody. Each case runs twice, once with the
// delegate alive (it is called: the reply does arrive) and once with it destroyed while the request
// is held at the service (nobody is called, and under ASan no freed memory is touched).
namespace {

// Counts calls outside the delegate, so a call after the delegate's death is seen even without ASan.
struct Calls {
    // Lives on the test's stack, not inside the delegate, so it can still be read after the
    // delegate is deleted.
    int count = 0;
};

// Being a QObject is what lets an operation notice its delegate's destruction; the death test at
// the end shows a non-QObject is rejected. Every callback of every interface adds one to the
// shared count.
struct AnyDelegate : QObject,
                     RegistDeviceOperationDelegate,
                     GetNewMsgOperationDelegate,
                     UpdateToKeyOperationDelegate,
                     UpdatePermitOperationDelegate,
                     DeleteMsgOperationDelegate,
                     SendMsgOperationDelegate {
    explicit AnyDelegate(Calls& calls) : calls(calls) {}
    Calls& calls;
    void registDeviceSucceed() override { ++calls.count; }
    void registDeviceFailed(const OptionalError&) override { ++calls.count; }
    void freshFinished(int) override { ++calls.count; }
    void freshFailed(const OptionalError&) override { ++calls.count; }
    void updateToKeySucceed() override { ++calls.count; }
    void updateToKeyFailed(const OptionalError&) override { ++calls.count; }
    void updatePermitSucceed() override { ++calls.count; }
    void updatePermitFailed(const OptionalError&) override { ++calls.count; }
    void deleteSucceed() override { ++calls.count; }
    void deleteFailed(const OptionalError&) override { ++calls.count; }
    void sendMsgSucceed() override { ++calls.count; }
    void sendMsgFailed(const OptionalError&) override { ++calls.count; }
};

// Holds the service's answer until opened.
class Gate {
public:
    // The flag is set under the lock before notifying, so a `wait` that begins after `open`
    // returns at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Called inside the fake service's handler, so the reply for the held request is not produced
    // until `open`.
    void wait() {
        std::unique_lock lock(mutex_);
        // Bounded only so that a failing test cannot hang the run.
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// One operation under test: the method its request carries and the reply the gate releases.
struct Case {
    const char* name;
    QString method;
    QByteArray reply;
    // Prepares the operation, sets the delegate and starts it; answers the running operation.
    std::function<ServiceOperation*(AnyDelegate*)> start;
    // Reads the operation's delegate back.
    std::function<void*(ServiceOperation*)> delegateOf;
};

// `SendMsgOperation` is not shared, so it is kept here to outlive the start function that creates
// it. TearDown releases it.
std::unique_ptr<SendMsgOperation> sendOperation;

// Each call builds fresh cases, so every test starts from new lambdas over the same shared
// operations.
std::vector<Case> cases() {
    return {
        {"regDevice", QStringLiteral("Main.regDevice"), FakeService::reply(0, R"({"toid":"20001"})"),
         [](AnyDelegate* d) {
             auto* op = RegistDeviceOperation::sharedOperation();
             op->setDelegate(d);
             EXPECT_TRUE(op->asynStartOperation());
             return op;
         },
         [](ServiceOperation*) -> void* { return RegistDeviceOperation::sharedOperation()->delegate(); }},
        {"getNewMsg", QStringLiteral("Main.getNewMsg"), FakeService::reply(0, "[]"),
         [](AnyDelegate* d) {
             auto* op = GetNewMsgOperation::shareOperation();
             op->setDelegate(d);
             EXPECT_TRUE(op->asynStartOperation());
             return op;
         },
         [](ServiceOperation*) -> void* { return GetNewMsgOperation::shareOperation()->delegate(); }},
        {"updateTokey", QStringLiteral("Main.updateTokey"), FakeService::reply(0),
         [](AnyDelegate* d) {
             auto* op = UpdateToKeyOperation::shareOperation();
             op->setTokey(QStringLiteral("abcd"));
             op->setDelegate(d);
             EXPECT_TRUE(op->asynStartOperation());
             return op;
         },
         [](ServiceOperation*) -> void* { return UpdateToKeyOperation::shareOperation()->delegate(); }},
        {"updatePermit", QStringLiteral("Main.updatePermit"), FakeService::reply(0),
         [](AnyDelegate* d) {
             auto* op = UpdatePermitOperation::shareOperation();
             op->setPermitCode(QStringLiteral("secret1"));
             op->setDelegate(d);
             EXPECT_TRUE(op->asynStartOperation());
             return op;
         },
         [](ServiceOperation*) -> void* { return UpdatePermitOperation::shareOperation()->delegate(); }},
        {"delMultiMsg", QStringLiteral("Main.delMultiMsg"), FakeService::reply(0),
         [](AnyDelegate* d) {
             auto* op = DeleteMsgOperation::shareOperation();
             // The delete batch is built from a deleted-message log entry for message 41.
             DeleteMsgOperation::Batch batch{DeletedMsgLog::insertDeletedMsgLog(41)};
             op->setDeleteMsgIDBatch(batch);
             op->setDelegate(d);
             EXPECT_TRUE(op->asynStartOperation());
             return op;
         },
         [](ServiceOperation*) -> void* { return DeleteMsgOperation::shareOperation()->delegate(); }},
        {"sendMsg", QStringLiteral("Main.sendMsg"), FakeService::reply(0, R"({"msgid":"77","createtime":"1700000000"})"),
         [](AnyDelegate* d) {
             // A new stored message with an empty enclosure is enough for the send request to be
             // built.
             VxMessage* m = CoredataMgr::shareCoreDataMgr()->insertNewMessage();
             m->setEnclosure(CoredataMgr::shareCoreDataMgr()->insertNewEnclosure());
             sendOperation = std::make_unique<SendMsgOperation>();
             sendOperation->setMsg(m);
             sendOperation->setSendMsgDelegate(d);
             EXPECT_TRUE(sendOperation->asynStartOperation());
             return sendOperation.get();
         },
         [](ServiceOperation* op) -> void* { return static_cast<SendMsgOperation*>(op)->sendMsgDelegate(); }},
    };
}

// SetUp saves a registered `toid` and makes the time fresh. Each operation then sends only its own
// method at once, and `count(c.method) == 1` is reached without a time request first.
class DelegateLifetime : public ServiceTestFixture {
protected:
    void SetUp() override {
        ServiceTestFixture::SetUp();
        user()->setToid(QStringLiteral("10001"));
        user()->saveUpdate();
        makeTimeFresh();
    }
    // The owned send operation is released before the base fixture tears down.
    void TearDown() override {
        sendOperation.reset();
        ServiceTestFixture::TearDown();
    }

    // Runs one case; `destroyFirst` destroys the delegate while its request is held at the service.
    int run(const Case& c, bool destroyFirst) {
        // The handler holds `gate` and `c` by reference. This is sound because `run` returns only
        // after the operation has finished with the reply the handler produced.
        Gate gate;
        service->on(c.method, [&gate, &c](const FakeService::Request&) {
            gate.wait();
            return c.reply;
        });
        Calls calls;
        auto* delegate = new AnyDelegate(calls);
        ServiceOperation* op = c.start(delegate);
        // Waiting for the recorded request makes the delegate die while the request is held at the
        // service, not before it is sent.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return service->count(c.method) == 1; })) << c.name;
        if (destroyFirst) {
            delete delegate;
            delegate = nullptr;
            EXPECT_EQ(c.delegateOf(op), nullptr) << c.name << ": a destroyed delegate reads as none";
        }
        gate.open();
        // The reply arrived and the operation finished with it.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return op->getOperation() == nullptr; })) << c.name;
        // When the delegate was already destroyed, this deletes a null pointer, which does
        // nothing.
        delete delegate;
        return calls.count;
    }
};

// A living delegate gets exactly one call per case. Requests are cleared so the next case's count
// starts from zero.
TEST_F(DelegateLifetime, ALiveDelegateHearsTheReply) {
    for (const Case& c : cases()) {
        EXPECT_EQ(run(c, false), 1) << c.name;
        service->clearRequests();
    }
}

// Zero calls, not a crash, is expected for every case once the delegate has been deleted.
TEST_F(DelegateLifetime, ADelegateDestroyedWhileItsOperationRunsIsNeverCalled) {
    for (const Case& c : cases()) {
        EXPECT_EQ(run(c, true), 0) << c.name;
        service->clearRequests();
    }
}

// Implements the delegate interface without deriving from QObject.
struct NotAnObject : GetNewMsgOperationDelegate {
    void freshFinished(int) override {}
    void freshFailed(const OptionalError&) override {}
};

TEST(DelegateLifetimeDeathTest, ADelegateThatIsNotAQObjectStopsTheProgramAtSetDelegate) {
    // The threadsafe style re-runs the test binary for the death statement, which suits a process
    // that already has threads running. The expected output is a regular expression, so the
    // brackets are escaped.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            NotAnObject plain;
            GetNewMsgOperation::shareOperation()->setDelegate(&plain);
        },
        "isKindOfClass:\\[QObject class\\]");
}

}  // namespace
