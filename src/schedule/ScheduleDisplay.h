#pragma once

#include <QLocale>
#include <QStringList>

#include "schedule/EventList.h"
#include "schedule/ScheduleRow.h"

namespace qv {

// A date-time as the script list and the log show it: the locale's short
// date and long time.
QString scheduleDateTimeText(const QDateTime &t, const QLocale &locale = QLocale::system());

// "ประมวลครั้งต่อไป": blank for the zero date-time; " [Pause.]" appended
// while a planned schedule is paused.
QString nextRunText(const ScheduleRow &row, const QLocale &locale = QLocale::system());
// "ประมวลครั้งล่าสุด": blank for the zero date-time.
QString lastRunText(const ScheduleRow &row, const QLocale &locale = QLocale::system());
// "สถานะ": the stored text.
QString lastStatusText(const ScheduleRow &row);

// "Next event: " and the event's next time (the zero date-time's own text
// when there is none).
QString nextEventLogLine(const QDateTime &nextRun, const QLocale &locale = QLocale::system());
// The first line a firing writes.
QString triggeredLogLine(const QDateTime &now, const QLocale &locale = QLocale::system());
// "Events list": one line per event, in list order.
QStringList eventsListLines(const EventList &events, const QLocale &locale = QLocale::system());

} // namespace qv
