/*
 * Keeps the log lines in memory and signals each change, so a view can follow along without
 * polling. Single lines, stamped or not, all pass through add().
 */
#include "util/LogPage.h"

#include <QLocale>

namespace qv {

QString LogPage::stampOf(const QDateTime &t)
{
    const QLocale locale = QLocale::system();
    return QStringLiteral("::") + locale.toString(t.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(t.time(), QLocale::LongFormat);
}

QString LogPage::stamp() const
{
    return stampOf(m_clock.now());
}

void LogPage::add(const QString &line)
{
    // Stored before the signal, so a directly connected slot already finds the line in lines().
    m_lines << line;
    Q_EMIT lineAdded(line);
}

void LogPage::addStamped(const QString &text)
{
    // No separator is added; the caller's text supplies any space.
    add(stamp() + text);
}

void LogPage::addException(const QString &typeName, const QString &message)
{
    add(QStringLiteral("Exception class name = ") + typeName);
    add(QStringLiteral("Exception message = ") + message);
}

void LogPage::clear()
{
    m_lines.clear();
    Q_EMIT cleared();
}

void LogPage::setLines(const QStringList &lines)
{
    m_lines = lines;
    Q_EMIT replaced();
}

} // namespace qv
