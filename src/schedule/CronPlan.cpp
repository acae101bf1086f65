#include "schedule/CronPlan.h"

#include "schedule/PlanString.h"
#include "util/Error.h"

#include <QStringList>
#include <QTimeZone>

namespace qv {

namespace {

const QString errorType = QStringLiteral("ECronPlanError");

struct FieldRange
{
    const char *name;
    int first;
    int last;
};

constexpr FieldRange fieldRanges[7] = {
    {"second", 0, 59},
    {"minute", 0, 59},
    {"hour", 0, 23},
    {"day of month", 1, 31},
    {"month", 1, 12},
    {"day of week", 1, 7},
    {"year", CronPlan::FirstYear, CronPlan::LastYear},
};

[[noreturn]] void fail(const QString &plan, const QString &why)
{
    throw Error(QStringLiteral("Invalid schedule plan \"%1\": %2").arg(plan, why), errorType);
}

// Sets bit (value - range.first) for every value the field selects.
template<size_t N>
void parseField(const QString &plan, const QString &field, const FieldRange &range, std::bitset<N> &bits, int offset)
{
    const QString name = QString::fromLatin1(range.name);
    if (field == QLatin1String("*")) {
        for (int v = range.first; v <= range.last; ++v)
            bits.set(size_t(v - offset));
        return;
    }
    if (field.startsWith(QLatin1String("*/"))) {
        bool ok = false;
        const int step = field.mid(2).toInt(&ok);
        if (!ok || step < 1 || !field.mid(2).at(0).isDigit())
            fail(plan, QStringLiteral("the %1 field \"%2\" needs a step of at least 1 after \"*/\"").arg(name, field));
        for (int v = range.first; v <= range.last; v += step)
            bits.set(size_t(v - offset));
        return;
    }
    const QStringList items = field.split(QLatin1Char(','));
    for (const QString &item : items) {
        bool ok = false;
        const int v = item.toInt(&ok);
        if (!ok || item.isEmpty() || !item.at(0).isDigit())
            fail(plan,
                 QStringLiteral("the %1 field \"%2\" is not \"*\", \"*/k\", a number or a list of numbers")
                     .arg(name, field));
        if (v < range.first || v > range.last)
            fail(plan,
                 QStringLiteral("%1 in the %2 field is outside %3 to %4")
                     .arg(v)
                     .arg(name)
                     .arg(range.first)
                     .arg(range.last));
        bits.set(size_t(v - offset));
    }
}

// The first set bit at or after `from`, or -1.
template<size_t N>
int nextSet(const std::bitset<N> &bits, int from)
{
    for (int i = qMax(from, 0); i < int(N); ++i) {
        if (bits.test(size_t(i)))
            return i;
    }
    return -1;
}

// A date-time with the given wall-clock date and time, in the same zone as `like`.
QDateTime wallClock(const QDateTime &like, const QDate &date, const QTime &time)
{
    switch (like.timeSpec()) {
    case Qt::TimeZone: return QDateTime(date, time, like.timeZone());
    case Qt::OffsetFromUTC: return QDateTime(date, time, Qt::OffsetFromUTC, like.offsetFromUtc());
    default: return QDateTime(date, time, like.timeSpec());
    }
}

// A wall-clock time repeated by a change back to standard time stands for
// its first occurrence. Which one the constructor gives is not reliable (for
// local time it depends on the C library's state), and taking the second
// would let a plan fire again an hour after it fired.
QDateTime firstOccurrence(const QDateTime &t)
{
    if (!t.isValid())
        return t;
    // Clocks go back by at most a few hours, and the changes lie months apart.
    const int before = t.addSecs(-6 * 3600).offsetFromUtc();
    const int now = t.offsetFromUtc();
    if (before <= now)
        return t;
    const QDateTime earlier = t.addSecs(-(before - now));
    return earlier.date() == t.date() && earlier.time() == t.time() ? earlier : t;
}

} // namespace

CronPlan CronPlan::parse(const QString &text)
{
    const QStringList fields = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() != 7)
        fail(text,
             QStringLiteral("expected 7 fields (second, minute, hour, day of month, month, day of week, year), "
                            "found %1")
                 .arg(fields.size()));
    CronPlan plan;
    parseField(text, fields[0], fieldRanges[0], plan.m_second, 0);
    parseField(text, fields[1], fieldRanges[1], plan.m_minute, 0);
    parseField(text, fields[2], fieldRanges[2], plan.m_hour, 0);
    parseField(text, fields[3], fieldRanges[3], plan.m_day, 0);
    parseField(text, fields[4], fieldRanges[4], plan.m_month, 0);
    parseField(text, fields[5], fieldRanges[5], plan.m_weekday, 0);
    parseField(text, fields[6], fieldRanges[6], plan.m_year, FirstYear);
    plan.m_text = text;
    plan.m_valid = true;
    return plan;
}

