#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qv {

// Typed rows of the three store files (see StoreColumns.h for the column of
// each member). A null QString, an invalid QDateTime and an empty optional
// stand for a null cell, which the file leaves out; an empty but non-null
// QString is written as "".

// The schedule columns of one script row, as plain values. A null date-time
// reads as the zero date-time, a null number as 0 and a null flag as false.
struct ScheduleRow
{
    QString parent_id; // the key of the script row; read, never written from here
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

    bool operator==(const ScheduleRow &) const = default;
};

// reg_scripts.xml: a registered script service, keyed by id.
struct ServiceRow
{
    QString id; // the address as typed at registration
    QString url;
    QString name;
    QString description;
    QString user;
    QString password; // protected form
    QString lastUpdate;
    QString dbAddress;
    QString dbPort;
    QString dbUser;
    QString dbPassword; // protected form
    QString dbName;
    QString uploadUrls; // comma text: empty pieces count
    QString provider;   // the database product

    bool operator==(const ServiceRow &) const = default;
};

// scripts.xml: a script of a service, keyed by serviceId + id (two services
// may both have a script "7").
struct ScriptRow
{
    QString serviceId;
    QString id;
    QString title;
    QString lastUpdate;
    QString sql;
    QString refUrl;
    QString lookupSql;
    std::optional<int> recordCount;
    QString status;
    QString dataStatus;
    QDateTime statusDate;
    ScheduleRow schedule; // its parent_id and id mirror the key on reading

    bool operator==(const ScriptRow &) const = default;
};

// history.xml: one upload of one submission. A submission to several upload
// addresses writes one row per address under the same key and file id.
struct HistoryRow
{
    QString serviceId;
    QString scriptId;
    QString fileId;
    QDateTime uploadDate;
    std::optional<int> recordCount;
    QString fileStatus;
    QString runTime;    // exe_time_usage
    QString submitTime; // submit_time_usage

    bool operator==(const HistoryRow &) const = default;
};

} // namespace qv
