// What instances sharing one PostgreSQL store must agree on, with two stores standing for two
// instances. Run by cluster_test.py against its throwaway database (PARCELO_TEST_DATABASE).
#include "PostgresServiceStore.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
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

struct Deaf : ServiceStore::Events {
    void messageArrived(const std::string&, int64_t, const std::string&) override {}
    void messagesDelivered(const std::string&) override {}
    void closeStream(int64_t) override {}
    void resync() override {}
};

// Whether the instance behind `store` holds its alive lock now, asked on a connection of our own.
bool aliveLockHeld(const PostgresServiceStore& store) {
    PGconn* conn = PQconnectdb(databaseUrl().c_str());
    const std::string sql =
        "SELECT pg_try_advisory_xact_lock(1347568717, hashtext('" + store.instance() + "'))";
    PGresult* r = PQexec(conn, sql.c_str());
    const bool held = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) == "f";
    PQclear(r);
    PQfinish(conn);
    return held;
}

template <typename Condition>
bool within(std::chrono::seconds limit, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(SharedStore, AThumbnailJobIsClaimedByOneLiveInstanceAndDoneOnce) {
    Deaf deaf;
    auto a = std::make_unique<PostgresServiceStore>(databaseUrl(), 2);
    PostgresServiceStore b(databaseUrl(), 2);
    ASSERT_TRUE(a->open("")) << a->error();
    ASSERT_TRUE(b.open("")) << b.error();
    a->listen(&deaf);
    b.listen(&deaf);
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return aliveLockHeld(*a) && aliveLockHeld(b); }));
    // Recorded far in the future, so that the cluster's own instances, looking for left jobs
    // recorded before their now, never take these.
    const int64_t t = std::time(nullptr) + 1000000;
    const std::string held = ServiceStore::randomHex(32), left = ServiceStore::randomHex(32),
                      waiting = ServiceStore::randomHex(32);
    for (const auto& hash : {held, left, waiting}) {
        ASSERT_TRUE(a->addThumbnailJob(hash, t));
        ASSERT_TRUE(b.addThumbnailJob(hash, t + 5));  // the second record of a file changes nothing
    }

    ASSERT_TRUE(a->claimThumbnailJob(held, t));
    // Held by an instance that is alive: nobody else takes it, nor does its holder twice.
    EXPECT_FALSE(b.claimThumbnailJob(held, t));
    EXPECT_FALSE(a->claimThumbnailJob(held, t));
    // Done once, by its holder only.
    EXPECT_FALSE(b.finishThumbnailJob(held, true, t));
    EXPECT_TRUE(a->finishThumbnailJob(held, true, t));
    EXPECT_FALSE(a->finishThumbnailJob(held, true, t));
    EXPECT_FALSE(b.claimThumbnailJob(held, t));

    // A job waiting unclaimed goes to whoever looks once it is old enough, never before.
    const auto leftovers = [&](int64_t before) {
        std::vector<std::string> taken;
        // Each job once: a store that handed one out again would never let this end unbounded.
        for (int i = 0; i < 10; ++i) {
            const auto hash = b.claimLeftoverThumbnailJob(t, before);
            if (!hash) break;
            taken.push_back(*hash);
        }
        return taken;
    };
    EXPECT_EQ(leftovers(t), std::vector<std::string>{});
    ASSERT_TRUE(a->claimThumbnailJob(left, t));
    EXPECT_EQ(leftovers(t + 1), std::vector<std::string>{waiting});

    // The instance holding `left` dies: its lock goes with its connections, and the job is free.
    a.reset();
    std::vector<std::string> taken;
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return !(taken = leftovers(t + 1)).empty(); }));
    EXPECT_EQ(taken, std::vector<std::string>{left});
    EXPECT_TRUE(b.finishThumbnailJob(left, false, t));
    EXPECT_TRUE(b.finishThumbnailJob(waiting, true, t));
    EXPECT_EQ(leftovers(t + 100), std::vector<std::string>{});
}

}  // namespace
