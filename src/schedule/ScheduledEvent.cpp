#include "schedule/ScheduledEvent.h"

#include "schedule/PlanString.h"

#include <QPointer>

namespace qv {

ScheduledEvent::ScheduledEvent(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ScheduledEvent::checkNow);
}

void ScheduledEvent::setValidFrom(const QDateTime &t)
{
    m_validFrom = t;
    recompute();
}

void ScheduledEvent::setValidTo(const QDateTime &t)
{
    m_validTo = t;
    recompute();
}

void ScheduledEvent::setLastFired(const QDateTime &t)
{
    m_lastFired = t;
    recompute();
}

void ScheduledEvent::setPlan(const QString &plan)
{
    if (m_plan.isValid() && plan == m_plan.text())
        return recompute();
    try {
        m_plan = CronPlan::parse(plan);
    } catch (...) {
        stop();
        m_plan = CronPlan();
        m_next = QDateTime();
        throw;
    }
    recompute();
}

// The first moment after now that is also after the last fired one, so a
// clock set back never repeats a moment.
QDateTime ScheduledEvent::computeNext(const QDateTime &now) const
{
    QDateTime base = now;
    if (m_lastFired.isValid() && m_lastFired > base)
        base = m_lastFired;
    return m_plan.nextAfter(base, m_validFrom, m_validTo);
}

void ScheduledEvent::recompute()
{
    m_next = computeNext(m_clock.now());
    if (!m_running)
        return;
    if (!m_next.isValid())
        stop();
    else
        arm();
}

bool ScheduledEvent::run()
{
    m_next = computeNext(m_clock.now());
    m_running = m_next.isValid();
    if (m_running)
        arm();
    else
        m_timer.stop();
    return m_running;
}

void ScheduledEvent::stop()
{
    m_running = false;
    m_timer.stop();
}

QDateTime ScheduledEvent::nextEvent() const
{
    return m_next.isValid() ? m_next : scheduleZeroDateTime();
}

void ScheduledEvent::arm()
{
    const qint64 wait = m_clock.now().msecsTo(m_next);
    m_timer.start(int(qBound(qint64(0), wait, qint64(MaxWaitMs))));
}

void ScheduledEvent::checkNow()
{
    if (!m_running || m_firing)
        return;
    const QDateTime now = m_clock.now();
    if (!m_next.isValid()) {
        stop();
        return;
    }
    if (now < m_next) {
        // Not due. If the clock went back, an earlier moment may now lie
        // ahead; one already fired never does.
        const QDateTime earlier = computeNext(now);
        if (earlier.isValid() && earlier < m_next)
            m_next = earlier;
        arm();
        return;
    }

    // Due: fire the earliest moment not older than the grace period, once,
    // and go on from now. Everything older is skipped.
    QDateTime windowStart = now.addSecs(-m_graceSecs);
    if (m_next > windowStart)
        windowStart = m_next;
    const QDateTime due = m_plan.nextAfter(windowStart.addMSecs(-1), m_validFrom, m_validTo);
    const bool fire = due.isValid() && due <= now;
    if (fire)
        m_lastFired = due;

    // The next moment is known before the handler runs, so a last firing
    // already reports no next event.
    m_next = computeNext(now);
    if (m_next.isValid())
        arm();
    else
        stop();

    if (!fire)
        return;
    // While the handler runs (a message box, an upload), its own timer may
    // come due and be ignored; the event then arms itself again afterwards,
    // also when the handler throws.
    struct AfterFiring
    {
        QPointer<ScheduledEvent> event;
        ~AfterFiring()
        {
            if (event)
                event->resumeAfterFiring();
        }
    } after{this};
    m_firing = true;
    if (m_handler)
        m_handler(*this);
    if (after.event)
        Q_EMIT fired(this);
}

// The clock may have passed the next moment while the handler ran; arming
// from the clock lets checkNow apply the missed-moment rule to it (once
// within the grace period, else skipped).
void ScheduledEvent::resumeAfterFiring()
{
    m_firing = false;
    if (m_running && m_next.isValid())
        arm();
}

} // namespace qv
