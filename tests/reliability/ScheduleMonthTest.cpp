// A month of schedules: dozens of schedules of every kind run for 30
// simulated days in a zone with daylight saving, through clock jumps both
// ways, a suspend, and two restarts from the stored rows. What fires is
// compared with an independent walk: the planned moments worked out from
// each schedule's kind (not from its plan string), and the missed-moment
// rules applied to the same clock readings the program saw.
#include "data/Stores.h"
#include "schedule/EventList.h"
#include "schedule/PlanString.h"
#include "schedule/ScheduleRegistration.h"
#include "schedule/ScheduleRowStore.h"

#include <QTemporaryDir>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace qv;

namespace {

// The program reads local time (QDateTime::currentDateTime), so the zone
// under test is the process's own: TZ, set for the test and put back after.
class LocalZone
{
public:
    explicit LocalZone(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

struct Plan
{
    QString id;
    ScheduleSettings settings;
};

ScheduleSettings base(ScheduleType type, QTime at, QDate startDate = QDate(2026, 10, 10))
{
    ScheduleSettings s;
    s.type = type;
    s.start = QDateTime(startDate, at);
    s.endDate = scheduleZeroDateTime();
    s.onceDate = startDate;
    return s;
}

// Every kind, at times that meet the jumps, the suspend, the restarts and
// the repeated hour of the change back to standard time (25 October).
std::vector<Plan> plans()
{
    std::vector<Plan> out;
    auto add = [&](const ScheduleSettings &s) { out.push_back({QStringLiteral("p%1").arg(out.size()), s}); };
    const QTime times[] = {QTime(0, 0), QTime(2, 30), QTime(3, 10), QTime(7, 5),  QTime(8, 0),
                           QTime(9, 0), QTime(10, 0), QTime(12, 0), QTime(23, 55)};
    for (int k : {1, 2, 3, 7, 10}) {
        for (int i = 0; i < 3; ++i) {
            ScheduleSettings s = base(ScheduleType::Daily, times[(k + i * 4) % 9]);
            s.everyDays = k;
            add(s);
        }
    }
    const std::vector<std::array<bool, 7>> weeks = {{true, false, false, false, false, false, false},
                                                    {true, false, true, false, true, false, false},
                                                    {false, false, false, false, false, true, true},
                                                    {true, true, true, true, true, true, true},
                                                    {false, true, false, true, false, false, false}};
    for (size_t i = 0; i < weeks.size(); ++i) {
        ScheduleSettings s = base(ScheduleType::Weekly, times[(i * 2 + 1) % 9]);
        s.weekDays = weeks[i];
        add(s);
    }
    for (int day : {1, 10, 15, 20, 25, 29, 31}) {
        ScheduleSettings s = base(ScheduleType::Monthly, times[day % 9]);
        s.monthDay = day;
        add(s);
    }
    for (int week = 0; week < 4; ++week) {
        for (int weekday : {0, 3, 6}) {
            ScheduleSettings s = base(ScheduleType::Monthly, times[(week + weekday) % 9]);
            s.monthlyOnWeekday = true;
            s.monthWeek = week;
            s.monthWeekday = weekday;
            add(s);
        }
    }
    // Once: before the run, in the forward jump, in the suspend, while not
    // running, in the repeated hour, on the last day.
    for (const QDateTime &at :
         {QDateTime(QDate(2026, 10, 9), QTime(12, 0)), QDateTime(QDate(2026, 10, 12), QTime(8, 0)),
          QDateTime(QDate(2026, 10, 16), QTime(5, 0)), QDateTime(QDate(2026, 10, 19), QTime(18, 0)),
          QDateTime(QDate(2026, 10, 25), QTime(2, 40)), QDateTime(QDate(2026, 11, 8), QTime(7, 5))}) {
        ScheduleSettings s = base(ScheduleType::Once, at.time(), QDate(2026, 10, 1));
        s.onceDate = at.date();
        add(s);
    }
    // A later start and an end inside the month.
    ScheduleSettings late = base(ScheduleType::Daily, QTime(9, 0), QDate(2026, 10, 21));
    add(late);
    ScheduleSettings ending = base(ScheduleType::Daily, QTime(12, 0));
    ending.endDate = QDateTime(QDate(2026, 10, 18), QTime(0, 0));
    add(ending);
    ScheduleSettings paused = base(ScheduleType::Daily, QTime(8, 0));
    paused.paused = true;
    add(paused);
    for (Plan &p : out)
        p.settings.planString = buildPlanString(p.settings);
    return out;
}

// The days a schedule's kind names, from the settings alone.
bool kindMatches(const ScheduleSettings &s, const QDate &d)
{
    switch (s.type) {
    case ScheduleType::Daily:
        // Every k-th day counted from each month's first.
        return (d.day() - 1) % qMax(1, s.everyDays) == 0;
    case ScheduleType::Weekly: return s.weekDays[size_t(d.dayOfWeek() - 1)];
    case ScheduleType::Monthly:
        if (!s.monthlyOnWeekday)
            return d.day() == s.monthDay;
        // Week 0..2 are days 1-7, 8-14, 15-21; the fourth runs from 22 to the end.
        if (d.dayOfWeek() != s.monthWeekday + 1)
            return false;
        return s.monthWeek >= 3 ? d.day() >= 22 : (d.day() - 1) / 7 == s.monthWeek;
    case ScheduleType::Once: return d == s.onceDate;
    case ScheduleType::None: break;
    }
    return false;
}

// The first instant whose local wall clock shows the date and time, found
// by walking the minutes around it: a time the clocks pass twice counts once.
QDateTime firstInstantShowing(const QDate &d, const QTime &t)
{
    const qint64 around = QDateTime(d, t).toSecsSinceEpoch();
    for (qint64 s = around - 3 * 3600; s <= around + 3 * 3600; s += 60) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(s);
        if (at.date() == d && at.time() == t)
            return at;
    }
    return QDateTime();
}

std::vector<QDateTime> plannedMoments(const ScheduleSettings &s, QDate from, QDate to)
{
    std::vector<QDateTime> out;
    if (s.paused)
        return out;
    const QDateTime validFrom(s.start.date(), QTime(0, 0));
    for (QDate d = from; d <= to; d = d.addDays(1)) {
        if (!kindMatches(s, d))
            continue;
        const QDateTime m = firstInstantShowing(d, QTime(s.start.time().hour(), s.start.time().minute()));
        if (!m.isValid())
            continue; // skipped by a change to summer time
        if (m <= validFrom || (!isUnsetDateTime(s.endDate) && m > s.endDate))
            continue;
        out.push_back(m);
    }
    return out;
}

using Firing = std::pair<QString, QDateTime>; // plan id, moment

// What the program does between two events of the simulation.
struct Step
{
    qint64 realSecs; // seconds after the simulation's start
    enum Kind { Jump, Suspend, Restart } kind;
    qint64 amount; // clock change, suspend length or time not running (seconds)
    qint64 clockChangeWhileDown = 0;
};

} // namespace

TEST(ScheduleMonth, EveryMomentFiresOnceOrIsSkippedByTheRules)
{
    LocalZone zone("Europe/Berlin");
    const QDateTime summer(QDate(2026, 10, 20), QTime(12, 0));
    const QDateTime winter(QDate(2026, 10, 30), QTime(12, 0));
    ASSERT_EQ(summer.offsetFromUtc(), 7200) << "the zone database has no Europe/Berlin";
    ASSERT_EQ(winter.offsetFromUtc(), 3600);

    const std::vector<Plan> all = plans();
    ASSERT_GE(all.size(), 40u);
    const QDateTime simStart(QDate(2026, 10, 10), QTime(0, 0));
    const qint64 start = simStart.toSecsSinceEpoch();
    const qint64 stepSecs = 5 * 60;
    const qint64 day = 86400, hour = 3600;
    const qint64 graceSecs = ScheduledEvent::DefaultGraceSecs;
    const std::vector<Step> script = {
        {2 * day + 6 * hour + 52 * 60, Step::Jump, 3 * hour},                          // clock set forward
        {4 * day + 10 * hour + 5 * 60, Step::Jump, -2 * hour},                         // back over a fired 10:00
        {6 * day + 3 * hour, Step::Suspend, 6 * hour + 20 * 60},                       // the machine sleeps
        {8 * day + 12 * hour, Step::Jump, -hour},                                      // clock corrected
        {9 * day + 12 * hour, Step::Restart, 10 * hour},                               // down for ten hours
        {17 * day + 10 * hour + 2 * 60, Step::Jump, 20 * 60},                          // small jump forward
        {20 * day + 9 * hour + 46 * 60, Step::Restart, 4 * 60, -(hour + 7 * 60 + 13)}, // restarts with its clock back
        {21 * day, Step::Jump, hour + 7 * 60 + 13},                                    // and set right again
    };
    const qint64 end = 30 * day;

    // The stored rows, as the program keeps them.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        Stores stores;
        stores.load(dir.path());
        for (const Plan &p : all) {
            ScheduleRow row;
            row.parent_id = QStringLiteral("svc");
            row.id = p.id;
            row = rowWithSettings(row, p.settings);
            stores.scriptsTable.append();
            stores.scriptsTable.setValue(QStringLiteral("parent_id"), row.parent_id);
            stores.scriptsTable.setValue(QStringLiteral("id"), row.id);
            writeScheduleRow(stores.scriptsTable, row);
            stores.scriptsTable.post();
        }
        stores.saveScripts();
    }

