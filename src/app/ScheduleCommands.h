#pragma once

#include <QDate>
#include <QStringList>

#include "app/ScriptKey.h"
#include "schedule/PlanString.h"

class QTextStream;

namespace qv {

class AppCore;

// What `schedule SERVICE ID ...` asks for: the script and the task window's
// settings with the plan string built.
struct ScheduleRequest
{
    ScriptKey key;
    ScheduleSettings settings;
};

// Reads the arguments of `schedule` (after the command's own name) on top of
// the script's current settings, as the task window shows them. Options
// that are not given keep those settings, except the validity dates and the
// pause, which the command states in full: from today, no end, running.
// Throws qv::Error of kind Usage on a wrong argument.
ScheduleRequest parseScheduleArguments(const QStringList &args, const ScheduleSettings &current, const QDate &today);

// The schedule commands of the command line, over a core that is already
// started. Each returns the exit status: 0 done, 1 failed, 2 wrong arguments.
// Those that write leave the stores saved.
int runScheduleCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);
int runPauseCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);
int runResumeCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);
int runUnscheduleCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);
int runClearSchedulesCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);
int runEventsCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);
int runClearHistoryCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);

// The usage lines of these commands, for the program's --help.
QString scheduleCommandsUsage();

} // namespace qv
