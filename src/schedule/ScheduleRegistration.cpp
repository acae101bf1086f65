/*
 * Connects stored schedule rows with live events and with the task window's settings.
 * registerScheduledRun finds or creates a row's event, loads it from the row and reports the next
 * run without changing the row. taskSettingsForRow and rowWithSettings convert between row and
 * settings, and the clear functions take schedules away again.
 */
#include "schedule/ScheduleRegistration.h"

namespace qv {

namespace {

bool sameDateTime(const QDateTime &a, const QDateTime &b)
{
    // Invalid and zero date-times both mean unset and must compare equal; a plain == would report
    // a change between them.
    const bool unsetA = isUnsetDateTime(a), unsetB = isUnsetDateTime(b);
    if (unsetA || unsetB)
        return unsetA == unsetB;
    return a == b;
}

} // namespace

QString scheduledEventName(const QString &parentId, const QString &id)
{
    // The parts are joined without a separator, so parent "1" with id "23" and parent "12" with id
    // "3" both give "t123". Lookups therefore compare the id as well as the name.
    return QStringLiteral("t") + parentId + id;
}

bool isEventOfScript(const ScheduledEvent &event, const QString &parentId, const QString &id)
{
    return event.id() == id && event.name() == scheduledEventName(parentId, id);
}

ScheduleRegistration registerScheduledRun(EventList &events, const ScheduleRow &row,
                                          const ScheduledEvent::Handler &handler)
{
    // The name once, not for every event of the list: start-up registers
    // every stored schedule, each against all the events before it.
    const QString name = scheduledEventName(row.parent_id, row.id);
    ScheduledEvent *event = nullptr;
    // A matching event is stopped before its bounds and plan are changed below. If several match,
    // all are stopped and the last one is reused.
    for (ScheduledEvent *candidate : events.events()) {
        if (candidate->id() == row.id && candidate->name() == name) {
            candidate->stop();
            event = candidate;
        }
    }
    if (!event) {
        event = events.add();
        event->setName(name);
        event->setId(row.id);
        event->setHandler(handler);
    } else if (handler) {
        // An empty handler leaves the existing one in place, so a row can be registered again
        // without supplying it.
        event->setHandler(handler);
    }

    // The last firing only moves forward: a stored 09:00 does not replace 10:00 already known to
    // the event.
    if (!isUnsetDateTime(row.event_last_run)
        && (!event->lastFired().isValid() || row.event_last_run > event->lastFired()))
        event->setLastFired(row.event_last_run);
    event->setValidFrom(row.event_valid_from);
    event->setValidTo(row.event_valid_to);
    event->setPlan(row.event_cron_string);
    if (row.event_enable)
        event->run();

    ScheduleRegistration result;
    result.event = event;
    result.nextRun = event->nextEvent();
    // The row is const here, so this flag tells the caller that its stored next run no longer
    // agrees with the event.
    result.nextRunChanged = !sameDateTime(row.event_next_run, result.nextRun);
    return result;
}

ScheduleSettings taskSettingsForRow(const ScheduleRow &row, const QDateTime &now)
{
    ScheduleSettings s;
    s.start = QDateTime(now.date(), QTime(8, 0));
    s.endDate = scheduleZeroDateTime();
    s.onceDate = now.date();
    // Without a plan the other stored fields are ignored, event_enable included, so a cleared row
    // opens with the defaults and not as paused.
    if (row.event_cron_string.isEmpty())
        return s;

    const int type = row.schedual_type.value_or(-1);
    // A missing or out-of-range type becomes None, for which closeTaskSettings keeps the stored
    // plan string.
    s.type = type >= 0 && type <= 3 ? ScheduleType(type) : ScheduleType::None;
    if (!isUnsetDateTime(row.event_start_datetime))
        s.start = row.event_start_datetime;
    if (!isUnsetDateTime(row.event_valid_to))
        s.endDate = row.event_valid_to;
    s.everyDays = row.event_1_day_loop;
    s.weekDays = weekDaysFromList(row.event_2_day_of_week);
    s.weekLoop = row.event_2_week_loop;
    s.monthlyOnWeekday = row.event_3_task_type == QLatin1String("1");
    s.monthDay = row.event_3_day;
    s.monthWeekday = row.event_3_day_of_week;
    s.monthWeek = row.event_3_week_quater;
    if (row.event_4_date.isValid() && !isUnsetDateTime(row.event_4_date))
        s.onceDate = row.event_4_date.date();
    s.planString = row.event_cron_string;
    s.paused = !row.event_enable;
    return s;
}

ScheduleRow rowWithSettings(const ScheduleRow &row, const ScheduleSettings &s)
{
    // Starting from a copy keeps what the settings do not cover, such as the ids and the last run.
    ScheduleRow out = row;
    out.schedual_type = s.type == ScheduleType::None ? std::optional<int>() : std::optional<int>(int(s.type));
    out.event_start_datetime = s.start;
    // CronPlan::nextAfter accepts only moments strictly after its lower bound. For a start at
    // 08:00, midnight lets that day's 08:00 run count, while a bound of 08:00 would drop it.
    out.event_valid_from = QDateTime(s.start.date(), QTime(0, 0));
    out.event_valid_to = isUnsetDateTime(s.endDate) ? scheduleZeroDateTime() : s.endDate;
    out.event_1_day_loop = s.everyDays;
    out.event_2_day_of_week = weekDayList(s.weekDays);
    out.event_2_week_loop = s.weekLoop;
    out.event_3_task_type = s.monthlyOnWeekday ? QStringLiteral("1") : QStringLiteral("0");
    out.event_3_day = s.monthDay;
    out.event_3_day_of_week = s.monthWeekday;
    out.event_3_week_quater = s.monthWeek;
    out.event_3_months.clear();
    out.event_4_date = QDateTime(s.onceDate, QTime(0, 0));
    // The plan is copied, not built, so closeTaskSettings must have run on changed settings first.
    out.event_cron_string = s.planString;
    out.event_enable = !s.paused;
    return out;
}

void clearSchedule(ScheduleRow &row)
{
    row.schedual_type.reset();
    row.event_next_run = scheduleZeroDateTime();
    row.event_last_run = scheduleZeroDateTime();
    row.event_enable = false;
    row.event_cron_string.clear();
}

void clearAllSchedules(EventList &events, std::vector<ScheduleRow> &rows)
{
    // This frees the events, so event pointers kept from earlier registrations must not be used
    // afterwards.
    events.clear();
    for (ScheduleRow &row : rows)
        clearSchedule(row);
}

} // namespace qv