bool CronPlan::dayMatches(const QDate &date) const
{
    const int y = date.year();
    return y >= FirstYear && y <= LastYear && m_year.test(size_t(y - FirstYear)) && m_month.test(size_t(date.month()))
        && m_day.test(size_t(date.day())) && m_weekday.test(size_t(date.dayOfWeek()));
}

bool CronPlan::matches(const QDateTime &moment) const
{
    if (!m_valid || !moment.isValid() || moment.time().msec() != 0)
        return false;
    const QTime t = moment.time();
    return dayMatches(moment.date()) && m_hour.test(size_t(t.hour())) && m_minute.test(size_t(t.minute()))
        && m_second.test(size_t(t.second()));
}

QDateTime CronPlan::nextAfter(const QDateTime &after, const QDateTime &validFrom, const QDateTime &validTo) const
{
    if (!m_valid || !after.isValid())
        return QDateTime();
    QDateTime floor = after;
    if (!isUnsetDateTime(validFrom) && validFrom > floor)
        floor = validFrom;
    const bool bounded = !isUnsetDateTime(validTo);
    if (bounded && validTo <= floor)
        return QDateTime();

    // The first whole second strictly after the floor.
    const qint64 ms = floor.toMSecsSinceEpoch();
    const qint64 intoSecond = ((ms % 1000) + 1000) % 1000;
    const QDateTime first = floor.addMSecs(1000 - intoSecond);
    // Only a shortcut for the search: the day after the end's date in UTC
    // bounds the wall-clock dates in any zone; the exact test is below.
    const QDate lastDate = bounded ? validTo.toUTC().date().addDays(1) : QDate(LastYear, 12, 31);

    int y = first.date().year(), mo = first.date().month(), d = first.date().day();
    int h = first.time().hour(), mi = first.time().minute(), s = first.time().second();

    // Walk the fields from the largest down; a field that does not match
    // moves to its next matching value and resets the smaller ones.
    for (;;) {
        if (y > LastYear)
            return QDateTime();
        if (y < FirstYear) {
            y = FirstYear, mo = 1, d = 1, h = 0, mi = 0, s = 0;
            continue;
        }
        const int yi = nextSet(m_year, y - FirstYear);
        if (yi < 0)
            return QDateTime();
        if (yi + FirstYear != y) {
            y = yi + FirstYear, mo = 1, d = 1, h = 0, mi = 0, s = 0;
            continue;
        }
        const int m = nextSet(m_month, mo);
        if (m < 0) {
            ++y, mo = 1, d = 1, h = 0, mi = 0, s = 0;
            continue;
        }
        if (m != mo) {
            mo = m, d = 1, h = 0, mi = 0, s = 0;
            continue;
        }
        const QDate date(y, mo, 1);
        if (d > date.daysInMonth()) {
            ++mo, d = 1, h = 0, mi = 0, s = 0;
            if (mo > 12)
                ++y, mo = 1;
            continue;
        }
        const QDate day(y, mo, d);
        if (day > lastDate)
            return QDateTime();
        if (!m_day.test(size_t(d)) || !m_weekday.test(size_t(day.dayOfWeek()))) {
            ++d, h = 0, mi = 0, s = 0;
            continue;
        }
        const int hh = nextSet(m_hour, h);
        if (hh < 0) {
            ++d, h = 0, mi = 0, s = 0;
            continue;
        }
        if (hh != h) {
            h = hh, mi = 0, s = 0;
            continue;
        }
        const int mm = nextSet(m_minute, mi);
        if (mm < 0) {
            ++h, mi = 0, s = 0;
            if (h > 23)
                ++d, h = 0;
            continue;
        }
        if (mm != mi) {
            mi = mm, s = 0;
            continue;
        }
        const int ss = nextSet(m_second, s);
        if (ss < 0) {
            ++mi, s = 0;
            if (mi > 59) {
                mi = 0, ++h;
                if (h > 23)
                    ++d, h = 0;
            }
            continue;
        }
        s = ss;

        const QTime time(h, mi, s);
        const QDateTime candidate = firstOccurrence(wallClock(first, day, time));
        // A wall-clock time skipped by a daylight-saving change does not
        // exist; one repeated by it counts once (its first occurrence).
        if (!candidate.isValid() || candidate.time() != time || candidate.date() != day || candidate < first) {
            ++s;
            if (s > 59) {
                s = 0, ++mi;
                if (mi > 59) {
                    mi = 0, ++h;
                    if (h > 23)
                        ++d, h = 0;
                }
            }
            continue;
        }
        if (bounded && candidate > validTo)
            return QDateTime();
        return candidate;
    }
}

} // namespace qv
