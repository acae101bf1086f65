/*
 * Carries out the schedule and history commands: arguments are parsed, the core is called, and
 * tab-separated lines are printed. Each command body runs inside guarded, so the parsing helpers
 * and the core simply throw an Error and guarded turns it into a message and an exit status. An
 * ArgReader hands out the arguments strictly from the front, the script key before the options.
 * The commands that change one script's schedule go through core.schedules() and then read the row
 * back from the scripts table, so the printed line shows what was stored. parseScheduleArguments
 * never touches the core: it works on the settings and the day passed in.
 */
#include "app/ScheduleCommands.h"

#include <QTextStream>
#include <functional>

#include "app/AppCore.h"
#include "app/ScheduleController.h"
#include "data/Stores.h"
#include "run/HistoryCommands.h"
#include "schedule/EventList.h"
#include "schedule/ScheduleDisplay.h"
#include "schedule/ScheduleRegistration.h"
#include "schedule/ScheduleRowStore.h"
#include "util/Error.h"

namespace qv {

namespace {

// The Usage kind is what makes guarded return 2 and point to --help; an Error of another kind ends
// as status 1.
Error usage(const QString &message)
{
    return Error(message, QStringLiteral("EUsage"), ErrorKind::Usage);
}

// Takes the arguments from the front, one at a time.
class ArgReader
{
public:
    explicit ArgReader(QStringList args) : m_args(std::move(args)) {}

    bool atEnd() const { return m_args.isEmpty(); }
    QString peek() const { return m_args.value(0); }
    // A word starting with "--" is refused as a value, so "--daily --paused" reports a missing
    // time and does not try to read "--paused" as one.
    QString next(const QString &what)
    {
        if (m_args.isEmpty() || m_args.first().startsWith(QLatin1String("--")))
            throw usage(QStringLiteral("missing ") + what);
        return m_args.takeFirst();
    }
    // Takes the front argument whatever it looks like, options included. The list must not be
    // empty, so callers test atEnd() first.
    QString option() { return m_args.takeFirst(); }
    // Called once a command has taken all it understands: a leftover argument is an error and is
    // not ignored.
    void finish() const
    {
        if (!m_args.isEmpty())
            throw usage(QStringLiteral("unexpected argument: ") + m_args.first());
    }

private:
    QStringList m_args;
};

// A single-digit hour such as 9:05 is accepted as well as 09:05, while 24:00 is not a valid QTime
// and is refused.
QTime parseTime(const QString &text)
{
    const QTime t = QTime::fromString(text, QStringLiteral("H:mm"));
    if (!t.isValid())
        throw usage(QStringLiteral("a time is written HH:MM, not \"%1\"").arg(text));
    return t;
}

// The calendar is checked too: day 30 of February gives an invalid QDate and so a usage error.
QDate parseDate(const QString &text)
{
    const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        throw usage(QStringLiteral("a date is written YYYY-MM-DD, not \"%1\"").arg(text));
    return d;
}

// Both bounds are allowed values. The user's text goes into the message last, so a "%1" typed by
// the user is not replaced by a later arg().
int parseNumber(const QString &text, int low, int high, const QString &what)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < low || n > high)
        throw usage(
            QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"").arg(what).arg(low).arg(high).arg(text));
    return n;
}

// A week day as 1 (Monday) to 7 (Sunday), by number or English name.
int parseWeekday(const QString &text)
{
    static const QStringList names = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    // Only the first three letters count, in either case: "Wednesday" becomes "wed", index 2, and
    // so day 3. Text that matches no name is tried as a number, and "8" or "foo" ends in the range
    // message.
    const qsizetype byName = names.indexOf(text.left(3).toLower());
    if (byName >= 0 && text.size() >= 3)
        return int(byName) + 1;
    return parseNumber(text, 1, 7, QStringLiteral("a week day"));
}

// Tells the two forms of --monthly apart. Whatever is not an integer counts as a name, even a
// misspelt one, which parseWeekday then rejects; "3" stays the third day of the month and is not
// read as Wednesday.
bool isWeekdayName(const QString &text)
{
    bool numeric = false;
    text.toInt(&numeric);
    return !numeric;
}

