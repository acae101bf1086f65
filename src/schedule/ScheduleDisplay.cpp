/*
 * Builds the date, status and log texts for schedules, with scheduleDateTimeText giving them one
 * common format. Missing times are treated in two ways: the row texts leave them blank, while the
 * log and event lines print the zero date-time in their place.
 */
#include "schedule/ScheduleDisplay.h"

#include "schedule/PlanString.h"

namespace qv {

QString scheduleDateTimeText(const QDateTime &t, const QLocale &locale)
{
    return locale.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(t.time(), QLocale::LongFormat);
}

QString nextRunText(const ScheduleRow &row, const QLocale &locale)
{
    QString text = isUnsetDateTime(row.event_next_run) ? QString() : scheduleDateTimeText(row.event_next_run, locale);
    // The mark is added even when the time is blank. A row without a plan gets none, because
    // clearSchedule also turns event_enable off and such a row is unscheduled, not paused.
    if (!row.event_enable && !row.event_cron_string.isEmpty())
        text += QStringLiteral(" [Pause.]");
    return text;
}

QString lastRunText(const ScheduleRow &row, const QLocale &locale)
{
    return isUnsetDateTime(row.event_last_run) ? QString() : scheduleDateTimeText(row.event_last_run, locale);
}

QString lastStatusText(const ScheduleRow &row)
{
    return row.event_last_status;
}

QString nextEventLogLine(const QDateTime &nextRun, const QLocale &locale)
{
    // An invalid date-time would format as empty text, leaving the line without a time.
    const QDateTime shown = nextRun.isValid() ? nextRun : scheduleZeroDateTime();
    return QStringLiteral("Next event: ") + scheduleDateTimeText(shown, locale);
}

QString triggeredLogLine(const QDateTime &now, const QLocale &locale)
{
    return QStringLiteral("Event one was trigered at : ") + scheduleDateTimeText(now, locale);
}

QStringList eventsListLines(const EventList &events, const QLocale &locale)
{
    // The same fallback as in nextEventLogLine, so an event with no next time or no bounds still
    // fills all three places.
    auto text = [&](const QDateTime &t) {
        return scheduleDateTimeText(t.isValid() ? t : scheduleZeroDateTime(), locale);
    };
    QStringList lines;
    for (const ScheduledEvent *event : events.events())
        lines << text(event->nextEvent()) + QStringLiteral(", Start:") + text(event->validFrom())
                + QStringLiteral(", Stop: ") + text(event->validTo());
    return lines;
}

} // namespace qv
