/*
 * Checks two text formats of MyHelper. getReadableTime labels a moment, against a given now, as
 * today or yesterday by local calendar day, and otherwise as a full date. convertSizeToReadable
 * picks B, KB, MB or GB by whole powers of 1024 and shows one decimal place above bytes.
 */
#include "service/MyHelper.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {
MyHelper* helper() { return MyHelper::shareHelper(); }

// QDateTime(QDate, QTime) is local time, so the day comparisons follow the local calendar whatever
// the machine's offset.
QDateTime local(int y, int m, int d, int hh, int mm, int ss = 0) { return QDateTime(QDate(y, m, d), QTime(hh, mm, ss)); }
}  // namespace

TEST(MyHelperTest, ReadableTimeIsRelativeToTodayInLocalTime) {
    const QDateTime now = local(2026, 3, 15, 10, 30);
    EXPECT_EQ(helper()->getReadableTime(local(2026, 3, 15, 0, 0), now), QStringLiteral("今天 00:00"));
    EXPECT_EQ(helper()->getReadableTime(local(2026, 3, 15, 23, 59), now), QStringLiteral("今天 23:59"));
    EXPECT_EQ(helper()->getReadableTime(local(2026, 3, 14, 8, 5), now), QStringLiteral("昨天 08:05"));
    // Two days back is no longer yesterday and is shown as a full date.
    EXPECT_EQ(helper()->getReadableTime(local(2026, 3, 13, 23, 59), now), QStringLiteral("2026-03-13 23:59"));
    EXPECT_EQ(helper()->getReadableTime(local(2025, 12, 31, 7, 0), now), QStringLiteral("2025-12-31 07:00"));
    // A date in the future is neither today nor yesterday.
    EXPECT_EQ(helper()->getReadableTime(local(2026, 3, 16, 9, 0), now), QStringLiteral("2026-03-16 09:00"));
}

TEST(MyHelperTest, YesterdayAcrossAMonthAndAYear) {
    // 2026 is not a leap year, so 28 February is the day before 1 March; the second case crosses a
    // year.
    EXPECT_EQ(helper()->getReadableTime(local(2026, 2, 28, 12, 0), local(2026, 3, 1, 1, 0)), QStringLiteral("昨天 12:00"));
    EXPECT_EQ(helper()->getReadableTime(local(2025, 12, 31, 22, 15), local(2026, 1, 1, 0, 1)), QStringLiteral("昨天 22:15"));
}

TEST(MyHelperTest, ReadableTimeOfAUtcDateIsShownInLocalTime) {
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const QDateTime asLocal = utc.toLocalTime();
    // The UTC moment is converted to local time before it is compared and formatted, so both
    // "today" and HH:mm follow the local clock.
    EXPECT_EQ(helper()->getReadableTime(utc, asLocal.addSecs(60)), QStringLiteral("今天 ") + asLocal.toString("HH:mm"));
}

struct SizeCase {
    uint64_t size;
    const char* text;
};

class MyHelperSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(MyHelperSizeTest, SizeText) {
    EXPECT_EQ(helper()->convertSizeToReadable(GetParam().size), QString::fromLatin1(GetParam().text)) << GetParam().size;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MyHelperSizeTest,
    ::testing::Values(SizeCase{0, "0B"}, SizeCase{1023, "1023B"}, SizeCase{1024, "1.0KB"}, SizeCase{1536, "1.5KB"},
                      SizeCase{1048575, "1024.0KB"}, SizeCase{1048576, "1.0MB"}, SizeCase{3145728, "3.0MB"},
                      // 1 MiB + 1023 bytes: the bytes below 1 KiB are dropped before dividing.
                      SizeCase{1048576 + 1023, "1.0MB"}, SizeCase{1073741823, "1024.0MB"},
                      SizeCase{1073741824, "1.0GB"}, SizeCase{5ULL * 1073741824 + 536870912, "5.5GB"},
                      SizeCase{UINT64_MAX, "17179869184.0GB"}));