ScriptKey takeKey(ArgReader &args)
{
    ScriptKey key;
    key.parentId = args.next(QStringLiteral("SERVICE"));
    key.id = args.next(QStringLiteral("script ID"));
    return key;
}

// Returns the key unchanged so that the check can be wrapped around the argument of the call that
// needs it. The error has no Usage kind: the arguments were well formed, so the status is 1.
ScriptKey requireScriptRow(AppCore &core, const ScriptKey &key)
{
    if (!core.schedules().hasScript(key))
        throw Error(QStringLiteral("Service \"%1\" has no script \"%2\" (see: quorvalindex scripts)")
                        .arg(key.parentId, key.id));
    return key;
}

// Moves the scripts table to the script's row as a side effect. Without such a row the result is a
// default ScheduleRow.
ScheduleRow storedRow(AppCore &core, const ScriptKey &key)
{
    DataTable &scripts = core.stores().scriptsTable;
    if (!scripts.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {key.parentId, key.id}))
        return {};
    return readScheduleRow(scripts);
}

// One line per script: its plan and when it runs next.
void printSchedule(AppCore &core, const ScriptKey &key, QTextStream &out)
{
    // Read from the table at the moment of printing, so this has to be called after the command
    // has written its change.
    const ScheduleRow row = storedRow(core, key);
    const QString next = nextRunText(row).trimmed();
    out << key.parentId << '\t' << key.id << '\t'
        << (row.event_cron_string.isEmpty() ? QStringLiteral("(no schedule)") : row.event_cron_string) << '\t'
        << "next run: " << (next.isEmpty() ? QStringLiteral("none") : next) << Qt::endl;
}

// Runs a command body and turns its errors into the exit status.
int guarded(QTextStream &err, const std::function<int()> &body)
{
    // Only Error is caught here; an exception of another type passes through to the caller.
    try {
        return body();
    } catch (const Error &e) {
        err << "quorvalindex: " << e.message();
        if (e.kind() == ErrorKind::Usage) {
            err << "\n(see quorvalindex --help)" << Qt::endl;
            return 2;
        }
        err << Qt::endl;
        return 1;
    }
}

} // namespace

