#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>

namespace qv {

class LogPage;

// The database trace: every connection and query of the program reports
// connects, disconnects, prepared and executed statements with their
// parameter values, and errors here. Passwords are never part of a text.
class SqlMonitor : public QObject
{
    Q_OBJECT
public:
    static SqlMonitor &instance();
    void trace(const QString &text) { Q_EMIT sql(text); }

Q_SIGNALS:
    void sql(const QString &text);
};

// Writes each trace event to a log page: "::" + now, the trace text, an
// empty line. Lives as long as the trace should reach that page.
class SqlTraceLog : public QObject
{
    Q_OBJECT
public:
    explicit SqlTraceLog(LogPage &log, SqlMonitor &monitor = SqlMonitor::instance(), QObject *parent = nullptr);
    // The page is chosen for each event: a command in progress writes the
    // trace on the log of its own script.
    explicit SqlTraceLog(std::function<LogPage &()> page, SqlMonitor &monitor = SqlMonitor::instance(),
                         QObject *parent = nullptr);

private:
    void write(const QString &text);
    std::function<LogPage &()> m_page;
};

} // namespace qv
