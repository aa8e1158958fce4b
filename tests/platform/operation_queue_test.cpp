/*
 * Drives OperationQueue through its width limit, start order by priority, cancellation, finish
 * signalling, per-operation nice levels, shutdown and worker reuse. Most tests hold operations on
 * a TestSupport::Gate so that a known number are running. They inspect the queue while those
 * operations are held, then open the gate and call waitUntilAllOperationsAreFinished before
 * checking counters. Operation bodies run on queue worker threads, so state shared with the test
 * thread is either atomic or guarded by a mutex. The last test expects addOperation to abort with
 * a message when an operation that has already been queued is added again.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "TestOperations.h"
#include "TestSupport.h"
#include "platform/Operation.h"
#include "platform/OperationQueue.h"

using namespace std::chrono_literals;

namespace {

using TestSupport::FunctionOperation;
using TestSupport::Gate;

// Wraps a body in a TestSupport::FunctionOperation. The default body does nothing, which is enough
// for the tests that only read mainRuns and the finished state.
std::shared_ptr<FunctionOperation> makeOperation(std::function<void(Operation&)> body = [](Operation&) {}) {
    return std::make_shared<FunctionOperation>(std::move(body));
}

}  // namespace

// The default width is idealThreadCount with a floor of 1. Setting 0 is raised to 1, and INT_MAX
// is kept as given, so the setter clamps only from below.
TEST(OperationQueueTest, DefaultWidthIsTheIdealThreadCountAndAtLeastOne) {
    OperationQueue queue;
    EXPECT_EQ(queue.maxConcurrentOperationCount(), std::max(1, QThread::idealThreadCount()));
    queue.setMaxConcurrentOperationCount(0);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 1);
    queue.setMaxConcurrentOperationCount(2147483647);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 2147483647);
}

// For each width from 1 to 3, 3*width+2 operations all block on one gate. With width 2, for
// example, 8 are added and exactly 2 must start while the other 6 wait.
TEST(OperationQueueTest, NeverRunsMoreThanItsWidthAtOnce) {
    for (int width : {1, 2, 3}) {
        SCOPED_TRACE(width);
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(width);
        Gate gate;
        std::atomic<int> running{0};
        std::atomic<int> maxRunning{0};
        std::atomic<int> finished{0};
        const int total = 3 * width + 2;
        for (int i = 0; i < total; ++i) {
            queue.addOperation(makeOperation([&](Operation&) {
                // Records peak concurrency. The loop raises maxRunning to now only while now is
                // larger, and compare_exchange_weak reloads seen when another worker changes it in
                // between.
                const int now = ++running;
                int seen = maxRunning.load();
                while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
                }
                gate.wait();
                --running;
                ++finished;
            }));
        }
        // The queue must first fill its width; only then does checking that it stays there mean
        // anything.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return running.load() == width; }));
        // Give a queue that ignores its width the chance to start more.
        TestSupport::spin(150ms);
        EXPECT_EQ(running.load(), width);
        // Running operations still count, so operationCount reports all total operations until
        // they finish.
        EXPECT_EQ(queue.operationCount(), total);
        gate.open();
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(finished.load(), total);
        // maxRunning equal to width shows that the limit was reached and was never passed at any
        // moment, not only during the spin.
        EXPECT_EQ(maxRunning.load(), width);
        EXPECT_EQ(queue.operationCount(), 0);
    }
}

// Three operations are held together first, so three workers exist. Once the width drops to 1,
// those idle workers must not take extra operations.
TEST(OperationQueueTest, LoweredWidthHoldsEvenWithMoreIdleWorkers) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(3);
    Gate warmUp;
    std::atomic<int> warming{0};
    for (int i = 0; i < 3; ++i) {
        queue.addOperation(makeOperation([&](Operation&) {
            ++warming;
            warmUp.wait();
        }));
    }
    // Three workers exist now and stay around idle.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return warming.load() == 3; }));
    warmUp.open();
    queue.waitUntilAllOperationsAreFinished();

    // The width, not the number of idle worker threads, decides how many operations may start.
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    for (int i = 0; i < 4; ++i) {
        queue.addOperation(makeOperation([&](Operation&) {
            const int now = ++running;
            int seen = maxRunning.load();
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            gate.wait();
            --running;
        }));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return running.load() == 1; }));
    TestSupport::spin(150ms);
    EXPECT_EQ(running.load(), 1);
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(maxRunning.load(), 1);
}

// Two operations wait behind a width of 1. Raising the width to 3 must start them without any
// further addOperation call.
TEST(OperationQueueTest, RaisingTheWidthStartsWaitingOperations) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::atomic<int> running{0};
    for (int i = 0; i < 3; ++i) {
        queue.addOperation(makeOperation([&](Operation&) {
            ++running;
            gate.wait();
        }));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return running.load() == 1; }));
    queue.setMaxConcurrentOperationCount(3);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return running.load() == 3; }));
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
}

// One blocker holds the only slot, so all eight later operations are queued before any can start.
// They must then run by priority, and in order of adding within a priority.
TEST(OperationQueueTest, StartsHigherPrioritiesFirstAndEqualPrioritiesInOrderOfAdding) {
    using P = Operation::QueuePriority;
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::atomic<bool> blockerRunning{false};
    queue.addOperation(makeOperation([&](Operation&) {
        blockerRunning = true;
        gate.wait();
    }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return blockerRunning.load(); }));

    const std::vector<std::pair<int, P>> added = {{1, P::Low},    {2, P::High},    {3, P::Normal},
                                                  {4, P::High},   {5, P::VeryLow}, {6, P::VeryHigh},
                                                  {7, P::Normal}, {8, P::Low}};
    std::mutex orderLock;
    std::vector<int> order;
    for (const auto& [id, priority] : added) {
        // The init-capture copies id, so each body records its own number rather than referring to
        // the loop's element.
        auto operation = makeOperation([&, id = id](Operation&) {
            std::lock_guard<std::mutex> lock(orderLock);
            order.push_back(id);
        });
        operation->setQueuePriority(priority);
        queue.addOperation(operation);
    }
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    // Trace: VeryHigh gives 6; High gives 2 then 4; Normal gives 3, 7; Low gives 1, 8; VeryLow
    // gives 5.
    EXPECT_EQ(order, (std::vector<int>{6, 2, 4, 3, 7, 1, 8, 5}));
}

// An operation cancelled while it waits behind the blocker must never run main. Once the queue
// reaches it, it becomes finished and emits finishedChanged exactly once.
TEST(OperationQueueTest, OperationCancelledBeforeItStartsFinishesWithoutRunningMain) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    Gate gate;
    std::atomic<bool> blockerRunning{false};
    queue.addOperation(makeOperation([&](Operation&) {
        blockerRunning = true;
        gate.wait();
    }));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return blockerRunning.load(); }));

    auto cancelled = makeOperation();
    std::atomic<int> finishSignals{0};
    QObject::connect(cancelled.get(), &Operation::finishedChanged, [&] { ++finishSignals; });
    queue.addOperation(cancelled);
    cancelled->cancel();
    // Cancelling a queued operation does not finish it on the spot; it stays unfinished while the
    // blocker holds the slot.
    EXPECT_FALSE(cancelled->isFinished());
    gate.open();
    queue.waitUntilAllOperationsAreFinished();

    EXPECT_EQ(cancelled->mainRuns.load(), 0);
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_TRUE(cancelled->isFinished());
    EXPECT_FALSE(cancelled->isExecuting());
    EXPECT_EQ(finishSignals.load(), 1);
}

// The running body spins until isCancelled is true, so this test ends only if cancelAllOperations
// reaches an executing operation. The waiting operation is finished without running main.
TEST(OperationQueueTest, CancelAllOperationsReachesWaitingAndRunningOperations) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> started{false};
    auto running = makeOperation([&](Operation& self) {
        started = true;
        while (!self.isCancelled()) std::this_thread::yield();
        sawCancel = true;
    });
    auto waiting = makeOperation();
    queue.addOperation(running);
    queue.addOperation(waiting);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return started.load(); }));
    EXPECT_TRUE(running->isExecuting());
    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel.load());
    EXPECT_TRUE(running->isFinished());
    EXPECT_EQ(waiting->mainRuns.load(), 0);
    EXPECT_TRUE(waiting->isFinished());
}

// A DirectConnection runs the slot on the emitting thread. The slot therefore sees isFinished at
// emit time and records which thread emitted. The single true entry shows one emission, made after
// the state became finished and from a worker thread.
TEST(OperationQueueTest, FinishedSignalComesOnceFromTheWorkerAfterMain) {
    OperationQueue queue;
    auto operation = makeOperation();
    std::mutex lock;
    std::vector<bool> finishedWhenSignalled;
    Qt::HANDLE signalThread = nullptr;
    QObject::connect(
        operation.get(), &Operation::finishedChanged, operation.get(),
        [&, raw = operation.get()] {
            std::lock_guard<std::mutex> guard(lock);
            finishedWhenSignalled.push_back(raw->isFinished());
            signalThread = QThread::currentThreadId();
        },
        Qt::DirectConnection);
    queue.addOperation(operation);
    queue.waitUntilAllOperationsAreFinished();
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(finishedWhenSignalled, std::vector<bool>{true});
    EXPECT_NE(signalThread, QThread::currentThreadId());
    EXPECT_EQ(operation->mainRuns.load(), 1);
}

// Priorities in [0,1] map linearly from nice 10 down to -10: 0.2 gives 10-20*0.2=6, and 0.75 gives
// -5. Values below 0 or above 1 are clamped, and NaN maps like 0.
TEST(OperationQueueTest, ThreadPriorityMapsToNiceLevels) {
    const std::vector<std::pair<double, int>> cases = {
        {0.0, 10},  {0.2, 6},   {0.3, 4},
        {0.5, 0},   {0.75, -5}, {1.0, -10},
        {-3.0, 10}, {7.0, -10}, {std::numeric_limits<double>::quiet_NaN(), 10}};
    for (const auto& [priority, nice] : cases) {
        SCOPED_TRACE(priority);
        EXPECT_EQ(OperationQueue::niceLevelForThreadPriority(priority), nice);
    }
}

TEST(OperationQueueTest, EachOperationRunsAtItsOwnThreadPriority) {
    // One worker runs them all, in an order that only ever raises the nice level, which any
    // process may do.
    const int ownNiceLevel = OperationQueue::currentNiceLevel();
    if (ownNiceLevel != 0) GTEST_SKIP() << "the test process itself runs at nice " << ownNiceLevel;
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    // These priorities give nice 0, 4, 6 and 10, each at least the one before, when run in this
    // order on the single worker.
    std::vector<double> priorities = {0.5, 0.3, 0.2, 0.0};
    // std::atomic cannot be copied, so the vector is sized once and never grows. Workers write its
    // elements, and they are read after the wait.
    std::vector<std::atomic<int>> seen(priorities.size());
    for (size_t i = 0; i < priorities.size(); ++i) {
        auto operation = makeOperation([&, i](Operation&) { seen[i] = OperationQueue::currentNiceLevel(); });
        operation->setThreadPriority(priorities[i]);
        queue.addOperation(operation);
    }
    queue.waitUntilAllOperationsAreFinished();
    for (size_t i = 0; i < priorities.size(); ++i) {
        SCOPED_TRACE(priorities[i]);
        EXPECT_EQ(seen[i].load(), OperationQueue::niceLevelForThreadPriority(priorities[i]));
    }
    // The submitting thread keeps its own priority.
    EXPECT_EQ(OperationQueue::currentNiceLevel(), ownNiceLevel);
}

// The queue's destructor runs at the closing brace while the operation is still parked. completed
// being true afterwards shows the destructor waited until the gate opened about 50 ms later.
TEST(OperationQueueTest, DestroyingTheQueueWaitsForRunningOperations) {
    Gate gate;
    std::atomic<bool> completed{false};
    std::atomic<bool> started{false};
    std::thread opener;
    {
        OperationQueue queue;
        queue.addOperation(makeOperation([&](Operation&) {
            started = true;
            gate.wait();
            completed = true;
        }));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return started.load(); }));
        // Another thread must open the gate, because the test thread is blocked inside the
        // destructor until the operation ends.
        opener = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            gate.open();
        });
    }
    EXPECT_TRUE(completed.load());
    opener.join();
}

// With width 1, each round is waited out before the next is added. The three equal thread ids show
// that an idle worker is kept and reused across busy periods.
TEST(OperationQueueTest, WorkersAreReusedAcrossBusyPeriods) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    std::mutex lock;
    std::vector<Qt::HANDLE> threads;
    for (int round = 0; round < 3; ++round) {
        queue.addOperation(makeOperation([&](Operation&) {
            std::lock_guard<std::mutex> guard(lock);
            threads.push_back(QThread::currentThreadId());
        }));
        queue.waitUntilAllOperationsAreFinished();
    }
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
}

// The threadsafe style re-executes the test binary for the death statement, which suits a process
// that already has worker threads. The second addOperation must abort with output matching the
// given text.
TEST(OperationQueueDeathTest, AddingAnOperationTwiceIsAProgrammingError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            OperationQueue queue;
            auto operation = makeOperation();
            queue.addOperation(operation);
            queue.waitUntilAllOperationsAreFinished();
            queue.addOperation(operation);
        },
        "operation is not already in a queue");
}
