#pragma once

#include <QList>
#include <QObject>

#include "schedule/ScheduledEvent.h"
#include "util/Clock.h"

namespace qv {

// The program's scheduled events. It owns them; freeing it stops them all.
class EventList : public QObject
{
    Q_OBJECT
public:
    explicit EventList(const Clock &clock, QObject *parent = nullptr);
    ~EventList() override;

    // A new, stopped event named "ScheduleOne"; the caller renames it.
    ScheduledEvent *add();

    // The first event with the name, or nullptr.
    ScheduledEvent *find(const QString &name) const;
    const QList<ScheduledEvent *> &events() const { return m_events; }
    int count() const { return int(m_events.size()); }

    // Stops the event, takes it out of the list and frees it (later, when
    // its own handler is running).
    void remove(ScheduledEvent *event);
    // Removes every event with the name; returns how many there were.
    int removeNamed(const QString &name);
    // Stops and removes every event.
    void clear();

    // Every running event reads the clock and fires when due.
    void checkNow();

    // Applies to the events there are and to those added later.
    void setGracePeriodSecs(int secs);

private:
    void dispose(ScheduledEvent *event);

    const Clock &m_clock;
    QList<ScheduledEvent *> m_events;
    int m_graceSecs = ScheduledEvent::DefaultGraceSecs;
};

} // namespace qv
