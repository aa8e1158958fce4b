#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// The readable texts of the message pages (and of the command line's list): times relative to
// today and byte counts in B, KB, MB or GB.
class MyHelper {
public:
    static MyHelper* shareHelper();

    // "今天 HH:mm" for a date of today, "昨天 HH:mm" when the date plus one day is today, else
    // "yyyy-MM-dd HH:mm"; by the local calendar and time zone, in the window's language.
    QString getReadableTime(const QDateTime& date) const;
    // The same with a given "now".
    QString getReadableTime(const QDateTime& date, const QDateTime& now) const;
    // The same in the words of the caller: `today` and `yesterday` with "%1" for the clock (the
    // command line's "today 06:29").
    QString getReadableTime(const QDateTime& date, const QDateTime& now, const QString& today,
                            const QString& yesterday) const;

    // "%lluB" below 1 KiB, then "%.1fKB", "%.1fMB", "%.1fGB"; for MB and GB the bits below the
    // unit's shift are dropped before dividing.
    QString convertSizeToReadable(uint64_t size) const;

private:
    MyHelper() = default;
};
