#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

#include "schedule/EventList.h"
#include "schedule/PlanString.h"
#include "schedule/ScheduleRow.h"

namespace qv {

// "t" + parent_id + id: the event's name, shown in logs. Names alone can
// clash ("t" + "http://h/a" + "12" is "t" + "http://h/a1" + "2"), so an
// event is found by isEventOfScript, never by its name.
QString scheduledEventName(const QString &parentId, const QString &id);

// Whether the event belongs to the script with this service id and script
// id: its script id matches and so does its name, which then leaves no
// other service id possible.
bool isEventOfScript(const ScheduledEvent &event, const QString &parentId, const QString &id);

struct ScheduleRegistration
{
    ScheduledEvent *event = nullptr;
    QDateTime nextRun;           // the scheduler's next run; the zero date-time when none
    bool nextRunChanged = false; // differs from the row's event_next_run
};

// Registers the row's scheduled run: every event of the script is
// stopped and the last of them reused, else one is added, named and given
// the handler; validity and plan are set from the row and the event started
// when the row is enabled. The caller stores nextRun in event_next_run when
// nextRunChanged. A malformed plan throws qv::Error; the event is then
// left stopped.
ScheduleRegistration registerScheduledRun(EventList &events, const ScheduleRow &row,
                                          const ScheduledEvent::Handler &handler);

// The task window's settings for a script row: a new schedule starts today
// at 08:00 with no end and today as the one-time date; a row with a plan
// fills in its stored settings.
ScheduleSettings taskSettingsForRow(const ScheduleRow &row, const QDateTime &now);

// The row as the schedule command saves it for accepted settings, before
// registration: valid-from is the start's date at midnight, valid-to the
// end date. event_next_run is left for the registration's result.
ScheduleRow rowWithSettings(const ScheduleRow &row, const ScheduleSettings &settings);

// "Clear schedule setting" for one row: no type, zero next and last run,
// disabled, no plan.
void clearSchedule(ScheduleRow &row);

// "Clear schedule setting": stops and removes every event, then clears every row.
void clearAllSchedules(EventList &events, std::vector<ScheduleRow> &rows);

} // namespace qv
