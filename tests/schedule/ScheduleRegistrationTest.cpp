#include "schedule/ScheduleRegistration.h"
#include "schedule/ScheduleDisplay.h"
#include "util/Error.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

QDateTime at(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

ScheduleRow scheduled(const QString &parent, const QString &id, const QString &plan, bool enable = true)
{
    ScheduleRow row;
    row.parent_id = parent;
    row.id = id;
    row.schedual_type = 0;
    row.event_valid_from = at(2014, 11, 5);
    row.event_valid_to = scheduleZeroDateTime();
    row.event_cron_string = plan;
    row.event_enable = enable;
    row.event_next_run = scheduleZeroDateTime();
    return row;
}

struct RegistrationFixture : ::testing::Test
{
    ManualClock clock{at(2014, 11, 5, 9, 0)};
    EventList list{clock};
    QStringList ran; // names of the events whose handler ran

    ScheduleRegistration reg(const ScheduleRow &row)
    {
        return registerScheduledRun(list, row, [this](ScheduledEvent &e) { ran << e.name(); });
    }
};

} // namespace

TEST_F(RegistrationFixture, AddsANamedEventAndReportsItsNextRun)
{
    ScheduleRow row = scheduled("http://svc/", "12", "0 5 8 * * * *");
    const ScheduleRegistration r = reg(row);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(r.event->name(), "thttp://svc/12");
    EXPECT_EQ(r.event->id(), "12");
    EXPECT_TRUE(r.event->isRunning());
    EXPECT_EQ(r.nextRun, at(2014, 11, 6, 8, 5));
    EXPECT_TRUE(r.nextRunChanged);

    // At start-up the stored value is corrected only when it differs.
    row.event_next_run = r.nextRun;
    EXPECT_FALSE(reg(row).nextRunChanged);
}

TEST_F(RegistrationFixture, SchedulingAgainReusesTheEvent)
{
    const ScheduleRegistration first = reg(scheduled("S", "1", "0 5 8 * * * *"));
    // A stray second event of the same script: both are stopped, the last is reused.
    ScheduledEvent *stray = list.add();
    stray->setName("tS1");
    stray->setId("1");
    stray->setPlan("0 0 12 * * * *");
    stray->run();

    const ScheduleRegistration again = reg(scheduled("S", "1", "0 30 10 * * * *"));
    EXPECT_EQ(again.event, stray);
    EXPECT_EQ(list.count(), 2);
    EXPECT_FALSE(first.event->isRunning());
    EXPECT_EQ(again.event->plan(), "0 30 10 * * * *");
    EXPECT_EQ(again.nextRun, at(2014, 11, 5, 10, 30));

    clock.set(at(2014, 11, 6, 8, 5));
    list.checkNow();
    EXPECT_TRUE(ran.isEmpty()); // the old plan no longer fires
    const ScheduleRegistration third = reg(scheduled("S", "1", "0 30 10 * * * *"));
    EXPECT_EQ(third.event, stray);
    EXPECT_EQ(list.count(), 2);
}

TEST_F(RegistrationFixture, StoredLastRunKeepsARestartWithTheClockBackFromRepeatingIt)
{
    // The 09:00 run happened at 09:01; the program restarts with the clock
    // set back to 08:30 in between.
    ScheduleRow row = scheduled("http://svc/", "12", "0 0 9 * * * *");
    row.event_last_run = at(2014, 11, 5, 9, 1);
    clock.set(at(2014, 11, 5, 8, 30));
    EXPECT_EQ(reg(row).nextRun, at(2014, 11, 6, 9, 0));
    clock.set(at(2014, 11, 5, 9, 0));
    list.checkNow();
    EXPECT_TRUE(ran.isEmpty());

    // A last run before the moment keeps it.
    row.event_last_run = at(2014, 11, 4, 9, 0);
    clock.set(at(2014, 11, 5, 8, 30));
    EventList restarted{clock};
    EXPECT_EQ(registerScheduledRun(restarted, row, {}).nextRun, at(2014, 11, 5, 9, 0));
}

TEST_F(RegistrationFixture, PausedScheduleIsRegisteredButNeverFires)
{
    const ScheduleRegistration r = reg(scheduled("S", "1", "0 5 8 * * * *", false));
    EXPECT_FALSE(r.event->isRunning());
    EXPECT_EQ(r.nextRun, at(2014, 11, 6, 8, 5)); // still corrected in the row
    clock.set(at(2014, 11, 6, 8, 5));
    list.checkNow();
    EXPECT_TRUE(ran.isEmpty());

    // Unpaused through the schedule command, it runs again.
    const ScheduleRegistration on = reg(scheduled("S", "1", "0 5 8 * * * *", true));
    EXPECT_EQ(on.event, r.event);
    EXPECT_TRUE(on.event->isRunning());
    clock.set(at(2014, 11, 7, 8, 5));
    list.checkNow();
    EXPECT_EQ(ran, QStringList{"tS1"});
}

