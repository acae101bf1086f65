/*
 * Keeps two records of each schedule in step: the live event in the event list, which fires, and
 * the plan fields of the script's row, which are stored. Scheduling and clearing change both, then
 * save the scripts and emit schedulesChanged; registerStored goes from a stored row to an event
 * and leaves saving to others. A firing takes the opposite path, from the event back to its row's
 * key, and hands that key to the run controller. The methods share the current position of the
 * scripts table, so a row must be located before it is read or edited.
 */
#include "app/ScheduleController.h"

#include "app/RunController.h"
#include "data/ScriptStore.h"
#include "data/Stores.h"
#include "schedule/EventList.h"
#include "schedule/PlanString.h"
#include "schedule/ScheduleDisplay.h"
#include "schedule/ScheduleRegistration.h"
#include "schedule/ScheduleRowStore.h"
#include "schedule/ScheduledEvent.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/LogPage.h"

namespace qv {

namespace {

// Clears the schedule fields of the script row the table stands on.
void clearStoredSchedule(DataTable &scripts)
{
    // Reads the whole row and writes it back, so fields that clearSchedule leaves alone keep their
    // values. The table's position must not move between the read and the post.
    ScheduleRow row = readScheduleRow(scripts);
    clearSchedule(row);
    scripts.edit();
    writeScheduleRow(scripts, row);
    scripts.post();
}

} // namespace

ScheduleController::ScheduleController(Stores &stores, EventList &events, LogPage &log, const Clock &clock,
                                       Notifier &notifier, RunController &runs, QObject *parent)
    : QObject(parent),
      m_stores(stores),
      m_events(events),
      m_log(log),
      m_clock(clock),
      m_notifier(notifier),
      m_runs(runs)
{}

void ScheduleController::registerStored(DataTable &scripts)
{
    const ScheduleRow row = readScheduleRow(scripts);
    try {
        const ScheduleRegistration reg = registerScheduledRun(m_events, row,
                                                              [this](ScheduledEvent &event) { onFired(event); });
        // The row is edited only when registering gave another next run, which spares a write for
        // rows that are already right.
        if (reg.nextRunChanged) {
            scripts.edit();
            scripts.setValue(QStringLiteral("event_next_run"), reg.nextRun);
            scripts.post();
        }
    } catch (const Error &e) {
        // One broken plan must not keep the other scripts from their schedules.
        m_log.addStamped(QStringLiteral(" ") + scheduledEventName(row.parent_id, row.id) + QStringLiteral(": ")
                         + e.message());
    }
}

void ScheduleController::schedule(const QList<ScriptKey> &keys, const ScheduleSettings &settings)
{
    m_log.add(settings.planString);
    DataTable &scripts = m_stores.scriptsTable;
    for (const ScriptKey &key : keys) {
        // A key without a row is skipped without an error; callers that need one check first, as
        // settingsOf does by throwing.
        if (!scripts.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {key.parentId, key.id}))
            continue;
        ScheduleRow row = rowWithSettings(readScheduleRow(scripts), settings);
        // Registered before the row is edited: if the plan is refused and this throws, the row
        // keeps its old schedule. The validity dates and the next run stored below are taken from
        // the registration, not from the settings.
        const ScheduleRegistration reg = registerScheduledRun(m_events, row,
                                                              [this](ScheduledEvent &event) { onFired(event); });
        m_log.add(nextEventLogLine(reg.nextRun));
        row.event_valid_from = reg.event->validFrom();
        row.event_valid_to = reg.event->validTo();
        row.event_next_run = reg.nextRun;
        scripts.edit();
        writeScheduleRow(scripts, row);
        scripts.post();
    }
    m_stores.saveScripts();
    Q_EMIT schedulesChanged();
}

void ScheduleController::clearAll()
{
    // The events go first, so none is left to fire for a row that is already cleared.
    m_events.clear();
    DataTable &scripts = m_stores.scriptsTable;
    for (scripts.first(); !scripts.eof(); scripts.next()) {
        clearStoredSchedule(scripts);
    }
    m_stores.saveScripts();
    Q_EMIT schedulesChanged();
}

