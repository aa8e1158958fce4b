/*
 * Checks the process-wide time estimate. setTTL stores a server answer against a given local
 * moment, ttlAt derives the estimate for a later moment, and needFresh reports the stale mark.
 * readSigned64 turns the answer text into a 64-bit value.
 */
#include "service/TTLManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {
// The manager is process-wide; each test stores its own answer first.
TTLManager* manager() { return TTLManager::shareManager(); }
// Passing explicit moments keeps every estimate independent of the real clock.
constexpr qint64 kT = 1'800'000'000'000;  // a local moment, in milliseconds
}  // namespace

// The estimate is answer + 10 + whole seconds elapsed. For example, 60 500 ms gives 60 s, so
// 1700000000 + 10 + 60 = 1700000070.
TEST(TTLManagerTest, EstimateIsAnswerPlusTenPlusWholeElapsedSeconds) {
    manager()->setTTL(QStringLiteral("1700000000"), kT);
    EXPECT_FALSE(manager()->needFresh());
    EXPECT_EQ(manager()->ttlAt(kT), QStringLiteral("1700000010"));
    EXPECT_EQ(manager()->ttlAt(kT + 60'500), QStringLiteral("1700000070"));  // the half second is dropped
    EXPECT_EQ(manager()->ttlAt(kT + 999), QStringLiteral("1700000010"));
    EXPECT_EQ(manager()->ttlAt(kT + 1'000), QStringLiteral("1700000011"));
}

TEST(TTLManagerTest, NewAnswerReplacesTheOldOneAndStaleMarkStaysUntilAnswered) {
    manager()->setTTL(QStringLiteral("100"), kT);
    manager()->setNeedFresh();
    EXPECT_TRUE(manager()->needFresh());
    // Marking stale does not change the estimate; only a new answer does.
    EXPECT_EQ(manager()->ttlAt(kT + 5'000), QStringLiteral("115"));
    manager()->setTTL(QStringLiteral("5000"), kT + 5'000);
    EXPECT_FALSE(manager()->needFresh());
    EXPECT_EQ(manager()->ttlAt(kT + 5'000), QStringLiteral("5010"));
}

// A negative estimate comes out as "0": 5 + 10 − 60 = −45 and −100 + 10 = −90 both read as "0".
TEST(TTLManagerTest, ClockSetBackNeverWrapsAroundToAHugeNumber) {
    manager()->setTTL(QStringLiteral("5"), kT);
    EXPECT_EQ(manager()->ttlAt(kT - 60'000), QStringLiteral("0"));
    manager()->setTTL(QStringLiteral("-100"), kT);
    EXPECT_EQ(manager()->ttlAt(kT), QStringLiteral("0"));
}

struct ReadCase {
    const char* text;
    int64_t value;
};

class TTLManagerReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TTLManagerReadTest, AnswerIsReadAsSigned64BitIntegerPrefix) {
    EXPECT_EQ(TTLManager::readSigned64(QString::fromLatin1(GetParam().text)), GetParam().value) << GetParam().text;
}

// Leading blanks and a sign are accepted and reading stops at the first non-digit. Text with no
// digits reads as 0, and out-of-range values clamp to the int64 limits.
INSTANTIATE_TEST_SUITE_P(
    Texts, TTLManagerReadTest,
    ::testing::Values(ReadCase{"1700000000", 1700000000}, ReadCase{"  42", 42}, ReadCase{"+7", 7}, ReadCase{"-12", -12},
                      ReadCase{"1700000000.75", 1700000000}, ReadCase{"12abc", 12}, ReadCase{"abc", 0}, ReadCase{"", 0},
                      ReadCase{"9223372036854775807", std::numeric_limits<int64_t>::max()},
                      ReadCase{"99999999999999999999", std::numeric_limits<int64_t>::max()},
                      ReadCase{"-9223372036854775808", std::numeric_limits<int64_t>::min()},
                      ReadCase{"-99999999999999999999", std::numeric_limits<int64_t>::min()}));

// Adding 10 to the int64 maximum is expected to give 2^63 rather than a wrapped negative number.
TEST(TTLManagerTest, HugeAnswerSaturatesInsteadOfOverflowing) {
    manager()->setTTL(QStringLiteral("9223372036854775807"), kT);
    EXPECT_EQ(manager()->ttlAt(kT), QStringLiteral("9223372036854775808"));  // the double rounds up
}
