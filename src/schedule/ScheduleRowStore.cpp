#include "schedule/ScheduleRowStore.h"

#include "data/DataTable.h"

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
    r.parent_id = t.text(QStringLiteral("parent_id"));
    r.id = t.text(QStringLiteral("id"));
    const QVariant type = t.value(QStringLiteral("schedual_type"));
    if (type.isValid())
        r.schedual_type = type.toInt();
    r.event_start_datetime = dateTimeOrZero(t.value(QStringLiteral("event_start_datetime")));
    r.event_valid_from = dateTimeOrZero(t.value(QStringLiteral("event_valid_from")));
    r.event_valid_to = dateTimeOrZero(t.value(QStringLiteral("event_valid_to")));
    r.event_1_day_loop = t.value(QStringLiteral("event_1_day_loop")).toInt();
    r.event_2_day_of_week = t.text(QStringLiteral("event_2_day_of_week"));
    r.event_2_week_loop = t.value(QStringLiteral("event_2_week_loop")).toInt();
    r.event_3_task_type = t.text(QStringLiteral("event_3_task_type"));
    r.event_3_day = t.value(QStringLiteral("event_3_day")).toInt();
    r.event_3_day_of_week = t.value(QStringLiteral("event_3_day_of_week")).toInt();
    r.event_3_week_quater = t.value(QStringLiteral("event_3_week_quater")).toInt();
    r.event_3_months = t.text(QStringLiteral("event_3_months"));
    r.event_4_date = dateTimeOrZero(t.value(QStringLiteral("event_4_date")));
    r.event_cron_string = t.text(QStringLiteral("event_cron_string"));
    r.event_enable = t.value(QStringLiteral("event_enable")).toBool();
    r.event_next_run = dateTimeOrZero(t.value(QStringLiteral("event_next_run")));
    r.event_last_run = dateTimeOrZero(t.value(QStringLiteral("event_last_run")));
    r.event_last_status = t.text(QStringLiteral("event_last_status"));
    return r;
}

void writeScheduleRow(DataTable &t, const ScheduleRow &r)
{
    t.setValue(QStringLiteral("schedual_type"), intOrNull(r.schedual_type));
    t.setValue(QStringLiteral("event_start_datetime"), r.event_start_datetime);
    t.setValue(QStringLiteral("event_valid_from"), r.event_valid_from);
    t.setValue(QStringLiteral("event_valid_to"), r.event_valid_to);
    t.setValue(QStringLiteral("event_1_day_loop"), r.event_1_day_loop);
    t.setValue(QStringLiteral("event_2_day_of_week"), r.event_2_day_of_week);
    t.setValue(QStringLiteral("event_2_week_loop"), r.event_2_week_loop);
    t.setValue(QStringLiteral("event_3_task_type"), r.event_3_task_type);
    t.setValue(QStringLiteral("event_3_day"), r.event_3_day);
    t.setValue(QStringLiteral("event_3_day_of_week"), r.event_3_day_of_week);
    t.setValue(QStringLiteral("event_3_week_quater"), r.event_3_week_quater);
    t.setValue(QStringLiteral("event_3_months"), r.event_3_months);
    t.setValue(QStringLiteral("event_4_date"), r.event_4_date);
    t.setValue(QStringLiteral("event_cron_string"), r.event_cron_string);
    t.setValue(QStringLiteral("event_enable"), r.event_enable);
    t.setValue(QStringLiteral("event_next_run"), r.event_next_run);
    t.setValue(QStringLiteral("event_last_run"), r.event_last_run);
    t.setValue(QStringLiteral("event_last_status"), r.event_last_status);
}

} // namespace qv
