#include "run/SqlMonitor.h"

#include "util/LogPage.h"

#include <QRegularExpression>

namespace qv {

SqlMonitor &SqlMonitor::instance()
{
    static SqlMonitor monitor;
    return monitor;
}

SqlTraceLog::SqlTraceLog(LogPage &log, SqlMonitor &monitor, QObject *parent) : QObject(parent), m_log(log)
{
    connect(&monitor, &SqlMonitor::sql, this, &SqlTraceLog::write);
}

void SqlTraceLog::write(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    m_log.add(m_log.stamp());
    for (const QString &line : text.split(lineBreak))
        m_log.add(line);
    m_log.add(QString());
}

} // namespace qv
