/*
 * Owns the scheduled events and frees them through dispose, which stops an event first. Removal
 * takes an event out of the list before disposing of it, so the list holds no freed pointer.
 * Handlers may call back into the list, which is why checkNow works on guarded copies.
 */
#include "schedule/EventList.h"

#include <QPointer>

namespace qv {

EventList::EventList(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

EventList::~EventList()
{
    clear();
}

ScheduledEvent *EventList::add()
{
    auto *event = new ScheduledEvent(m_clock);
    event->setName(QStringLiteral("ScheduleOne"));
    event->setGracePeriodSecs(m_graceSecs);
    m_events.append(event);
    return event;
}

ScheduledEvent *EventList::find(const QString &name) const
{
    for (ScheduledEvent *event : m_events) {
        if (event->name() == name)
            return event;
    }
    return nullptr;
}

void EventList::dispose(ScheduledEvent *event)
{
    event->stop();
    // A handler may remove its own event; it is freed once the handler
    // has returned.
    if (event->isFiring())
        event->deleteLater();
    else
        delete event;
}

void EventList::remove(ScheduledEvent *event)
{
    // A pointer not in the list is ignored without being dereferenced.
    if (m_events.removeOne(event))
        dispose(event);
}

int EventList::removeNamed(const QString &name)
{
    int removed = 0;
    // Runs backwards so that takeAt does not shift entries still to be visited.
    for (int i = int(m_events.size()) - 1; i >= 0; --i) {
        if (m_events[i]->name() == name) {
            dispose(m_events.takeAt(i));
            ++removed;
        }
    }
    return removed;
}

void EventList::clear()
{
    // The list is emptied first and all events are stopped before the first is freed.
    const QList<ScheduledEvent *> events = std::exchange(m_events, {});
    for (ScheduledEvent *event : events)
        event->stop();
    for (ScheduledEvent *event : events)
        dispose(event);
}

void EventList::checkNow()
{
    // A handler may remove or clear events while this runs.
    QList<QPointer<ScheduledEvent>> events;
    for (ScheduledEvent *event : m_events)
        events.append(event);
    for (const auto &event : events) {
        // The guarded pointer turns null for a freed event; the list test catches one removed but
        // awaiting deferred deletion.
        if (event && m_events.contains(event.data()))
            event->checkNow();
    }
}

void EventList::setGracePeriodSecs(int secs)
{
    m_graceSecs = qMax(0, secs);
    for (ScheduledEvent *event : m_events)
        event->setGracePeriodSecs(m_graceSecs);
}

} // namespace qv
