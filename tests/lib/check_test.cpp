/*
 * Checks two things: a failed PARCELO_CHECK ends the process with a message that holds its text
 * and the tested expression; and MainThread::post always runs its work on the main thread, on a
 * later turn even when called from there.
 */
#include "lib/core/Check.h"
#include "platform/MainThread.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <thread>

TEST(CheckDeathTest, FailedCheckNamesTheCondition) {
    // EXPECT_DEATH reads its second argument as a regular expression, so the brackets of the
    // expected text are escaped.
    EXPECT_DEATH(PARCELO_CHECK(1 + 1 == 3, "[NSThread isMainThread]"), "\\[NSThread isMainThread\\]");
}

TEST(CheckDeathTest, FailedCheckPrintsTheTextAndTheTestedCondition) {
    int answer = 41;
    // Both on one line: the text first, then the expression as it was compiled.
    EXPECT_DEATH(PARCELO_CHECK(answer == 42, "the answer is known"), "the answer is known.*answer == 42");
    // A main-thread check made on a std::thread must fail, and its message gives the check's text
    // before the expression it tested.
    EXPECT_DEATH(
        {
            std::thread worker([] { PARCELO_CHECK_MAIN_THREAD(); });
            worker.join();
        },
        "\\[NSThread isMainThread\\].*MainThread::isMainThread\\(\\)");
}

TEST(MainThreadTest, PostFromAnotherThreadRunsOnTheMainThread) {
    bool ranOnMain = false;
    bool ran = false;
    std::thread worker([&] {
        EXPECT_FALSE(MainThread::isMainThread());
        MainThread::post([&] {
            ranOnMain = MainThread::isMainThread();
            ran = true;
        });
    });
    worker.join();
    // The worker has joined, but the posted lambda may not have run yet, so the test waits for the
    // main thread to take it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ran; }));
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThreadTest, PostOnTheMainThreadRunsOnTheNextTurnNotSynchronously) {
    bool ran = false;
    MainThread::post([&] { ran = true; });
    EXPECT_FALSE(ran);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ran; }));
}
