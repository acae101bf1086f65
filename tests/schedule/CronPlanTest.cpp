#include "schedule/CronPlan.h"
#include "schedule/PlanString.h"
#include "util/Error.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using namespace qv;

namespace {

QDateTime dt(const char *text)
{
    // "yyyy-MM-dd HH:mm:ss[.zzz]", local time
    QString s = QString::fromLatin1(text);
    QDateTime t = QDateTime::fromString(s, s.contains('.') ? "yyyy-MM-dd HH:mm:ss.zzz" : "yyyy-MM-dd HH:mm:ss");
    EXPECT_TRUE(t.isValid()) << text;
    return t;
}

} // namespace

TEST(CronPlan, NextMoments)
{
    struct Case
    {
        const char *what;
        const char *plan;
        const char *after;
        const char *validFrom; // "" = unbounded
        const char *validTo;   // "" = unbounded
        const char *expected;  // "" = none
    };
    const Case cases[] = {
        {"daily, later today", "0 5 8 * * * *", "2014-11-05 07:00:00", "", "", "2014-11-05 08:05:00"},
        {"strictly after the moment itself", "0 5 8 * * * *", "2014-11-05 08:05:00", "", "", "2014-11-06 08:05:00"},
        {"fraction before the moment", "0 5 8 * * * *", "2014-11-05 08:04:59.500", "", "", "2014-11-05 08:05:00"},
        {"fraction after the moment", "0 5 8 * * * *", "2014-11-05 08:05:00.001", "", "", "2014-11-06 08:05:00"},
        {"every 2 days: 31st then 1st", "0 5 8 */2 * * *", "2015-01-31 08:05:00", "", "", "2015-02-01 08:05:00"},
        {"every 3 days restarts on the 1st", "0 5 8 */3 * * *", "2015-01-28 09:00:00", "", "", "2015-01-31 08:05:00"},
        {"every 3 days after the 31st", "0 5 8 */3 * * *", "2015-01-31 09:00:00", "", "", "2015-02-01 08:05:00"},
        {"every 3 days, 30-day month", "0 5 8 */3 * * *", "2015-04-28 09:00:00", "", "", "2015-05-01 08:05:00"},
        {"fourth week reaches 31", "0 5 8 22,23,24,25,26,27,28,29,30,31 * 2 *", "2015-03-24 08:05:00", "", "",
         "2015-03-31 08:05:00"},
        {"fourth week skips short month", "0 5 8 22,23,24,25,26,27,28,29,30,31 * 2 *", "2015-03-31 08:05:00", "", "",
         "2015-04-28 08:05:00"},
        {"second Tuesday", "0 5 8 8,9,10,11,12,13,14 * 2 *", "2014-11-05 09:00:00", "", "", "2014-11-11 08:05:00"},
        {"once, ahead", "0 5 8 31 1 * 2015", "2014-11-05 09:00:00", "", "", "2015-01-31 08:05:00"},
        {"once, in the past", "0 5 8 31 1 * 2015", "2015-01-31 08:05:00", "", "", ""},
        {"29 February", "0 0 12 29 2 * *", "2015-03-01 00:00:00", "", "", "2016-02-29 12:00:00"},
        {"29 February every 4 years", "0 0 12 29 2 * *", "2016-02-29 12:00:00", "", "", "2020-02-29 12:00:00"},
        {"29 February on a Monday", "0 0 0 29 2 1 *", "2016-02-29 00:00:00", "", "", "2044-02-29 00:00:00"},
        {"31 February never", "0 0 0 31 2 * *", "2014-11-05 09:00:00", "", "", ""},
        {"year list", "0 0 0 1 1 * 2030,2040", "2030-01-01 00:00:00", "", "", "2040-01-01 00:00:00"},
        {"year step from 1900", "0 0 0 1 1 * */100", "2014-11-05 09:00:00", "", "", "2100-01-01 00:00:00"},
        {"last year of the range", "0 0 0 * * * 3000", "3000-12-31 00:00:00", "", "", ""},
        {"Sunday is 7", "0 0 9 * * 7 *", "2014-11-05 09:00:00", "", "", "2014-11-09 09:00:00"},
        {"Monday is 1", "0 0 9 * * 1 *", "2014-11-09 09:00:00", "", "", "2014-11-10 09:00:00"},
        {"new year rollover", "0 0 0 1 * * *", "2014-12-31 23:59:59", "", "", "2015-01-01 00:00:00"},
        {"seconds step", "*/15 * * * * * *", "2014-11-05 09:00:14", "", "", "2014-11-05 09:00:15"},
        {"seconds carry into the hour", "0,30 * * * * * *", "2014-11-05 09:59:30", "", "", "2014-11-05 10:00:00"},
        {"valid-from later than now", "0 5 8 * * * *", "2014-11-05 09:00:00", "2014-12-01 00:00:00", "",
         "2014-12-01 08:05:00"},
        {"valid-from earlier than now", "0 5 8 * * * *", "2014-11-05 09:00:00", "2014-01-01 00:00:00", "",
         "2014-11-06 08:05:00"},
        {"valid-from is exclusive", "0 0 0 * * * *", "2014-11-05 09:00:00", "2014-12-01 00:00:00", "",
         "2014-12-02 00:00:00"},
        {"valid-to inclusive", "0 5 8 * * * *", "2014-11-05 09:00:00", "", "2014-11-06 08:05:00",
         "2014-11-06 08:05:00"},
        {"valid-to a second short", "0 5 8 * * * *", "2014-11-05 09:00:00", "", "2014-11-06 08:04:59", ""},
        {"valid-to already passed", "0 5 8 * * * *", "2014-11-05 09:00:00", "", "2014-11-01 00:00:00", ""},
        {"zero valid-to is no end", "0 5 8 * * * *", "2014-11-05 09:00:00", "1899-12-30 00:00:00",
         "1899-12-30 00:00:00", "2014-11-06 08:05:00"},
    };
    for (const auto &c : cases) {
        const CronPlan plan = CronPlan::parse(QString::fromLatin1(c.plan));
        const QDateTime from = *c.validFrom ? dt(c.validFrom) : QDateTime();
        const QDateTime to = *c.validTo ? dt(c.validTo) : QDateTime();
        const QDateTime next = plan.nextAfter(dt(c.after), from, to);
        if (*c.expected) {
            EXPECT_EQ(next, dt(c.expected)) << c.what << ": got " << next.toString(Qt::ISODate).toStdString();
            EXPECT_TRUE(plan.matches(next)) << c.what;
        } else {
            EXPECT_FALSE(next.isValid()) << c.what << ": got " << next.toString(Qt::ISODate).toStdString();
        }
    }
}

