#pragma once

#include <QList>
#include <QObject>

#include "app/ScriptKey.h"

namespace qv {

class Clock;
class DataTable;
class EventList;
class LogPage;
class Notifier;
class RunController;
class ScheduledEvent;
class Stores;
struct ScheduleSettings;

// The schedules of the scripts: registering them from the stored rows,
// the schedule command, "Clear schedule setting", the events list, and the
// firing, which runs and submits the script by its key. A firing never
// selects its script: whoever wants to show it calls the browser.
class ScheduleController : public QObject
{
    Q_OBJECT
public:
    ScheduleController(Stores &stores, EventList &events, LogPage &log, const Clock &clock, Notifier &notifier,
                       RunController &runs, QObject *parent = nullptr);

    // The catalog's registrar: the scripts store is on a row with a plan.
    void registerStored(DataTable &scripts);
    void schedule(const QList<ScriptKey> &keys, const ScheduleSettings &settings);
    void clearAll();
    void listEvents();

    // Whether the scripts store has a row for the script.
    bool hasScript(const ScriptKey &key) const;
    // What the task window shows for the script: its stored schedule, or a
    // new one starting today. Throws qv::Error when the script has no row.
    ScheduleSettings settingsOf(const ScriptKey &key) const;
    // Pausing or resuming is the schedule command with only the pause box
    // changed: the stored plan and fields stay, the event stops or starts.
    // Throws qv::Error when the script has no row or no schedule.
    void setPaused(const ScriptKey &key, bool paused);
    // "Clear schedule setting" for one script: its event stopped and
    // removed, its row cleared the same way. Throws qv::Error when the
    // script has no row.
    void unschedule(const ScriptKey &key);

Q_SIGNALS:
    void fired(const qv::ScriptKey &key);
    void schedulesChanged();

private:
    void onFired(ScheduledEvent &event);

    Stores &m_stores;
    EventList &m_events;
    LogPage &m_log;
    const Clock &m_clock;
    Notifier &m_notifier;
    RunController &m_runs;
};

} // namespace qv
