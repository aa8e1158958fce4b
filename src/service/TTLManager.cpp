#include "service/TTLManager.h"

#include <QDateTime>

#include <cmath>
#include <limits>

TTLManager* TTLManager::shareManager() {
    static TTLManager* const instance = new TTLManager;
    return instance;
}

int64_t TTLManager::readSigned64(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    // Accumulate as a negative number so that INT64_MIN is reachable.
    int64_t value = 0;
    bool clamped = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        const int digit = c.unicode() - '0';
        if (clamped) continue;
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
            clamped = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (clamped) return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    if (negative) return value;
    return value == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -value;
}

void TTLManager::setTTL(const QString& text) { setTTL(text, QDateTime::currentMSecsSinceEpoch()); }

void TTLManager::setTTL(const QString& text, qint64 receivedMSecsSinceEpoch) {
    const int64_t answer = readSigned64(text);
    // The service's clock plus ten seconds; saturate instead of overflowing on absurd answers.
    ttlFetchFromServer_ = answer > std::numeric_limits<int64_t>::max() - 10 ? std::numeric_limits<int64_t>::max() : answer + 10;
    timeOfLastFresh_ = receivedMSecsSinceEpoch;
    needFresh_ = false;
}

QString TTLManager::ttl() const { return ttlAt(QDateTime::currentMSecsSinceEpoch()); }

QString TTLManager::ttlAt(qint64 nowMSecsSinceEpoch) const {
    const double base = static_cast<double>(ttlFetchFromServer_.value_or(0));
    const double elapsed = timeOfLastFresh_ ? static_cast<double>(nowMSecsSinceEpoch - *timeOfLastFresh_) / 1000.0 : 0.0;
    const double estimate = std::trunc(base + elapsed);
    // A clock set far back (or a negative answer) must not wrap around to a huge unsigned number;
    // the estimate bottoms out at 0 and tops out at the unsigned range.
    if (!(estimate > 0)) return QStringLiteral("0");
    if (estimate >= 18446744073709551616.0) return QString::number(std::numeric_limits<uint64_t>::max());
    return QString::number(static_cast<uint64_t>(estimate));
}
