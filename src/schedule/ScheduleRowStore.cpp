#include "schedule/ScheduleRowStore.h"

#include "data/DataTable.h"
#include "data/StoreColumns.h"

namespace qv {

namespace {

QDateTime dateTimeOrZero(const QVariant &v)
{
    return v.isValid() ? v.toDateTime() : zeroDateTime();
}

QVariant intOrNull(const std::optional<int> &v)
{
    return v ? QVariant(*v) : QVariant();
}

} // namespace

ScheduleRow readScheduleRow(const DataTable &t)
{
    ScheduleRow r;
    r.parent_id = t.text(ScriptColumn::ServiceId);
    r.id = t.text(ScriptColumn::Id);
    const QVariant type = t.value(ScriptColumn::ScheduleType);
    if (type.isValid())
        r.schedual_type = type.toInt();
    r.event_start_datetime = dateTimeOrZero(t.value(ScriptColumn::StartAt));
    r.event_valid_from = dateTimeOrZero(t.value(ScriptColumn::ValidFrom));
    r.event_valid_to = dateTimeOrZero(t.value(ScriptColumn::ValidTo));
    r.event_1_day_loop = t.value(ScriptColumn::DailyEvery).toInt();
    r.event_2_day_of_week = t.text(ScriptColumn::WeeklyDays);
    r.event_2_week_loop = t.value(ScriptColumn::WeeklyEvery).toInt();
    r.event_3_task_type = t.text(ScriptColumn::MonthlyTaskType);
    r.event_3_day = t.value(ScriptColumn::MonthlyDay).toInt();
    r.event_3_day_of_week = t.value(ScriptColumn::MonthlyDayOfWeek).toInt();
    r.event_3_week_quater = t.value(ScriptColumn::MonthlyWeek).toInt();
    r.event_3_months = t.text(ScriptColumn::MonthlyMonths);
    r.event_4_date = dateTimeOrZero(t.value(ScriptColumn::OnceAt));
    r.event_cron_string = t.text(ScriptColumn::CronString);
    r.event_enable = t.value(ScriptColumn::Enabled).toBool();
    r.event_next_run = dateTimeOrZero(t.value(ScriptColumn::NextRun));
    r.event_last_run = dateTimeOrZero(t.value(ScriptColumn::LastRun));
    r.event_last_status = t.text(ScriptColumn::LastStatus);
    return r;
}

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
