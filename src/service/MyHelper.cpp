/*
 * Formats message times relative to the local today, and byte counts in binary units. The one- and
 * two-argument time forms pass through to the four-argument one, with translated defaults.
 */
#include "service/MyHelper.h"

#include <QCoreApplication>

MyHelper* MyHelper::shareHelper() {
    static MyHelper* const instance = new MyHelper;
    return instance;
}

QString MyHelper::getReadableTime(const QDateTime& date) const {
    return getReadableTime(date, QDateTime::currentDateTime());
}

QString MyHelper::getReadableTime(const QDateTime& date, const QDateTime& now) const {
    return getReadableTime(date, now, QCoreApplication::translate("MyHelper", "今天 %1"),
                           QCoreApplication::translate("MyHelper", "昨天 %1"));
}

QString MyHelper::getReadableTime(const QDateTime& date, const QDateTime& now, const QString& todayText,
                                  const QString& yesterdayText) const {
    const QDateTime local = date.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == today) return todayText.arg(clock);
    // Yesterday is found by moving the date one day forward: 23:50 yesterday plus 86400 s lands on
    // today, while two days ago lands on yesterday and falls through to the full date.
    if (local.addSecs(86400).date() == today) return yesterdayText.arg(clock);
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString MyHelper::convertSizeToReadable(uint64_t size) const {
    if (size < 1024) return QString::asprintf("%lluB", static_cast<unsigned long long>(size));
    if (size < 1048576) return QString::asprintf("%.1fKB", static_cast<double>(size) / 1024.0);
    // The shift drops the bits below a KiB first: 1,572,864 bytes becomes 1536 and prints "1.5MB".
    if (size < 1073741824) return QString::asprintf("%.1fMB", static_cast<double>(size >> 10) / 1024.0);
    return QString::asprintf("%.1fGB", static_cast<double>(size >> 20) / 1024.0);
}
