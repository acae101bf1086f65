#pragma once

#include <QDateTime>
#include <QString>
#include <array>

namespace qv {

// Schedule types in the order of the task window's type list; the index is
// what `schedual_type` stores.
enum class ScheduleType { None = -1, Daily = 0, Weekly = 1, Monthly = 2, Once = 3 };

// What the task window collects. The window only fills this in; everything
// the settings turn into is worked out by the functions below.
struct ScheduleSettings
{
    ScheduleType type = ScheduleType::None;
    QDateTime start = QDateTime(QDate(2000, 1, 1), QTime(8, 0));                  // dtStart: start date and time of day
    int everyDays = 1;                                                            // every k days, 1 to 366
    std::array<bool, 7> weekDays{true, false, false, false, false, false, false}; // Monday .. Sunday
    int weekLoop = 1;                                                             // SpinWeeks, always 1
    bool monthlyOnWeekday = false; // rdDayOfWeek chosen rather than rdDaily
    int monthDay = 1;              // spDay, 1 to 31
    int monthWeekday = 0;          // cmbDayOfWeek index, 0 Monday .. 6 Sunday
    int monthWeek = 0;             // cmbQuater index, 0 first .. 3 fourth
    QDate onceDate;                // dtOnce
    bool paused = false;           // CheckBox1 "ปิดการตั้งเวลาทำงาน"
    QDateTime endDate;             // invalid or zero: no end
    QString planString;            // the stored plan, kept when no type is chosen
};

// The checked week days as a comma list of their numbers (Monday 1 ..
// Sunday 7), or "*" when none is checked.
QString weekDayList(const std::array<bool, 7> &days);

// The reverse, for filling the day boxes from a stored list: a box is
// checked when its number is an element of the list.
std::array<bool, 7> weekDaysFromList(const QString &list);

// The days of the month of week 0..3 of a monthly weekday plan, the fourth
// week running to the month's end: "1,2,3,4,5,6,7" .. "22,...,31".
QString monthWeekDays(int week);

// The seven-field plan for the settings; empty when no type is chosen.
QString buildPlanString(const ScheduleSettings &settings);

// The check made whenever the task window closes: the message that keeps it
// open, or an empty string when it may close.
QString closeCheckMessage(const ScheduleSettings &settings);

// Closing the task window: when the check passes, the plan string is
// rebuilt from the type (or kept as stored when no type is chosen) and true
// is returned; otherwise nothing changes and false is returned.
bool closeTaskSettings(ScheduleSettings &settings, QString *message = nullptr);

// The caption of the type's group box, empty for no type.
QString scheduleGroupCaption(ScheduleType type);

// "OK" is usable exactly while a type is chosen.
inline bool taskOkEnabled(const ScheduleSettings &s)
{
    return s.type != ScheduleType::None;
}

// The schedule controls (type list, start time, page controls) are usable
// exactly while the schedule is not paused.
inline bool scheduleControlsEnabled(const ScheduleSettings &s)
{
    return !s.paused;
}

// Accepting the advanced-options window: the start date replaces the date
// part of the start (the time of day stays); the end date is kept only when
// its box is checked.
void applyAdvancedOptions(ScheduleSettings &settings, const QDate &startDate, bool endChecked,
                          const QDateTime &endDate);

// What the advanced-options window shows for the settings: its end picker
// holds the end date when there is one, else now.
struct AdvancedOptionsView
{
    QDateTime start;
    bool endChecked = false;
    QDateTime endPicker;
};
AdvancedOptionsView advancedOptionsView(const ScheduleSettings &settings, const QDateTime &now);

// The "never set" date-time of the stores (day 0 of their epoch) and the
// test for it: a date-time that is invalid or not after day 0 counts as unset.
QDateTime scheduleZeroDateTime();
bool isUnsetDateTime(const QDateTime &value);

} // namespace qv
