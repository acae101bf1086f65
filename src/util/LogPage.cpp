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
    m_lines << line;
    m_chars += line.size();
    Q_EMIT lineAdded(line);
    if (trim())
        Q_EMIT replaced();
}

void LogPage::addStamped(const QString &text)
{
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
    m_chars = 0;
    Q_EMIT cleared();
}

void LogPage::setLines(const QStringList &lines)
{
    m_lines = lines;
    m_chars = 0;
    for (const QString &line : m_lines)
        m_chars += line.size();
    trim();
    Q_EMIT replaced();
}

bool LogPage::trim()
{
    if (m_lines.size() <= MaxLines && m_chars <= MaxChars)
        return false;
    // Down to nine tenths of each bound, so that the next lines are simply
    // added; the newest line stays whatever its length.
    const qsizetype keepLines = MaxLines - MaxLines / 10;
    const qsizetype keepChars = MaxChars - MaxChars / 10;
    qsizetype drop = 0;
    qsizetype chars = m_chars;
    while (drop < m_lines.size() - 1 && (m_lines.size() - drop > keepLines || chars > keepChars))
        chars -= m_lines.at(drop++).size();
    m_lines.remove(0, drop);
    m_chars = chars;
    return drop > 0;
}

} // namespace qv