TEST_F(RegistrationFixture, SameScriptIdUnderTwoServicesGivesTwoEvents)
{
    const ScheduleRegistration a = reg(scheduled("A", "7", "0 0 10 * * * *"));
    const ScheduleRegistration b = reg(scheduled("B", "7", "0 0 10 * * * *"));
    EXPECT_NE(a.event, b.event);
    EXPECT_EQ(list.count(), 2);
    clock.set(at(2014, 11, 5, 10, 0));
    list.checkNow();
    EXPECT_EQ(ran, QStringList({"tA7", "tB7"}));
}

TEST_F(RegistrationFixture, ScriptsWhoseNamesClashKeepTheirOwnEvents)
{
    // "t" + "http://h/a" + "12" and "t" + "http://h/a1" + "2" are the same name.
    QStringList firedIds;
    const auto handler = [&](ScheduledEvent &e) { firedIds << e.id(); };
    const ScheduleRow twelve = scheduled("http://h/a", "12", "0 0 10 * * * *");
    const ScheduleRow two = scheduled("http://h/a1", "2", "0 0 11 * * * *");
    ASSERT_EQ(scheduledEventName(twelve.parent_id, twelve.id), scheduledEventName(two.parent_id, two.id));

    const ScheduleRegistration a = registerScheduledRun(list, twelve, handler);
    const ScheduleRegistration b = registerScheduledRun(list, two, handler);
    ASSERT_EQ(list.count(), 2);
    ASSERT_NE(a.event, b.event);
    EXPECT_EQ(a.event->plan(), "0 0 10 * * * *");
    EXPECT_EQ(a.nextRun, at(2014, 11, 5, 10, 0));
    EXPECT_EQ(b.nextRun, at(2014, 11, 5, 11, 0));
    EXPECT_TRUE(isEventOfScript(*a.event, "http://h/a", "12"));
    EXPECT_FALSE(isEventOfScript(*a.event, "http://h/a1", "2"));
    EXPECT_TRUE(isEventOfScript(*b.event, "http://h/a1", "2"));

    // Scheduling one again touches only its own event.
    EXPECT_EQ(registerScheduledRun(list, two, handler).event, b.event);
    EXPECT_TRUE(a.event->isRunning());
    EXPECT_EQ(list.count(), 2);

    clock.set(at(2014, 11, 5, 10, 0));
    list.checkNow();
    clock.set(at(2014, 11, 5, 11, 0));
    list.checkNow();
    EXPECT_EQ(firedIds, QStringList({"12", "2"}));
    EXPECT_EQ(a.event->nextEvent(), at(2014, 11, 6, 10, 0));
    EXPECT_EQ(b.event->nextEvent(), at(2014, 11, 6, 11, 0));
}

TEST_F(RegistrationFixture, PlanWithoutFutureMomentDoesNotStart)
{
    ScheduleRow once = scheduled("S", "1", "0 5 8 31 1 * 2014");
    once.event_next_run = at(2014, 1, 31, 8, 5);
    const ScheduleRegistration r = reg(once);
    EXPECT_FALSE(r.event->isRunning());
    EXPECT_TRUE(isUnsetDateTime(r.nextRun));
    EXPECT_TRUE(r.nextRunChanged);
    EXPECT_EQ(nextEventLogLine(r.nextRun, QLocale::c()),
              "Next event: " + scheduleDateTimeText(scheduleZeroDateTime(), QLocale::c()));

    ScheduleRow ended = scheduled("S", "2", "0 5 8 * * * *");
    ended.event_valid_to = at(2014, 11, 6, 8, 0);
    EXPECT_FALSE(reg(ended).event->isRunning());
}

TEST_F(RegistrationFixture, MalformedPlanThrowsAndLeavesTheEventStopped)
{
    const ScheduleRegistration r = reg(scheduled("S", "1", "0 5 8 * * * *"));
    EXPECT_THROW(reg(scheduled("S", "1", "0 5 8 * * 9 *")), Error);
    EXPECT_EQ(list.count(), 1);
    EXPECT_FALSE(r.event->isRunning());
}

