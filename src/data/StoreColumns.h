#pragma once

#include <QString>

namespace qv {

// The column names of the three store files, each written once. They are
// part of the file format: other programs read these files, so a name never
// changes (spelling slips included).

// reg_scripts.xml: one row per registered script service.
namespace ServiceColumn {
inline const QString Id = QStringLiteral("id"); // the service address as typed at registration
inline const QString Url = QStringLiteral("script_url");
inline const QString Name = QStringLiteral("script_name");
inline const QString Description = QStringLiteral("script_desc");
inline const QString User = QStringLiteral("script_user");
inline const QString Password = QStringLiteral("script_password"); // protected form
inline const QString LastUpdate = QStringLiteral("script_lastupdate");
inline const QString DbAddress = QStringLiteral("db_address");
inline const QString DbPort = QStringLiteral("db_port");
inline const QString DbUser = QStringLiteral("db_user");
inline const QString DbPassword = QStringLiteral("db_password"); // protected form
inline const QString DbName = QStringLiteral("db_name");
inline const QString UploadUrls = QStringLiteral("obtimize_script"); // comma text of upload addresses
inline const QString Provider = QStringLiteral("validate_tables");   // the database product
} // namespace ServiceColumn

// scripts.xml: one row per script of a service, keyed by parent_id + id,
// with its schedule.
namespace ScriptColumn {
inline const QString Id = QStringLiteral("id");
inline const QString ServiceId = QStringLiteral("parent_id");
inline const QString Title = QStringLiteral("title");
inline const QString LastUpdate = QStringLiteral("lastupdate");
inline const QString Sql = QStringLiteral("sql");
inline const QString RefUrl = QStringLiteral("ref_url");
inline const QString LookupSql = QStringLiteral("lookup_sql");
inline const QString RecordCount = QStringLiteral("record_count");
inline const QString Status = QStringLiteral("status");
inline const QString DataStatus = QStringLiteral("data_status");
inline const QString StatusDate = QStringLiteral("status_date");
inline const QString ScheduleType = QStringLiteral("schedual_type");
inline const QString ValidFrom = QStringLiteral("event_valid_from");
inline const QString ValidTo = QStringLiteral("event_valid_to");
inline const QString DailyEvery = QStringLiteral("event_1_day_loop");
inline const QString WeeklyDays = QStringLiteral("event_2_day_of_week");
inline const QString WeeklyEvery = QStringLiteral("event_2_week_loop");
inline const QString MonthlyTaskType = QStringLiteral("event_3_task_type");
inline const QString MonthlyDay = QStringLiteral("event_3_day");
inline const QString MonthlyDayOfWeek = QStringLiteral("event_3_day_of_week");
inline const QString MonthlyWeek = QStringLiteral("event_3_week_quater");
inline const QString MonthlyMonths = QStringLiteral("event_3_months");
inline const QString OnceAt = QStringLiteral("event_4_date");
inline const QString CronString = QStringLiteral("event_cron_string");
inline const QString Enabled = QStringLiteral("event_enable");
inline const QString NextRun = QStringLiteral("event_next_run");
inline const QString LastRun = QStringLiteral("event_last_run");
inline const QString LastStatus = QStringLiteral("event_last_status");
inline const QString StartAt = QStringLiteral("event_start_datetime");
} // namespace ScriptColumn

// history.xml: one row per upload address of each submission.
namespace HistoryColumn {
inline const QString ScriptId = QStringLiteral("id");
inline const QString ServiceId = QStringLiteral("parent_id");
inline const QString FileId = QStringLiteral("file_id");
inline const QString UploadDate = QStringLiteral("upload_date");
inline const QString RecordCount = QStringLiteral("rec_count");
inline const QString FileStatus = QStringLiteral("file_status");
inline const QString RunTime = QStringLiteral("exe_time_usage");
inline const QString SubmitTime = QStringLiteral("submit_time_usage");
} // namespace HistoryColumn

} // namespace qv