void ScheduleController::listEvents()
{
    for (const QString &line : eventsListLines(m_events))
        m_log.add(line);
}

bool ScheduleController::hasScript(const ScriptKey &key) const
{
    for (const ScriptRow &row : m_stores.scripts().rows())
        if (row.serviceId == key.parentId && row.id == key.id)
            return true;
    return false;
}

namespace {

Error noScriptRow(const ScriptKey &key)
{
    return Error(QStringLiteral("Service \"%1\" has no script \"%2\"").arg(key.parentId, key.id));
}

} // namespace

ScheduleSettings ScheduleController::settingsOf(const ScriptKey &key) const
{
    // Although the method is const, it moves the shared scripts table to this script's row.
    DataTable &scripts = m_stores.scriptsTable;
    if (!scripts.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {key.parentId, key.id}))
        throw noScriptRow(key);
    return taskSettingsForRow(readScheduleRow(scripts), m_clock.now());
}

void ScheduleController::setPaused(const ScriptKey &key, bool paused)
{
    ScheduleSettings settings = settingsOf(key);
    // An empty plan string means there is nothing to pause or resume. Going on would store a
    // schedule nobody asked for.
    if (settings.planString.isEmpty())
        throw Error(QStringLiteral("Script \"%1\" of service \"%2\" has no schedule").arg(key.id, key.parentId));
    settings.paused = paused;
    schedule({key}, settings);
}

void ScheduleController::unschedule(const ScriptKey &key)
{
    DataTable &scripts = m_stores.scriptsTable;
    // Looked up before anything is removed, so an unknown script leaves the events untouched. The
    // table stays on this row for clearStoredSchedule below.
    if (!scripts.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {key.parentId, key.id}))
        throw noScriptRow(key);
    // A copy of the list, so that removing events from m_events cannot disturb the loop. The loop
    // does not stop at the first match, and every event of the script goes.
    const QList<ScheduledEvent *> events = m_events.events();
    for (ScheduledEvent *event : events)
        if (isEventOfScript(*event, key.parentId, key.id))
            m_events.remove(event);
    clearStoredSchedule(scripts);
    m_stores.saveScripts();
    Q_EMIT schedulesChanged();
}

void ScheduleController::onFired(ScheduledEvent &event)
{
    // Find the event's own script row: by service id and script id, since
    // two scripts can share an event name.
    ScriptKey key;
    for (const ScriptRow &row : m_stores.scripts().rows()) {
        if (isEventOfScript(event, row.serviceId, row.id)) {
            key = {row.serviceId, row.id};
            break;
        }
    }
    const QString triggered = triggeredLogLine(m_clock.now());
    // The event belongs to no stored script: the firing is noted in the program's log and nothing
    // is run.
    if (key.isNull()) {
        m_log.add(triggered);
        return;
    }
    m_runs.writeLog(key, [&](LogPage &log) { log.add(triggered); });
    // Emitted before the run starts, so a listener can show the script while its results come in.
    Q_EMIT fired(key);
    bool failed = true;
    QString failure;
    // Stands for exceptions that are not an Error and so carry no type name of their own.
    QString typeName = QStringLiteral("Exception");
    try {
        m_runs.runAndSubmit(key, SubmitTrigger::Schedule);
        failed = false;
    } catch (const Error &e) {
        failure = e.message();
        typeName = e.typeName();
    } catch (const std::exception &e) {
        // Whatever else fails must not leave the event loop: the other
        // schedules and the synchronisation go on.
        failure = QString::fromLocal8Bit(e.what());
    }
    if (!failed)
        return;
    // Nobody is at the machine: the failure goes to the log and an alert.
    m_runs.writeLog(key, [&](LogPage &log) { log.addException(typeName, failure); });
    m_notifier.alert(QStringLiteral("Error:"), failure, 8);
}

} // namespace qv
