/*
 * Turns the task window's settings into a seven-field plan and holds the shared test for unset
 * date-times. On closing, closeTaskSettings first runs closeCheckMessage and only then lets
 * buildPlanString replace the stored plan. The functions keep no state between calls; results go
 * into the return value or the settings passed in.
 */
#include "schedule/PlanString.h"

#include "data/DataTable.h"

#include <QStringList>

namespace qv {

QString weekDayList(const std::array<bool, 7> &days)
{
    QStringList numbers;
    for (int i = 0; i < 7; ++i) {
        if (days[size_t(i)])
            numbers << QString::number(i + 1);
    }
    // Monday and Wednesday give "1,3". The "*" for no day would mean every day in a plan, so
    // closeCheckMessage looks for it to refuse a weekly schedule without days.
    return numbers.isEmpty() ? QStringLiteral("*") : numbers.join(QLatin1Char(','));
}

std::array<bool, 7> weekDaysFromList(const QString &list)
{
    std::array<bool, 7> days{};
    const QStringList parts = list.split(QLatin1Char(','));
    for (const QString &part : parts) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        // Elements that are not numbers from 1 to 7 are skipped, so "*" checks no box; a repeated
        // number does no harm.
        if (ok && n >= 1 && n <= 7)
            days[size_t(n - 1)] = true;
    }
    return days;
}

QString monthWeekDays(int week)
{
    // Weeks outside 0 to 3 are clamped. Week 1 starts at 1 * 7 + 1 = 8 and ends at 14; week 3
    // starts at 22 and ends at 31, and CronPlan passes over days a shorter month lacks.
    week = qBound(0, week, 3);
    const int first = week * 7 + 1;
    const int last = week == 3 ? 31 : first + 6;
    QStringList days;
    for (int d = first; d <= last; ++d)
        days << QString::number(d);
    return days.join(QLatin1Char(','));
}

QString buildPlanString(const ScheduleSettings &s)
{
    // Second, minute and hour: the plan always fires on the whole minute.
    const QString head = QStringLiteral("0 %1 %2 ").arg(s.start.time().minute()).arg(s.start.time().hour());
    switch (s.type) {
    case ScheduleType::Daily:
        // A stored loop of 0 (an empty field) means every day, like 1.
        if (s.everyDays > 1)
            return head + QStringLiteral("*/%1 * * *").arg(s.everyDays);
        return head + QStringLiteral("* * * *");
    case ScheduleType::Weekly: return head + QStringLiteral("* * %1 *").arg(weekDayList(s.weekDays));
    case ScheduleType::Monthly:
        // Week and weekday work together because a plan day must match both fields: monthWeek 1
        // with monthWeekday 0 gives days 8 to 14 and weekday 1, the second Monday. The index
        // counts from 0 but the plan from 1, hence the added 1.
        if (s.monthlyOnWeekday)
            return head
                + QStringLiteral("%1 * %2 *").arg(monthWeekDays(s.monthWeek)).arg(qBound(0, s.monthWeekday, 6) + 1);
        return head + QStringLiteral("%1 * * *").arg(qBound(1, s.monthDay, 31));
    case ScheduleType::Once:
        return head + QStringLiteral("%1 %2 * %3").arg(s.onceDate.day()).arg(s.onceDate.month()).arg(s.onceDate.year());
    case ScheduleType::None: break;
    }
    return QString();
}

QString closeCheckMessage(const ScheduleSettings &s)
{
    if (s.type == ScheduleType::Weekly && weekDayList(s.weekDays) == QLatin1String("*"))
        return QStringLiteral("กรุณาระบุวันอย่างน้อย 1 วัน!");
    return QString();
}

bool closeTaskSettings(ScheduleSettings &settings, QString *message)
{
    const QString problem = closeCheckMessage(settings);
    // Written on success too, as an empty string, so the caller's variable keeps no earlier
    // message.
    if (message)
        *message = problem;
    if (!problem.isEmpty())
        return false;
    if (settings.type != ScheduleType::None)
        settings.planString = buildPlanString(settings);
    return true;
}

QString scheduleGroupCaption(ScheduleType type)
{
    switch (type) {
    case ScheduleType::Daily: return QStringLiteral("ตั้งการทำงานรายวัน");
    case ScheduleType::Weekly: return QStringLiteral("ตั้งการทำงานรายสัปดาห์");
    case ScheduleType::Monthly: return QStringLiteral("ตั้งการทำงานรายเดือน");
    case ScheduleType::Once: return QStringLiteral("ตั้งการทำงานครั้งเดียว");
    case ScheduleType::None: break;
    }
    return QString();
}

void applyAdvancedOptions(ScheduleSettings &settings, const QDate &startDate, bool endChecked, const QDateTime &endDate)
{
    settings.start = QDateTime(startDate, settings.start.time());
    settings.endDate = endChecked ? endDate : scheduleZeroDateTime();
}

AdvancedOptionsView advancedOptionsView(const ScheduleSettings &settings, const QDateTime &now)
{
    AdvancedOptionsView view;
    view.start = settings.start;
    view.endChecked = !isUnsetDateTime(settings.endDate);
    view.endPicker = view.endChecked ? settings.endDate : now;
    return view;
}

QDateTime scheduleZeroDateTime()
{
    return zeroDateTime();
}

bool isUnsetDateTime(const QDateTime &value)
{
    return !value.isValid() || value <= scheduleZeroDateTime();
}

} // namespace qv
