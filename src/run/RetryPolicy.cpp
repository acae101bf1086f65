/*
 * Works out when a failed upload is tried again: the failure count picks a base delay, a random
 * number spreads it, and a Retry-After value can only move the result later. Nothing is stored,
 * and the time and random number are passed in, so the same input gives the same moment.
 */
#include "run/RetryPolicy.h"

#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace qv {

qint64 RetryPolicy::baseDelaySecs(int failures)
{
    if (failures <= 1)
        return 60;
    if (failures == 2)
        return 5 * 60;
    if (failures == 3)
        return 30 * 60;
    return 2 * 3600;
}

qint64 RetryPolicy::spreadDelaySecs(int failures, double random)
{
    const double r = std::clamp(random, 0.0, 1.0);
    // Random 0 gives the factor 0.8 and 1 gives 1.2, so a base of 300 seconds becomes 240 to 360.
    const double factor = 1.0 + Jitter * (2.0 * r - 1.0);
    return std::max<qint64>(1, qint64(std::llround(double(baseDelaySecs(failures)) * factor)));
}

qint64 RetryPolicy::retryAfterSecs(const QString &value, const QDateTime &now)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return -1;
    bool isNumber = false;
    const qint64 secs = v.toLongLong(&isNumber);
    if (isNumber)
        return secs < 0 ? -1 : std::min(secs, MaxRetryAfterSecs);
    // IMF-fixdate, e.g. "Wed, 21 Oct 2015 07:28:00 GMT"; always English and GMT.
    QString text = v;
    if (!text.endsWith(QLatin1String(" GMT")))
        return -1;
    text.chop(4);
    QDateTime at = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!at.isValid())
        return -1;
    at.setTimeZone(QTimeZone::utc());
    return std::clamp<qint64>(now.secsTo(at), 0, MaxRetryAfterSecs);
}

QDateTime RetryPolicy::nextAttempt(int failures, const QDateTime &now, const QString &retryAfter, double random)
{
    qint64 delay = spreadDelaySecs(failures, random);
    const qint64 asked = retryAfterSecs(retryAfter, now);
    // With 1000 seconds asked and random 0.5, the spread adds 100, so the wait is at least 1100
    // seconds.
    if (asked >= 0) {
        // Everyone told the same moment would come back together: spread later only.
        const qint64 spread = qint64(double(asked) * Jitter * std::clamp(random, 0.0, 1.0));
        delay = std::max(delay, asked + spread);
    }
    return now.addSecs(delay);
}

} // namespace qv
