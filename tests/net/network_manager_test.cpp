/*
 * Exercises the shared NetworkManager singleton: that it is one instance, its queue widths, its
 * dedicated network thread, and how completions of submitted operations come back. Each operation
 * is submitted with a target object and an action. The tests check that the action runs on the
 * target's thread through its event loop, only after the operation finished, and never when the
 * operation was cancelled or the target was destroyed. Receiver records each delivery and its
 * thread under a mutex, and drainMainThread flushes queued main-thread calls so a test can assert
 * that nothing more arrives. Network-in-use observation, the cached user agent, and assertion
 * failures on bad arguments or wrong threads are covered too.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "TestOperations.h"
#include "TestSupport.h"
#include "net/NetworkManager.h"
#include "platform/MainThread.h"
#include "platform/Operation.h"
#include "platform/OperationQueue.h"

using namespace std::chrono_literals;

namespace {

using TestSupport::FunctionOperation;
using TestSupport::Gate;

// A submitter: records every completion it is told about and the thread it was told on.
class Receiver : public QObject {
public:
    // May run on whatever thread the receiver lives on while the test thread polls count(), hence
    // the lock; both vectors grow together so operations[i] and threads[i] describe one delivery.
    void operationFinished(std::shared_ptr<Operation> operation) {
        std::lock_guard<std::mutex> lock(mutex);
        operations.push_back(std::move(operation));
        threads.push_back(QThread::currentThread());
    }
    // Locked read, so waitUntil can poll it from the test thread while deliveries still land.
    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(operations.size());
    }

    // Guards both vectors; tests lock it themselves before reading operations or threads directly.
    std::mutex mutex;
    std::vector<std::shared_ptr<Operation>> operations;
    std::vector<QThread*> threads;
};

// Lets every call already queued on the main thread run: when the marker posted now has run, so
// has everything queued before it.
void drainMainThread() {
    bool markerRan = false;
    MainThread::post([&] { markerRan = true; });
    // waitUntil is what lets the main loop turn here; the ASSERT inside this void helper ends only
    // the helper, not the calling test.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return markerRan; }));
}

NetworkManager* manager() {
    return NetworkManager::sharedManager();
}

}  // namespace

TEST(NetworkManagerTest, SharedManagerIsOneInstanceForEveryThread) {
    // Each thread writes only its own slot, and the joins happen before the reads, so no lock is
    // needed.
    std::vector<NetworkManager*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = NetworkManager::sharedManager(); });
    for (auto& thread : threads) thread.join();
    // All four concurrent calls must yield the same pointer, so first-time creation cannot produce
    // two managers.
    for (NetworkManager* instance : seen) EXPECT_EQ(instance, manager());
    // Whoever created it, it belongs to the main thread.
    EXPECT_EQ(manager()->thread(), QCoreApplication::instance()->thread());
}

TEST(NetworkManagerTest, QueuesHaveTheirWidths) {
    // 2147483647 is the largest int, so management operations are effectively unbounded; transfers
    // are capped at 4; the CPU queue follows the core count but is never below 1.
    EXPECT_EQ(manager()->queueForNetworkManagement()->maxConcurrentOperationCount(), 2147483647);
    EXPECT_EQ(manager()->queueForNetworkTransfers()->maxConcurrentOperationCount(), 4);
    EXPECT_EQ(manager()->queueForCPU()->maxConcurrentOperationCount(),
              std::max(1, QThread::idealThreadCount()));
}

TEST(NetworkManagerTest, NetworkThreadServesItsEventLoopAtLowPriorityAndSleepsWhileIdle) {
    QThread* thread = manager()->networkRunLoopThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->objectName(), QStringLiteral("networkRunLoopThread"));
    EXPECT_TRUE(thread->isRunning());

    QObject onNetworkThread;
    // Owning the object from the network thread makes postTo run the lambda on that thread's event
    // loop.
    onNetworkThread.moveToThread(thread);
    std::atomic<bool> ran{false};
    QThread* ranOn = nullptr;
    int niceLevel = 0;
    clockid_t cpuClock{};
    MainThread::postTo(&onNetworkThread, [&] {
        ranOn = QThread::currentThread();
        niceLevel = OperationQueue::currentNiceLevel();
        // The CPU clock id must be taken from inside the network thread, since pthread_self()
        // there names that thread.
        pthread_getcpuclockid(pthread_self(), &cpuClock);
        ran = true;
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ran.load(); }));
    EXPECT_EQ(ranOn, thread);
    // Compares against the library's own mapping of priority 0.3 instead of a literal nice value.
    EXPECT_EQ(niceLevel, OperationQueue::niceLevelForThreadPriority(0.3));

    // A loop that returned at once and spun would burn most of this half second.
    auto cpuTime = [&] {
        timespec now{};
        clock_gettime(cpuClock, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto before = cpuTime();
    TestSupport::spin(500ms);
    // 100ms of a 500ms window means the idle thread may use at most 20% of a core.
    EXPECT_LT(cpuTime() - before, 100ms);
    // Hand the object back so it is destroyed on the thread that owns it.
    std::atomic<bool> returned{false};
    QThread* mainThread = QThread::currentThread();
    MainThread::postTo(&onNetworkThread, [&] {
        // Qt only lets an object be moved from its current thread, so the move back happens inside
        // a call posted to the network thread.
        onNetworkThread.moveToThread(mainThread);
        returned = true;
    });
    // The stack object must be owned by this thread again before it is destroyed at scope end.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return returned.load(); }));
}

TEST(NetworkManagerTest, CompletionArrivesOnTheMainThreadThroughItsEventLoop) {
    Receiver receiver;
    auto operation = std::make_shared<FunctionOperation>();
    manager()->addCPUOperation(operation, &receiver, &Receiver::operationFinished);
    // The operation counts as running as soon as it is submitted, before any worker picks it up.
    EXPECT_TRUE(manager()->hasRunningOperation(operation));

    // Finished on a worker, but nobody is told before the main loop turns.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return operation->isFinished(); }));
    // Sleeping does not turn the main loop, so a completion queued to the main thread stays
    // pending and the count stays 0.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(receiver.count(), 0);

    ASSERT_TRUE(TestSupport::waitUntil([&] { return receiver.count() == 1; }));
    drainMainThread();
    // Draining and checking again shows the completion was delivered exactly once.
    EXPECT_EQ(receiver.count(), 1);
    EXPECT_EQ(receiver.operations[0], operation);
    EXPECT_EQ(receiver.threads[0], QCoreApplication::instance()->thread());
    // The manager forgets the operation once its completion has been delivered.
    EXPECT_FALSE(manager()->hasRunningOperation(operation));
}

TEST(NetworkManagerTest, CompletionArrivesOnTheSubmittingThreadOfEveryQueue) {
    QThread submitterThread;
    submitterThread.start();
    QObject submitter;
    submitter.moveToThread(&submitterThread);
    Receiver receiver;
    // Both objects live on submitterThread, so submissions are made from there and completions are
    // expected back there.
    receiver.moveToThread(&submitterThread);

    using Add = std::function<void(std::shared_ptr<Operation>)>;
    // The fourth way names the queue explicitly and passes a lambda action instead of a member
    // pointer.
    const std::vector<std::pair<const char*, Add>> ways = {
        {"cpu", [&](auto op) { manager()->addCPUOperation(op, &receiver, &Receiver::operationFinished); }},
        {"management",
         [&](auto op) {
             manager()->addNetworkManagementOperation(op, &receiver, &Receiver::operationFinished);
         }},
        {"transfer",
         [&](auto op) {
             manager()->addNetworkTransferOperation(op, &receiver, &Receiver::operationFinished);
         }},
        {"explicit queue",
         [&](auto op) {
             manager()->addOperation(
                 op, manager()->queueForCPU(), &receiver,
                 [&receiver](std::shared_ptr<Operation> done) { receiver.operationFinished(done); });
         }},
    };
    std::vector<std::shared_ptr<Operation>> submitted;
    for (const auto& [name, add] : ways) {
        auto operation = std::make_shared<FunctionOperation>();
        submitted.push_back(operation);
        // The init-capture copies the function into the posted call, so it does not refer to the
        // loop's binding after the iteration ends.
        MainThread::postTo(&submitter, [operation, add = add] { add(operation); });
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return receiver.count() == static_cast<int>(ways.size()); }));
    {
        std::lock_guard<std::mutex> lock(receiver.mutex);
        for (QThread* thread : receiver.threads) EXPECT_EQ(thread, &submitterThread);
        for (const auto& operation : submitted) {
            // Each submitted operation appears exactly once, whatever order the queues finished
            // in.
            EXPECT_EQ(std::count(receiver.operations.begin(), receiver.operations.end(), operation), 1);
        }
    }
    // Network operations were handed the network thread.
    EXPECT_EQ(submitted[0]->runLoopThread(), nullptr);
    // Indexes follow the order of ways: 0 is cpu, 1 is management, 2 is transfer; the
    // explicit-queue entry is not checked.
    EXPECT_EQ(submitted[1]->runLoopThread(), manager()->networkRunLoopThread());
    EXPECT_EQ(submitted[2]->runLoopThread(), manager()->networkRunLoopThread());
    drainMainThread();  // the transfer count settles before the next test

    std::atomic<bool> movedBack{false};
    QThread* mainThread = QThread::currentThread();
    // Both objects are moved back from their owning thread before submitterThread stops and before
    // they are destroyed.
    MainThread::postTo(&submitter, [&] {
        receiver.moveToThread(mainThread);
        submitter.moveToThread(mainThread);
        movedBack = true;
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return movedBack.load(); }));
    // quit then wait, so the QThread is not destroyed while still running.
    submitterThread.quit();
    submitterThread.wait();
}

TEST(NetworkManagerTest, NetworkOperationKeepsARunLoopThreadItAlreadyHas) {
    // Never started; only the pointer's identity is compared.
    QThread own;
    Receiver receiver;
    auto operation = std::make_shared<FunctionOperation>();
    operation->setRunLoopThread(&own);
    // A runLoopThread that is already set is kept, not replaced by the network thread.
    manager()->addNetworkManagementOperation(operation, &receiver, &Receiver::operationFinished);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return receiver.count() == 1; }));
    EXPECT_EQ(operation->runLoopThread(), &own);
}

TEST(NetworkManagerTest, JobCancelledAfterItFinishedButBeforeItsCompletionRanIsNeverReported) {
    Receiver receiver;
    Gate gate;
    // Blocks inside main until the gate opens, so the observer below is connected before the
    // operation can finish.
    auto operation = std::make_shared<FunctionOperation>([&](Operation&) { gate.wait(); });
    std::promise<void> completionQueued;
    manager()->addCPUOperation(operation, &receiver, &Receiver::operationFinished);
    // Connected after the manager's own observer, so this runs once the completion is queued.
    QObject::connect(
        operation.get(), &Operation::finishedChanged, operation.get(), [&] { completionQueued.set_value(); },
        Qt::DirectConnection);
    gate.open();
    // The main loop does not turn here, so the queued completion cannot run yet.
    ASSERT_EQ(completionQueued.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(operation->isFinished());
    // Still registered, because only the delivered completion removes it.
    EXPECT_TRUE(manager()->hasRunningOperation(operation));

    // Cancelling removes the entry at once, even though the operation already finished; the queued
    // completion later finds nothing to report.
    manager()->cancelOperation(operation);
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_FALSE(manager()->hasRunningOperation(operation));
    drainMainThread();
    EXPECT_EQ(receiver.count(), 0);
}

TEST(NetworkManagerTest, OperationCancelledOtherwiseIsNotReportedAndForgotten) {
    using Cancel = std::function<void(Operation&)>;
    // Both paths cancel from within main(), one on the operation's own thread and one from another
    // thread.
    const std::vector<std::pair<const char*, Cancel>> ways = {
        {"cancels itself while running", [](Operation& self) { self.cancel(); }},
        {"cancelled by its owner while running",
         [](Operation& self) {
             // The owner's cancel() lands while main() is still at work.
             std::thread owner([&self] { self.cancel(); });
             // Joining makes the cancel complete before main() returns.
             owner.join();
         }},
    };
    for (const auto& [name, cancel] : ways) {
        SCOPED_TRACE(name);
        Receiver receiver;
        auto operation = std::make_shared<FunctionOperation>(cancel);
        manager()->addCPUOperation(operation, &receiver, &Receiver::operationFinished);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !manager()->hasRunningOperation(operation); }));
        drainMainThread();
        // Cancellation does not stop the operation from reaching finished.
        EXPECT_TRUE(operation->isFinished());
        EXPECT_EQ(receiver.count(), 0);
    }
}

TEST(NetworkManagerTest, OperationCancelledBeforeItStartsIsNotReportedAndForgotten) {
    Receiver receiver;
    Gate gate;
    std::atomic<int> blockersRunning{0};
    // Fill every slot of the CPU queue so the operation under test has to wait.
    const int width = manager()->queueForCPU()->maxConcurrentOperationCount();
    std::vector<std::shared_ptr<Operation>> blockers;
    for (int i = 0; i < width; ++i) {
        blockers.push_back(std::make_shared<FunctionOperation>([&](Operation&) {
            ++blockersRunning;
            gate.wait();
        }));
        manager()->addCPUOperation(blockers.back(), &receiver, &Receiver::operationFinished);
    }
    // Once all blockers run, every slot is busy, so the next operation has to stay queued.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return blockersRunning.load() == width; }));
    std::atomic<bool> mainRan{false};
    auto waiting = std::make_shared<FunctionOperation>([&](Operation&) { mainRan = true; });
    manager()->addCPUOperation(waiting, &receiver, &Receiver::operationFinished);
    // Cancelled while still waiting in the queue, before main() could start.
    waiting->cancel();
    gate.open();
    // The blockers report to the same receiver, so width deliveries are expected and nothing more.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return receiver.count() == width; }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !manager()->hasRunningOperation(waiting); }));
    drainMainThread();
    EXPECT_FALSE(mainRan.load());
    EXPECT_EQ(receiver.count(), width);
    std::lock_guard<std::mutex> lock(receiver.mutex);
    // The cancelled operation never reached the receiver.
    EXPECT_EQ(std::count(receiver.operations.begin(), receiver.operations.end(), waiting), 0);
}

TEST(NetworkManagerTest, TargetThatWentAwayIsNotCalled) {
    // Heap-owned so the target can be destroyed while its operation is still blocked.
    auto receiver = std::make_unique<Receiver>();
    std::atomic<int> calls{0};
    Gate gate;
    auto operation = std::make_shared<FunctionOperation>([&](Operation&) { gate.wait(); });
    // The action ignores the target and just counts calls, so any call after the target died would
    // show up.
    manager()->addCPUOperation(operation, receiver.get(), [&calls](std::shared_ptr<Operation>) { ++calls; });
    // The target goes away before the operation can finish.
    receiver.reset();
    gate.open();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !manager()->hasRunningOperation(operation); }));
    drainMainThread();
    EXPECT_EQ(calls.load(), 0);
}

TEST(NetworkManagerTest, NetworkInUseChangesOnlyWhenTheTransferCountLeavesOrReachesZero) {
    QObject observer;
    std::vector<bool> values;
    // Passing true asks for the current value at once.
    manager()->observeNetworkInUse(
        &observer, [&](bool inUse) { values.push_back(inUse); }, true);
    // The first value comes at once, before the event loop turns.
    ASSERT_EQ(values, std::vector<bool>{false});
    // Relies on earlier tests having let their transfers settle to zero.
    ASSERT_EQ(manager()->runningNetworkTransferCount(), 0);

    Receiver receiver;
    Gate gateA;
    Gate gateB;
    auto a = std::make_shared<FunctionOperation>([&](Operation&) { gateA.wait(); });
    auto b = std::make_shared<FunctionOperation>([&](Operation&) { gateB.wait(); });

    manager()->addNetworkTransferOperation(a, &receiver, &Receiver::operationFinished);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager()->runningNetworkTransferCount() == 1; }));
    EXPECT_TRUE(manager()->networkInUse());
    EXPECT_EQ(values, (std::vector<bool>{false, true}));

    manager()->addNetworkTransferOperation(b, &receiver, &Receiver::operationFinished);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager()->runningNetworkTransferCount() == 2; }));
    gateA.open();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager()->runningNetworkTransferCount() == 1; }));
    // Going from 1 to 2 running transfers and back to 1 produces no notification.
    EXPECT_EQ(values, (std::vector<bool>{false, true}));

    // The last one is withdrawn by its submitter: the count still reaches zero, nobody is told.
    manager()->cancelOperation(b);
    EXPECT_TRUE(b->isCancelled());
    gateB.open();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager()->runningNetworkTransferCount() == 0; }));
    EXPECT_FALSE(manager()->networkInUse());
    EXPECT_EQ(values, (std::vector<bool>{false, true, false}));
    drainMainThread();
    std::lock_guard<std::mutex> lock(receiver.mutex);
    // Only a was delivered; cancelled b was not.
    EXPECT_EQ(receiver.operations, std::vector<std::shared_ptr<Operation>>{a});
}

TEST(NetworkManagerTest, ObserverWithoutInitialValueHearsOnlyChanges) {
    QObject observer;
    std::vector<bool> values;
    manager()->observeNetworkInUse(
        &observer, [&](bool inUse) { values.push_back(inUse); }, false);
    // Passing false means no initial value is sent.
    EXPECT_TRUE(values.empty());
    Receiver receiver;
    // A transfer that finishes at once yields exactly one true then one false.
    manager()->addNetworkTransferOperation(std::make_shared<FunctionOperation>(), &receiver,
                                           &Receiver::operationFinished);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return values.size() == 2; }));
    EXPECT_EQ(values, (std::vector<bool>{true, false}));
}

TEST(NetworkManagerTest, RequestToGetURLCarriesTheUserAgentBuiltOnce) {
    QCoreApplication::setApplicationVersion(QStringLiteral("3.1.4"));
    const QUrl url(QStringLiteral("http://127.0.0.1:8080/files/a.bin"));
    // The user agent is built from the application version the first time; this file calls
    // requestToGetURL only in this test.
    QNetworkRequest request = NetworkManager::requestToGetURL(url);
    EXPECT_EQ(request.url(), url);
    EXPECT_EQ(request.rawHeader("User-Agent"), QByteArray("NetworkManager/3.1.4"));

    QCoreApplication::setApplicationVersion(QStringLiteral("9.9"));
    // After the version changes the header is unchanged, which shows the built value is cached.
    EXPECT_EQ(NetworkManager::requestToGetURL(url).rawHeader("User-Agent"),
              QByteArray("NetworkManager/3.1.4"));
}

TEST(NetworkManagerDeathTest, MissingArgumentsAndWrongThreadsAreProgrammingErrors) {
    // The threadsafe style re-executes the test binary for each death test, which the manager's
    // background threads call for.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto operation = std::make_shared<FunctionOperation>();
    Receiver receiver;
    auto action = [](std::shared_ptr<Operation>) {};
    // Each missing argument triggers an assertion whose message is matched here.
    EXPECT_DEATH(manager()->addCPUOperation(operation, nullptr, action), "target != nil");
    EXPECT_DEATH(manager()->addCPUOperation(nullptr, &receiver, action), "operation != nil");
    EXPECT_DEATH(manager()->addCPUOperation(operation, &receiver, NetworkManager::Action()), "action != nil");
    // The gate keeps the first submission running, so adding the same operation again hits the
    // duplicate-entry assertion.
    EXPECT_DEATH(
        {
            Gate gate;
            auto running = std::make_shared<FunctionOperation>([&](Operation&) { gate.wait(); });
            manager()->addCPUOperation(running, &receiver, action);
            manager()->addCPUOperation(running, &receiver, action);
        },
        "CFDictionaryGetValue\\(self->_runningOperationToTargetMap, operation\\) == NULL");
    // Calling either accessor off the main thread fails the main-thread assertion.
    EXPECT_DEATH(std::thread([] { manager()->runningNetworkTransferCount(); }).join(),
                 "\\[NSThread isMainThread\\]");
    EXPECT_DEATH(std::thread([] { manager()->networkInUse(); }).join(), "\\[NSThread isMainThread\\]");
}