// Options may come in any order, so the loop only collects values. What depends on several of
// them, the interval, the start moment and the check of the end, is worked out after the loop.
ScheduleRequest parseScheduleArguments(const QStringList &arguments, const ScheduleSettings &current,
                                       const QDate &today)
{
    ArgReader args(arguments);
    ScheduleRequest request;
    request.key = takeKey(args);
    ScheduleSettings &s = request.settings;
    s = current;
    s.paused = false;
    s.endDate = scheduleZeroDateTime();
    // None doubles as the mark that no plan option has been seen: setType relies on it to refuse a
    // second one, and the check after the loop to demand one. The stored type is therefore never
    // inherited.
    s.type = ScheduleType::None;
    QDate from = today;
    QTime time;
    // Kept apart from the settings because --every may stand before the plan option that decides
    // whether it is allowed.
    std::optional<int> every;
    while (!args.atEnd()) {
        const QString option = args.option();
        // Repeating the same option is refused as well, so "--daily 8:00 --daily 9:00" is an error
        // and the last one does not win.
        auto setType = [&](ScheduleType type) {
            if (s.type != ScheduleType::None)
                throw usage(QStringLiteral("give one of --once, --daily, --weekly, --monthly"));
            s.type = type;
        };
        if (option == QLatin1String("--once")) {
            setType(ScheduleType::Once);
            s.onceDate = parseDate(args.next(QStringLiteral("the date of --once")));
            time = parseTime(args.next(QStringLiteral("the time of --once")));
        } else if (option == QLatin1String("--daily")) {
            setType(ScheduleType::Daily);
            time = parseTime(args.next(QStringLiteral("the time of --daily")));
        } else if (option == QLatin1String("--weekly")) {
            setType(ScheduleType::Weekly);
            // Starts from no days, so the list replaces the stored days and does not add to them.
            // "mon,wed" sets indexes 0 and 2; a repeated day changes nothing, and an empty part,
            // as in "mon,,wed", is a usage error.
            std::array<bool, 7> days{};
            for (const QString &day : args.next(QStringLiteral("the days of --weekly")).split(QLatin1Char(',')))
                days[size_t(parseWeekday(day.trimmed()) - 1)] = true;
            s.weekDays = days;
            time = parseTime(args.next(QStringLiteral("the time of --weekly")));
        } else if (option == QLatin1String("--monthly")) {
            setType(ScheduleType::Monthly);
            const QString day = args.next(QStringLiteral("the day of --monthly"));
            // The settings count week days and weeks from 0, the command line from 1: "--monthly
            // fri 2 09:30" stores monthWeekday 4 and monthWeek 1.
            if (isWeekdayName(day)) {
                s.monthlyOnWeekday = true;
                s.monthWeekday = parseWeekday(day) - 1;
                s.monthWeek = parseNumber(args.next(QStringLiteral("the week of --monthly")), 1, 4,
                                          QStringLiteral("the week of the month"))
                    - 1;
            } else {
                s.monthlyOnWeekday = false;
                s.monthDay = parseNumber(day, 1, 31, QStringLiteral("the day of the month"));
            }
            time = parseTime(args.next(QStringLiteral("the time of --monthly")));
        } else if (option == QLatin1String("--every")) {
            every = parseNumber(args.next(QStringLiteral("the number of --every")), 1, 366, QStringLiteral("--every"));
        } else if (option == QLatin1String("--from")) {
            from = parseDate(args.next(QStringLiteral("the date of --from")));
        } else if (option == QLatin1String("--to")) {
            // The whole last day counts.
            s.endDate = QDateTime(parseDate(args.next(QStringLiteral("the date of --to"))), QTime(23, 59, 59));
        } else if (option == QLatin1String("--paused")) {
            s.paused = true;
        } else {
            throw usage(QStringLiteral("unexpected argument: ") + option);
        }
    }
    args.finish();
    if (s.type == ScheduleType::None)
        throw usage(QStringLiteral("schedule needs --once, --daily, --weekly or --monthly"));
    if (every) {
        if (s.type == ScheduleType::Daily)
            s.everyDays = *every;
        else if (s.type != ScheduleType::Weekly || *every != 1)
            // The plan of a weekly schedule fires every week: a larger
            // interval would be stored and then silently not kept.
            throw usage(QStringLiteral("--every goes with --daily (and --weekly only as --every 1)"));
    } else if (s.type == ScheduleType::Daily) {
        // A daily schedule without --every runs each day, even when the stored schedule had a
        // longer interval.
        s.everyDays = 1;
    }
    // The window's spin boxes hold nothing outside their ranges, whatever
    // an older row stored.
    s.everyDays = qBound(1, s.everyDays, 366);
    s.weekLoop = 1; // never shown in the window, always 1
    s.monthDay = qBound(1, s.monthDay, 31);
    s.monthWeekday = qBound(0, s.monthWeekday, 6);
    s.monthWeek = qBound(0, s.monthWeek, 3);
    // Plans other than --once do not set this date, and the current settings may hold no valid
    // one.
    if (!s.onceDate.isValid())
        s.onceDate = today;
    // Joined only now because --from may follow the time. For --once too the date here is that of
    // --from or today; the date of the run itself stays in onceDate.
    s.start = QDateTime(from, time);
    // Compared with midnight, not with the start time, so --from and --to may name the same day.
    // An end that was not given is unset and skips the check.
    if (!isUnsetDateTime(s.endDate) && s.endDate < QDateTime(from, QTime(0, 0)))
        throw usage(QStringLiteral("--to lies before the start date"));
    QString message;
    // Comes last, when the fields above have their final values. A refusal is reported as a wrong
    // argument, with the message it supplies.
    if (!closeTaskSettings(s, &message))
        throw usage(message);
    return request;
}

int runScheduleCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err)
{
    return guarded(err, [&] {
        ArgReader keyArgs(args);
        // The key is read twice: here, because the current settings must be fetched before the
        // options can be laid over them, and again by parseScheduleArguments, which receives the
        // full list.
        const ScriptKey key = requireScriptRow(core, takeKey(keyArgs));
        const ScheduleRequest request = parseScheduleArguments(args, core.schedules().settingsOf(key),
                                                               core.clock().today());
        core.schedules().schedule({key}, request.settings);
        printSchedule(core, key, out);
        // The row is read again because the next run is worked out while scheduling. A paused
        // schedule gets no warning, and the status stays 0 since the schedule was stored.
        if (!request.settings.paused && isUnsetDateTime(storedRow(core, key).event_next_run))
            err << "quorvalindex: the schedule is stored but has no moment ahead (a date in the past, or an end "
                   "before the first moment); it will not run"
                << Qt::endl;
        return 0;
    });
}