TEST_F(RegistrationFixture, TaskSettingsComeFromTheRowAndGoBack)
{
    // A script without a schedule: today at 08:00, no end, once today.
    ScheduleRow fresh = scheduled("S", "1", "");
    const ScheduleSettings blank = taskSettingsForRow(fresh, clock.now());
    EXPECT_EQ(blank.type, ScheduleType::None);
    EXPECT_EQ(blank.start, at(2014, 11, 5, 8, 0));
    EXPECT_TRUE(isUnsetDateTime(blank.endDate));
    EXPECT_EQ(blank.onceDate, QDate(2014, 11, 5));

    ScheduleSettings s = blank;
    s.type = ScheduleType::Monthly;
    s.start = at(2014, 12, 1, 8, 5);
    s.endDate = at(2015, 6, 30, 23, 59);
    s.monthlyOnWeekday = true;
    s.monthWeekday = 1;
    s.monthWeek = 1;
    s.weekDays = {true, false, true, false, true, false, false};
    s.paused = true;
    ASSERT_TRUE(closeTaskSettings(s));

    ScheduleRow saved = rowWithSettings(fresh, s);
    EXPECT_EQ(saved.schedual_type, 2);
    EXPECT_EQ(saved.event_start_datetime, at(2014, 12, 1, 8, 5));
    EXPECT_EQ(saved.event_valid_from, at(2014, 12, 1));
    EXPECT_EQ(saved.event_valid_to, at(2015, 6, 30, 23, 59));
    EXPECT_EQ(saved.event_2_day_of_week, "1,3,5");
    EXPECT_EQ(saved.event_3_task_type, "1");
    EXPECT_EQ(saved.event_cron_string, "0 5 8 8,9,10,11,12,13,14 * 2 *");
    EXPECT_FALSE(saved.event_enable);

    const ScheduleRegistration r = reg(saved);
    EXPECT_EQ(r.nextRun, at(2014, 12, 9, 8, 5)); // second Tuesday after valid-from
    EXPECT_FALSE(r.event->isRunning());

    const ScheduleSettings reopened = taskSettingsForRow(saved, at(2015, 1, 1, 9, 0));
    EXPECT_EQ(reopened.type, ScheduleType::Monthly);
    EXPECT_EQ(reopened.start, s.start);
    EXPECT_EQ(reopened.endDate, s.endDate);
    EXPECT_EQ(reopened.weekDays, s.weekDays);
    EXPECT_TRUE(reopened.monthlyOnWeekday);
    EXPECT_EQ(reopened.monthWeekday, 1);
    EXPECT_EQ(reopened.monthWeek, 1);
    EXPECT_TRUE(reopened.paused);
    EXPECT_EQ(buildPlanString(reopened), saved.event_cron_string);
}

TEST_F(RegistrationFixture, ClearingStopsEverythingAndBlanksTheColumns)
{
    std::vector<ScheduleRow> rows = {scheduled("A", "1", "0 0 10 * * * *"), scheduled("B", "1", "0 0 10 * * * *")};
    for (ScheduleRow &row : rows) {
        row.event_next_run = reg(row).nextRun;
        row.event_last_run = at(2014, 11, 4, 10, 0);
        row.event_last_status = "OK";
    }
    clearAllSchedules(list, rows);
    EXPECT_EQ(list.count(), 0);
    for (const ScheduleRow &row : rows) {
        EXPECT_FALSE(row.schedual_type.has_value());
        EXPECT_TRUE(row.event_cron_string.isEmpty());
        EXPECT_FALSE(row.event_enable);
        EXPECT_EQ(nextRunText(row, QLocale::c()), "");
        EXPECT_EQ(lastRunText(row, QLocale::c()), "");
        EXPECT_EQ(lastStatusText(row), "OK");
    }
    clock.set(at(2014, 11, 5, 10, 0));
    list.checkNow();
    EXPECT_TRUE(ran.isEmpty());
}

TEST(ScheduleDisplay, ColumnTexts)
{
    const QLocale c = QLocale::c();
    const QDateTime t(QDate(2015, 1, 31), QTime(8, 5));
    const QString shown = scheduleDateTimeText(t, c);
    struct Case
    {
        QDateTime next;
        bool enable;
        QString plan;
        QString expected;
    };
    const Case cases[] = {
        {t, true, "0 5 8 * * * *", shown},
        {t, false, "0 5 8 * * * *", shown + " [Pause.]"},
        {scheduleZeroDateTime(), false, "0 5 8 * * * *", " [Pause.]"},
        {QDateTime(), false, "0 5 8 * * * *", " [Pause.]"},
        {scheduleZeroDateTime(), true, "0 5 8 * * * *", ""},
        {scheduleZeroDateTime(), false, "", ""},
        {t, false, "", shown},
    };
    for (const auto &k : cases) {
        ScheduleRow row;
        row.event_next_run = k.next;
        row.event_enable = k.enable;
        row.event_cron_string = k.plan;
        EXPECT_EQ(nextRunText(row, c), k.expected) << k.plan.toStdString() << " " << k.enable;
    }
    ScheduleRow row;
    row.event_last_run = t;
    EXPECT_EQ(lastRunText(row, c), shown);
    EXPECT_TRUE(shown.contains("08:05:00"));
    EXPECT_EQ(triggeredLogLine(t, c), "Event one was trigered at : " + shown);
}

TEST(ScheduleDisplay, EventsListLines)
{
    ManualClock clock(QDateTime(QDate(2014, 11, 5), QTime(9, 0)));
    EventList list(clock);
    ScheduledEvent *e = list.add();
    e->setValidFrom(QDateTime(QDate(2014, 11, 5), QTime(0, 0)));
    e->setValidTo(QDateTime(QDate(2014, 12, 31), QTime(23, 0)));
    e->setPlan("0 5 8 * * * *");
    const QLocale c = QLocale::c();
    EXPECT_EQ(eventsListLines(list, c),
              QStringList{scheduleDateTimeText(QDateTime(QDate(2014, 11, 6), QTime(8, 5)), c)
                          + ", Start:" + scheduleDateTimeText(e->validFrom(), c)
                          + ", Stop: " + scheduleDateTimeText(e->validTo(), c)});
}
