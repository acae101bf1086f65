#include "run/ParamReader.h"

namespace qv {

static bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Index just past the text that starts at i with the quote character q;
// a doubled quote stays inside.
static qsizetype skipQuoted(const QString &s, qsizetype i, QChar q)
{
    const qsizetype n = s.size();
    ++i;
    while (i < n) {
        if (s.at(i) == q) {
            if (i + 1 < n && s.at(i + 1) == q) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return n;
}

// A PostgreSQL dollar quote ($$ or $tag$) starting at i, or -1.
static qsizetype skipDollarQuoted(const QString &s, qsizetype i)
{
    const qsizetype n = s.size();
    qsizetype j = i + 1;
    while (j < n && (s.at(j).isLetter() || s.at(j) == QLatin1Char('_') || (j > i + 1 && s.at(j).isDigit())))
        ++j;
    if (j >= n || s.at(j) != QLatin1Char('$'))
        return -1;
    if (i > 0 && isNameChar(s.at(i - 1)))
        return -1; // part of an identifier such as a$b
    const QString tag = s.mid(i, j - i + 1);
    const qsizetype end = s.indexOf(tag, j + 1);
    return end < 0 ? n : end + tag.size();
}

// Comments are copied with their markers defused: Qt's SQL layer scans the
// text once more for ":name" and "?" without knowing about comments, so a
// comment such as "-- :old_param" would otherwise shift every placeholder.
static QString neutralComment(QStringView text)
{
    if (!(text.startsWith(u"--") || text.startsWith(u"/*")))
        return text.toString();
    QString out;
    out.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('?')) {
            out += QLatin1Char(' ');
            continue;
        }
        out += c;
        if (c == QLatin1Char(':') && i + 1 < text.size() && isNameChar(text.at(i + 1)))
            out += QLatin1Char(' ');
    }
    return out;
}

void ParamReader::setSQL(const QString &sql)
{
    m_sql = sql;
    m_names.clear();
    m_occurrences.clear();
    m_positional.clear();
    m_positional.reserve(sql.size());

    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        qsizetype next = -1;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            next = skipQuoted(sql, i, c);
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            const qsizetype eol = sql.indexOf(QLatin1Char('\n'), i);
            next = eol < 0 ? n : eol;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            next = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('$')) {
            next = skipDollarQuoted(sql, i);
        } else if (c == QLatin1Char(':')) {
            if (i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
                next = i + 2;
            } else if (i + 1 < n && isNameChar(sql.at(i + 1))) {
                qsizetype j = i + 1;
                while (j < n && isNameChar(sql.at(j)))
                    ++j;
                const QString name = sql.mid(i + 1, j - i - 1);
                if (!m_names.contains(name))
                    m_names << name;
                m_occurrences << name;
                m_positional += QLatin1Char('?');
                i = j;
                continue;
            }
        }
        if (next < 0)
            next = i + 1;
        if (c == QLatin1Char('-') || c == QLatin1Char('/'))
            m_positional += neutralComment(QStringView(sql).mid(i, next - i));
        else
            m_positional += QStringView(sql).mid(i, next - i);
        i = next;
    }
}

} // namespace qv
