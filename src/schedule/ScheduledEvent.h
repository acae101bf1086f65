#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>

#include "schedule/CronPlan.h"
#include "util/Clock.h"

namespace qv {

// One named event with a plan and a validity window, fired on the thread
// that owns it (the main thread) by its own timer.
//
// Timing: the timer never waits longer than MaxWaitMs before reading the
// clock again, so a clock that jumps (suspend and resume, a manual change)
// is noticed within that time. All times come from the injected clock;
// checkNow() makes the same check the timer makes.
//
// Missed moments:
// - a moment passed while the event runs (the machine slept, the clock
//   jumped forward, a handler blocked the loop or was still running when
//   its timer came due) fires once when noticed,
//   if it is no older than the grace period; several such moments fire
//   once together; older ones are skipped;
// - moments before run() (program not running, event stopped or paused)
//   are never replayed: the event starts with the first moment after now.
// Clock going back: a moment never fires twice. Nothing at or before the
// last fired moment fires again; other moments that are now ahead fire.
class ScheduledEvent : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(ScheduledEvent &)>;
    static constexpr int MaxWaitMs = 60 * 1000;
    static constexpr int DefaultGraceSecs = 15 * 60;

    explicit ScheduledEvent(const Clock &clock, QObject *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString id() const { return m_id; }
    void setId(const QString &id) { m_id = id; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    // Unset (invalid or zero) means no bound. Changing the window works out
    // the next event again.
    QDateTime validFrom() const { return m_validFrom; }
    QDateTime validTo() const { return m_validTo; }
    void setValidFrom(const QDateTime &t);
    void setValidTo(const QDateTime &t);

    // Parses the plan and works out the next event at once. A malformed plan
    // throws qv::Error and leaves the event stopped without a plan.
    QString plan() const { return m_plan.text(); }
    void setPlan(const QString &plan);

    // Starts the event when its plan has a moment ahead; otherwise it stays
    // stopped. Returns whether it runs.
    bool run();
    void stop();
    bool isRunning() const { return m_running; }

    // The next firing, or the zero date-time when there is none.
    QDateTime nextEvent() const;
    // The moment fired last (invalid before the first firing).
    QDateTime lastFired() const { return m_lastFired; }
    // What the stores remember of the last run, for an event registered
    // again after a restart: nothing at or before it fires, so a clock set
    // back while the program was not running repeats no run.
    void setLastFired(const QDateTime &t);

    int gracePeriodSecs() const { return m_graceSecs; }
    void setGracePeriodSecs(int secs) { m_graceSecs = qMax(0, secs); }

    // Reads the clock and fires when a moment is due; what the timer calls.
    void checkNow();

    // True while the handler runs (the event list then frees it later).
    bool isFiring() const { return m_firing; }

Q_SIGNALS:
    void fired(qv::ScheduledEvent *event);

private:
    QDateTime computeNext(const QDateTime &now) const;
    void recompute();
    void arm();
    void resumeAfterFiring();

    const Clock &m_clock;
    QTimer m_timer;
    QString m_name;
    QString m_id;
    Handler m_handler;
    QDateTime m_validFrom;
    QDateTime m_validTo;
    CronPlan m_plan;
    QDateTime m_next;
    QDateTime m_lastFired;
    bool m_running = false;
    bool m_firing = false;
    int m_graceSecs = DefaultGraceSecs;
};

} // namespace qv
