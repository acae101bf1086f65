/*
 * Passes trace texts from one shared monitor to log pages: a SqlTraceLog connects itself to the
 * monitor's signal and writes each text that arrives.
 */
#include "run/SqlMonitor.h"

#include "util/LogPage.h"

#include <QRegularExpression>

namespace qv {

SqlMonitor &SqlMonitor::instance()
{
    static SqlMonitor monitor;
    return monitor;
}

SqlTraceLog::SqlTraceLog(LogPage &log, SqlMonitor &monitor, QObject *parent)
    : SqlTraceLog([&log]() -> LogPage & { return log; }, monitor, parent)
{}

SqlTraceLog::SqlTraceLog(std::function<LogPage &()> page, SqlMonitor &monitor, QObject *parent)
    : QObject(parent), m_page(std::move(page))
{
    connect(&monitor, &SqlMonitor::sql, this, &SqlTraceLog::write);
}

void SqlTraceLog::write(const QString &text)
{
    // The two-character break is listed first, so "a\r\nb" splits into two lines, not three with
    // an empty one between.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    LogPage &log = m_page();
    log.add(log.stamp());
    for (const QString &line : text.split(lineBreak))
        log.add(line);
    log.add(QString());
}

} // namespace qv
