#pragma once

#include <QObject>
#include <QStringList>

#include "util/Clock.h"

namespace qv {

// The shared progress log ("Logs" page). Windows show it, the command line
// prints it; each script record keeps a copy of its text.
class LogPage : public QObject
{
    Q_OBJECT
public:
    explicit LogPage(const Clock &clock, QObject *parent = nullptr) : QObject(parent), m_clock(clock) {}

    // "::" followed directly by the short date and long time of now.
    QString stamp() const;
    static QString stampOf(const QDateTime &t);

    void add(const QString &line);        // one line as given
    void addStamped(const QString &text); // stamp() + text
    void addException(const QString &typeName, const QString &message);
    void clear();
    void setLines(const QStringList &lines); // put a script's copy back
    const QStringList &lines() const { return m_lines; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }

Q_SIGNALS:
    void lineAdded(const QString &line); // a new line, as it is written
    void cleared();
    void replaced(); // a script's earlier log was put back: read lines()

private:
    const Clock &m_clock;
    QStringList m_lines;
};

// Alerts and message boxes are events; the windows (or the command line)
// decide how to show them.
class Notifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    void alert(const QString &title, const QString &text, int picture) { Q_EMIT alertRaised(title, text, picture); }
    void message(const QString &text) { Q_EMIT messageShown(text); }

Q_SIGNALS:
    void alertRaised(const QString &title, const QString &text, int picture);
    void messageShown(const QString &text);
};

} // namespace qv
