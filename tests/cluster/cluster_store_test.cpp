// What instances sharing one PostgreSQL store must agree on, with two stores standing for two
// instances. Run by cluster_test.py against its throwaway database (PARCELO_TEST_DATABASE).
#include "PostgresServiceStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::string databaseUrl() {
    const char* url = std::getenv("PARCELO_TEST_DATABASE");
    return url ? url : "";
}

class SharedStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (databaseUrl().empty()) GTEST_SKIP() << "PARCELO_TEST_DATABASE not set; cluster_test.py sets it";
    }
};

TEST_F(SharedStore, TwoInstancesStartingTogetherBothFindTheSchemaCurrent) {
    std::vector<std::unique_ptr<PostgresServiceStore>> stores;
    for (int i = 0; i < 4; ++i) stores.push_back(std::make_unique<PostgresServiceStore>(databaseUrl(), 2));
    std::vector<std::thread> threads;
    std::atomic<int> opened{0};
    for (auto& s : stores)
        threads.emplace_back([&opened, store = s.get()] { opened += store->open("") ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(opened.load(), 4) << stores[0]->error();
}

TEST_F(SharedStore, TwoSweepersNeverRunAtOnce) {
    PostgresServiceStore a(databaseUrl(), 2), b(databaseUrl(), 2);
    ASSERT_TRUE(a.open("")) << a.error();
    ASSERT_TRUE(b.open("")) << b.error();
    std::atomic<int> inside{0}, most{0}, ran{0}, skipped{0};
    const auto sweeper = [&](PostgresServiceStore& store) {
        for (int i = 0; i < 20; ++i) {
            const bool mine = store.exclusive("sweep", [&] {
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                --inside;
            });
            ++(mine ? ran : skipped);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    };
    std::thread ta([&] { sweeper(a); }), tb([&] { sweeper(b); });
    ta.join();
    tb.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_GT(ran.load(), 0);
    // The two met: had they never tried at the same moment the test would show nothing.
    EXPECT_GT(skipped.load(), 0);
}

TEST_F(SharedStore, GuessesCountedByOneInstanceHoldOnTheOther) {
    PostgresServiceStore a(databaseUrl(), 2), b(databaseUrl(), 2);
    ASSERT_TRUE(a.open("")) << a.error();
    ASSERT_TRUE(b.open("")) << b.error();
    const std::string key = "test:" + ServiceStore::randomHex(8);
    // A key with a quote and a comma must stay one key.
    const std::vector<std::string> keys = {key, key + "\",\"x"};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE((i % 2 ? a : b).guessFail(keys, 1000, 2, 900, 900));
    EXPECT_EQ(a.guessWait({key}, 1000).value_or(-1), 1);
    EXPECT_EQ(b.guessWait({key + "\",\"x"}, 1000).value_or(-1), 1);
    EXPECT_EQ(b.guessWait({"test:other"}, 1000).value_or(-1), 0);
}

TEST_F(SharedStore, RateCountedOnEitherInstanceIsOneAllowance) {
    PostgresServiceStore a(databaseUrl(), 2), b(databaseUrl(), 2);
    ASSERT_TRUE(a.open("")) << a.error();
    ASSERT_TRUE(b.open("")) << b.error();
    const std::string key = ServiceStore::randomHex(8);
    int allowed = 0;
    for (int i = 0; i < 10; ++i)
        allowed += (i % 2 ? a : b).countEvent("test", key, 5000, 60, 4, 1).value_or(false);
    EXPECT_EQ(allowed, 4);
    // Past the window the allowance is back.
    EXPECT_TRUE(a.countEvent("test", key, 5061, 60, 4, 1).value_or(false));
}

}  // namespace