    // The independent side: planned moments per plan and the rules.
    std::map<QString, std::vector<QDateTime>> planned;
    for (const Plan &p : all)
        planned[p.id] = plannedMoments(p.settings, QDate(2026, 10, 1), QDate(2026, 11, 12));
    std::map<QString, QDateTime> expectedLast; // last fired, as the rows keep it across restarts
    std::vector<Firing> expected, fired;
    std::multiset<Firing> firedCount;
    int skippedLate = 0, notRefired = 0;

    ManualClock clock;
    qint64 offset = 0; // what the clock shows minus the real time
    auto reading = [&](qint64 real) { return QDateTime::fromSecsSinceEpoch(start + real + offset); };

    std::unique_ptr<Stores> stores;
    std::unique_ptr<EventList> events;
    auto startProgram = [&](qint64 real) {
        clock.set(reading(real));
        stores = std::make_unique<Stores>();
        stores->load(dir.path());
        events = std::make_unique<EventList>(clock);
        DataTable &t = stores->scriptsTable;
        for (t.first(); !t.eof(); t.next()) {
            const ScheduleRow row = readScheduleRow(t);
            registerScheduledRun(*events, row, [&](ScheduledEvent &e) {
                fired.push_back({e.id(), e.lastFired()});
                firedCount.insert({e.id(), e.lastFired()});
                // The run writes its time to the row, as a submission does.
                DataTable &s = stores->scriptsTable;
                ASSERT_TRUE(
                    s.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {QStringLiteral("svc"), e.id()}));
                s.edit();
                s.setValue(QStringLiteral("event_last_run"), clock.now());
                s.post();
            });
        }
    };
    auto stopProgram = [&] {
        stores->saveScripts();
        events.reset();
        stores.reset();
    };

    startProgram(0);
    QDateTime previous = clock.now();
    size_t next = 0;
    for (qint64 real = stepSecs; real <= end; real += stepSecs) {
        bool restarted = false;
        while (next < script.size() && script[next].realSecs <= real) {
            const Step &s = script[next++];
            if (s.kind == Step::Jump) {
                offset += s.amount;
            } else if (s.kind == Step::Suspend) {
                real += s.amount; // no checks while asleep
            } else {
                stopProgram();
                real += s.amount;
                offset += s.clockChangeWhileDown;
                startProgram(real);
                if (qEnvironmentVariableIsSet("QV_SCHEDULE_TRACE"))
                    std::printf("restart at %s\n", qPrintable(clock.now().toString(Qt::ISODate)));
                previous = clock.now();
                restarted = true;
            }
        }
        if (restarted)
            continue;
        const QDateTime now = reading(real);
        clock.set(now);
        events->checkNow();

        // The rules on the same readings: a moment passed since the last
        // reading fires once when no older than the grace period and later
        // than the last fired moment (the stored last run after a restart).
        for (const Plan &p : all) {
            for (const QDateTime &m : planned[p.id]) {
                if (!(previous < m && m <= now))
                    continue;
                const QDateTime last = expectedLast.count(p.id) ? expectedLast[p.id] : QDateTime();
                if (last.isValid() && m <= last) {
                    ++notRefired;
                    continue;
                }
                if (m.secsTo(now) > graceSecs) {
                    ++skippedLate;
                    continue;
                }
                expected.push_back({p.id, m});
                expectedLast[p.id] = now; // the row's last run: the moment it fired at
            }
        }
        previous = now;
    }
    stopProgram();
    if (qEnvironmentVariableIsSet("QV_SCHEDULE_TRACE"))
        for (const auto &[id, m] : fired)
            std::printf("fired %s %s\n", qPrintable(id), qPrintable(m.toString(QStringLiteral("yyyy-MM-dd hh:mm t"))));

    for (auto it = firedCount.begin(); it != firedCount.end(); it = firedCount.upper_bound(*it)) {
        const Firing &f = *it;
        EXPECT_EQ(firedCount.count(f), 1u)
            << f.first.toStdString() << " fired twice for " << f.second.toString(Qt::ISODate).toStdString();
    }
    auto text = [](const Firing &f) {
        return (f.first + QLatin1Char(' ') + f.second.toString(QStringLiteral("yyyy-MM-dd hh:mm t"))).toStdString();
    };
    const std::multiset<Firing> expectedSet(expected.begin(), expected.end());
    std::string unexpected, missing;
    for (const Firing &f : firedCount)
        if (!expectedSet.count(f))
            unexpected += text(f) + "\n";
    for (const Firing &f : expectedSet)
        if (!firedCount.count(f))
            missing += text(f) + "\n";
    EXPECT_EQ(unexpected, "") << "fired, but not by the rules";
    EXPECT_EQ(missing, "") << "due by the rules, but did not fire";
    EXPECT_EQ(fired.size(), expected.size());
    // The scenario met the rules it is about.
    EXPECT_GT(expected.size(), 250u);
    EXPECT_GT(skippedLate, 0);
    EXPECT_GT(notRefired, 0);
}
