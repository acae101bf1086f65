#pragma once

#include <QDateTime>
#include <QString>

namespace qv {

// When an upload that the collector did not acknowledge is tried again.
// Thousands of units may report to one collector on the same scheduled
// minute; a fixed back-off would bring them all back at the same moment,
// so every delay is spread by a random factor.
struct RetryPolicy
{
    // Spread of every delay: +-20 %.
    static constexpr double Jitter = 0.2;
    // A collector's Retry-After is taken up to this many seconds.
    static constexpr qint64 MaxRetryAfterSecs = 24 * 3600;

    // The delay after the n-th failed attempt (n from 1): 1 min, 5 min,
    // 30 min, then every 2 hours.
    static qint64 baseDelaySecs(int failures);
    // The base delay spread by random (0 <= random < 1; 0.5 leaves it as it is).
    static qint64 spreadDelaySecs(int failures, double random);
    // Seconds asked for by a Retry-After value (delta seconds or an HTTP
    // date, RFC 9110), counted from now; -1 when absent or not understood.
    static qint64 retryAfterSecs(const QString &value, const QDateTime &now);
    // The moment of the next attempt after the n-th failure at now. A
    // Retry-After is honoured: never earlier, spread only later.
    static QDateTime nextAttempt(int failures, const QDateTime &now, const QString &retryAfter, double random);
};

} // namespace qv
