#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qv {

// The schedule columns of one script row of the scripts store, as plain
// values; the store code copies them in and out.
struct ScheduleRow
{
    QString parent_id;
    QString id;
    std::optional<int> schedual_type; // null: no schedule was ever set
    QDateTime event_start_datetime;
    QDateTime event_valid_from;
    QDateTime event_valid_to;
    int event_1_day_loop = 0;
    QString event_2_day_of_week;
    int event_2_week_loop = 0;
    QString event_3_task_type;
    int event_3_day = 0;
    int event_3_day_of_week = 0;
    int event_3_week_quater = 0;
    QString event_3_months;
    QDateTime event_4_date;
    QString event_cron_string;
    bool event_enable = false; // a null reads as false
    QDateTime event_next_run;
    QDateTime event_last_run;
    QString event_last_status;
};

} // namespace qv