namespace {

// Shared body of pause and resume. Surplus arguments are refused before the script is looked up,
// so a malformed call gives status 2 even for an unknown script.
int setPaused(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &err, bool paused)
{
    return guarded(err, [&] {
        ArgReader args(arguments);
        const ScriptKey key = takeKey(args);
        args.finish();
        core.schedules().setPaused(requireScriptRow(core, key), paused);
        printSchedule(core, key, out);
        return 0;
    });
}

} // namespace

int runPauseCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err)
{
    return setPaused(core, args, out, err, true);
}

int runResumeCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err)
{
    return setPaused(core, args, out, err, false);
}

int runUnscheduleCommand(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    return guarded(err, [&] {
        ArgReader args(arguments);
        const ScriptKey key = takeKey(args);
        args.finish();
        // A script that exists but has no schedule is no error here, unlike with pause and resume.
        core.schedules().unschedule(requireScriptRow(core, key));
        printSchedule(core, key, out);
        return 0;
    });
}

int runClearSchedulesCommand(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    return guarded(err, [&] {
        // An argument is refused and not ignored: someone who adds a script key expects one
        // schedule to be cleared, not all of them.
        ArgReader(arguments).finish();
        core.schedules().clearAll();
        out << "Every schedule is cleared" << Qt::endl;
        return 0;
    });
}

int runEventsCommand(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    return guarded(err, [&] {
        ArgReader(arguments).finish();
        // The log's lines say when, not which script: the name comes first.
        const QStringList lines = eventsListLines(core.events());
        // The lines and the events are matched by index, so both must come from the same unchanged
        // list. value(i) gives an empty text if there are fewer lines than events.
        const QList<ScheduledEvent *> &events = core.events().events();
        for (qsizetype i = 0; i < events.size(); ++i)
            out << events.at(i)->name() << '\t' << (events.at(i)->isRunning() ? "running" : "stopped") << '\t'
                << lines.value(i) << Qt::endl;
        return 0;
    });
}

int runClearHistoryCommand(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    return guarded(err, [&] {
        ArgReader args(arguments);
        ScriptKey key;
        // No arguments leave the key null, which widens the scope to all scripts. A service
        // without a script ID throws in takeKey and removes nothing.
        if (!args.atEnd())
            key = takeKey(args);
        args.finish();
        // A script that is gone may still have history rows: those can be
        // cleared too, so the key is not checked against the scripts.
        const int removed = HistoryCommands::clearHistory(
            core.stores(), key.isNull() ? HistoryCommands::Scope::AllScripts : HistoryCommands::Scope::Script,
            key.parentId, key.id);
        out << removed << " history row(s) removed" << Qt::endl;
        return 0;
    });
}

// The forms and ranges in this text repeat by hand what parseScheduleArguments accepts, so a
// change there has to be made here too.
QString scheduleCommandsUsage()
{
    return QStringLiteral(R"(
Schedules and history:
  schedule SERVICE ID (--once DATE TIME | --daily TIME [--every N]
              | --weekly DAYS TIME | --monthly DAY TIME
              | --monthly WEEKDAY WEEK TIME) [--from DATE] [--to DATE] [--paused]
                             run and submit a script on a schedule; DATE is
                             YYYY-MM-DD, TIME HH:MM, DAYS a comma list of week
                             days (1-7 or mon..sun), WEEK 1-4; the schedule
                             holds from --from (default today) up to the end of
                             --to (default no end)
  pause SERVICE ID           keep a script's schedule but stop its runs
  resume SERVICE ID          start a paused schedule again
  unschedule SERVICE ID      clear a script's schedule
  clear-schedules            clear the schedules of every script
  events                     list the scheduled events: name, state, next run,
                             start and stop
  clear-history [SERVICE ID] remove the upload history of one script, or all
)");
}

} // namespace qv
