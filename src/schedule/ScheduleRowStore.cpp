/*
 * Moves a script's schedule between the current row of the raw scripts table and a ScheduleRow.
 * Reading goes through the shared typed reader and keeps only its schedule part, while writing
 * sets the columns one by one, so the caller has to position the table first.
 */
#include "schedule/ScheduleRowStore.h"

#include "data/DataTable.h"
#include "data/ScriptStore.h"
#include "data/StoreColumns.h"

namespace qv {

namespace {

// An empty optional becomes an invalid QVariant, so an unset type stays distinct from type 0.
QVariant intOrNull(const std::optional<int> &v)
{
    return v ? QVariant(*v) : QVariant();
}

} // namespace

ScheduleRow readScheduleRow(const DataTable &t)
{
    return scriptRowAt(t).schedule;
}

// Sets values only and neither opens nor ends the edit. A field added to ScheduleRow needs a line
// here too, or this path drops it.
void writeScheduleRow(DataTable &t, const ScheduleRow &r)
{
    t.setValue(ScriptColumn::ScheduleType, intOrNull(r.schedual_type));
    t.setValue(ScriptColumn::StartAt, r.event_start_datetime);
    t.setValue(ScriptColumn::ValidFrom, r.event_valid_from);
    t.setValue(ScriptColumn::ValidTo, r.event_valid_to);
    t.setValue(ScriptColumn::DailyEvery, r.event_1_day_loop);
    t.setValue(ScriptColumn::WeeklyDays, r.event_2_day_of_week);
    t.setValue(ScriptColumn::WeeklyEvery, r.event_2_week_loop);
    t.setValue(ScriptColumn::MonthlyTaskType, r.event_3_task_type);
    t.setValue(ScriptColumn::MonthlyDay, r.event_3_day);
    t.setValue(ScriptColumn::MonthlyDayOfWeek, r.event_3_day_of_week);
    t.setValue(ScriptColumn::MonthlyWeek, r.event_3_week_quater);
    t.setValue(ScriptColumn::MonthlyMonths, r.event_3_months);
    t.setValue(ScriptColumn::OnceAt, r.event_4_date);
    t.setValue(ScriptColumn::CronString, r.event_cron_string);
    t.setValue(ScriptColumn::Enabled, r.event_enable);
    t.setValue(ScriptColumn::NextRun, r.event_next_run);
    t.setValue(ScriptColumn::LastRun, r.event_last_run);
    t.setValue(ScriptColumn::LastStatus, r.event_last_status);
}

} // namespace qv