// The field-skipping search must agree with a plain minute-by-minute walk.
TEST(CronPlan, AgreesWithMinuteByMinuteWalk)
{
    const char *plans[] = {
        "0 5 8 */3 * * *",      "0 30 23 * * 6,7 *", "0 0 0 22,23,24,25,26,27,28,29,30,31 * 5 *",
        "0 */20 */7 */2 * * *", "0 15 6 31 * * *",   "0 0 12 1,15 * 1,2,3 2015",
    };
    // In UTC, which keeps the walk quick; the plan works in whatever zone it is given.
    const QDateTime starts[] = {QDateTime(QDate(2014, 12, 30), QTime(23, 59, 30), Qt::UTC),
                                QDateTime(QDate(2015, 2, 27), QTime(8, 5), Qt::UTC),
                                QDateTime(QDate(2015, 6, 30), QTime(12, 0, 0, 250), Qt::UTC)};
    for (const char *text : plans) {
        const CronPlan plan = CronPlan::parse(QString::fromLatin1(text));
        for (const QDateTime &start : starts) {
            QDateTime walk = start.addMSecs(-start.time().msec());
            walk = walk.addSecs(60 - walk.time().second());
            const QDateTime end = start.addDays(62);
            while (walk <= end && !plan.matches(walk))
                walk = walk.addSecs(60);
            const QDateTime expected = walk <= end ? walk : QDateTime();
            const QDateTime got = plan.nextAfter(start);
            if (expected.isValid())
                EXPECT_EQ(got, expected) << text << " after " << start.toString(Qt::ISODate).toStdString();
            else
                EXPECT_TRUE(!got.isValid() || got > end) << text;
        }
    }
}

