#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The client's estimate of the service's clock, sent as `_t` with every call. The phone's own
// clock is not trusted: the service is asked for its time once, and from then on the estimate is
// that answer plus the time elapsed locally. Memory only: every process asks again before its
// first call. Main thread only.
class TTLManager {
public:
    static TTLManager* shareManager();

    // The current estimate: answer + 10 + whole seconds elapsed since the answer arrived,
    // in decimal digits.
    QString ttl() const;
    // The estimate as it will be at the local moment `nowMSecsSinceEpoch`.
    QString ttlAt(qint64 nowMSecsSinceEpoch) const;

    // Stores an answer of the service (its time in seconds, as text) received now.
    void setTTL(const QString& text);
    // The same for an answer received at a given local moment.
    void setTTL(const QString& text, qint64 receivedMSecsSinceEpoch);

    bool needFresh() const { return needFresh_; }
    void setNeedFresh() { needFresh_ = true; }

    // The service time is a whole number of seconds; the answer is read as a signed 64-bit integer
    // the lenient way: leading blanks, an optional sign and the digits that follow (anything else
    // reads 0), clamped at the type's range.
    static int64_t readSigned64(const QString& text);

private:
    TTLManager() = default;

    std::optional<int64_t> ttlFetchFromServer_;
    std::optional<qint64> timeOfLastFresh_;  // milliseconds since 1970, local wall clock
    bool needFresh_ = true;
};