TEST(CronPlan, MalformedPlansAreRejected)
{
    struct Case
    {
        const char *plan;
        const char *mentions;
    };
    const Case cases[] = {
        {"", "expected 7 fields"},
        {"0 5 8 * * *", "found 6"},
        {"0 5 8 * * * * *", "found 8"},
        {"60 0 0 * * * *", "second field"},
        {"0 60 0 * * * *", "minute field"},
        {"0 0 24 * * * *", "hour field"},
        {"0 0 0 0 * * *", "day of month field"},
        {"0 0 0 32 * * *", "day of month field"},
        {"0 0 0 * 13 * *", "month field"},
        {"0 0 0 * * 0 *", "day of week field"},
        {"0 0 0 * * 8 *", "day of week field"},
        {"0 0 0 * * * 1899", "year field"},
        {"0 0 0 * * * 3001", "year field"},
        {"0 0 0 */0 * * *", "step of at least 1"},
        {"0 0 0 */ * * *", "step of at least 1"},
        {"0 0 0 1-5 * * *", "\"1-5\""},
        {"0 0 0 1,,2 * * *", "\"1,,2\""},
        {"0 0 0 ? * * *", "\"?\""},
        {"0 0 0 * * -1 *", "\"-1\""},
        {"a b c d e f g", "\"a\""},
    };
    for (const auto &c : cases) {
        try {
            CronPlan::parse(QString::fromLatin1(c.plan));
            ADD_FAILURE() << "accepted: " << c.plan;
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.plan))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.mentions))) << e.message().toStdString();
        }
    }
    EXPECT_FALSE(CronPlan().nextAfter(dt("2014-11-05 09:00:00")).isValid());
}

// Wall-clock plans across daylight-saving changes: a skipped time does not
// happen that day, a repeated time happens once.
TEST(CronPlan, DaylightSavingChanges)
{
    const QTimeZone berlin("Europe/Berlin");
    if (!berlin.isValid())
        GTEST_SKIP() << "no time zone data";
    const CronPlan plan = CronPlan::parse("0 30 2 * * * *");
    const QDateTime beforeSpring(QDate(2015, 3, 28), QTime(3, 0), berlin);
    EXPECT_EQ(plan.nextAfter(beforeSpring), QDateTime(QDate(2015, 3, 30), QTime(2, 30), berlin));

    // 02:30 comes twice on 25 October (summer time, then standard time); the
    // constructor may give either, so both are made from UTC.
    const QDateTime firstOccurrence = QDateTime(QDate(2015, 10, 25), QTime(0, 30), QTimeZone::utc()).toTimeZone(berlin);
    const QDateTime secondOccurrence = firstOccurrence.addSecs(3600);
    ASSERT_EQ(secondOccurrence.time(), QTime(2, 30));
    const QDateTime nextDay(QDate(2015, 10, 26), QTime(2, 30), berlin);
    EXPECT_EQ(plan.nextAfter(firstOccurrence.addSecs(-60)), firstOccurrence);
    EXPECT_EQ(plan.nextAfter(firstOccurrence), nextDay);
    // Past the first one, the repeated wall-clock time is not a new moment.
    EXPECT_EQ(plan.nextAfter(secondOccurrence.addSecs(-60)), nextDay);
}
