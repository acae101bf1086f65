#include "run/ParamReader.h"
#include "run/DatabaseProduct.h"

namespace qv {

SqlDialect sqlDialectFor(const QString &provider)
{
    const std::optional<DatabaseProduct> product = databaseProductFromName(provider);
    if (product == DatabaseProduct::MySql)
        return SqlDialect::MySql;
    if (product == DatabaseProduct::PostgreSql)
        return SqlDialect::PostgreSql;
    return SqlDialect::Standard;
}

namespace {

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Space or a control character; MySQL needs one after "--" for a comment.
bool isSpaceOrControl(QChar c)
{
    return c.unicode() <= 0x20 || c.unicode() == 0x7f || c.isSpace();
}

// Index just past the text that starts at i with the quote character q; a
// doubled quote stays inside, and with backslashEscapes a backslash takes
// the next character along.
qsizetype skipQuoted(const QString &s, qsizetype i, QChar q, bool backslashEscapes)
{
    const qsizetype n = s.size();
    ++i;
    while (i < n) {
        const QChar c = s.at(i);
        if (backslashEscapes && c == QLatin1Char('\\')) {
            i += 2;
            continue;
        }
        if (c == q) {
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

// A PostgreSQL dollar quote ($$ or $tag$) starting at i: the index past its
// end and the length of its tag, or -1.
qsizetype skipDollarQuoted(const QString &s, qsizetype i, qsizetype *tagLength)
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
    *tagLength = tag.size();
    const qsizetype end = s.indexOf(tag, j + 1);
    return end < 0 ? n : end + tag.size();
}

// A block comment from i; PostgreSQL's nest.
qsizetype skipBlockComment(const QString &s, qsizetype i, bool nested)
{
    const qsizetype n = s.size();
    int depth = 0;
    while (i < n) {
        if (s.at(i) == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
            if (depth == 0 || nested)
                ++depth;
            i += 2;
        } else if (s.at(i) == QLatin1Char('*') && i + 1 < n && s.at(i + 1) == QLatin1Char('/')) {
            i += 2;
            if (--depth == 0)
                return i;
        } else {
            ++i;
        }
    }
    return n;
}

// MySQL runs the body of "/*! ... */" and MariaDB that of "/*M! ... */":
// the length of that opening (with its version number), or 0.
qsizetype mySqlCodeCommentOpening(const QString &s, qsizetype i)
{
    qsizetype j = i + 2;
    if (j < s.size() && s.at(j) == QLatin1Char('M'))
        ++j;
    if (j >= s.size() || s.at(j) != QLatin1Char('!'))
        return 0;
    ++j;
    while (j < s.size() && s.at(j).isDigit())
        ++j;
    return j - i;
}

// Comments are copied with their markers defused: Qt's SQL layer scans the
// text once more for ":name" and "?" without knowing about comments, so a
// comment such as "-- :old_param" would otherwise shift every placeholder.
// Where that scan takes quotes in account (outside MySQL), a quote in a
// comment ("-- this unit's rows") would hide the placeholders after it.
QString neutralComment(QStringView text, bool quotesToo)
{
    QString out;
    out.reserve(text.size() + 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('?')
            || (quotesToo
                && (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')
                    || c == QLatin1Char('[')))) {
            out += QLatin1Char(' ');
            continue;
        }
        out += c;
        if (c == QLatin1Char(':') && i + 1 < text.size() && isNameChar(text.at(i + 1)))
            out += QLatin1Char(' ');
    }
    return out;
}

// The body of a PostgreSQL E'...' string with every escaped quote written
// as a doubled one, which means the same there.
QString doubledQuotes(QStringView escapeString)
{
    QString out;
    out.reserve(escapeString.size() + 4);
    for (qsizetype i = 0; i < escapeString.size(); ++i) {
        const QChar c = escapeString.at(i);
        if (c == QLatin1Char('\\') && i + 1 < escapeString.size()) {
            const QChar next = escapeString.at(++i);
            if (next == QLatin1Char('\''))
                out += QLatin1String("''");
            else
                out += c, out += next;
            continue;
        }
        out += c;
    }
    return out;
}

// A dollar-quoted body as the E'...' string of the same value.
QString asEscapeString(QStringView body)
{
    QString out = QStringLiteral("E'");
    out.reserve(body.size() + 4);
    for (const QChar c : body) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            out += c;
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

} // namespace

void ParamReader::setSQL(const QString &sql, SqlDialect dialect)
{
    m_sql = sql;
    m_dialect = dialect;
    m_names.clear();
    m_occurrences.clear();
    m_positional.clear();
    m_positional.reserve(sql.size());
    m_marks.clear();

    const bool mysql = dialect == SqlDialect::MySql;
    const bool postgres = dialect == SqlDialect::PostgreSql;
    const qsizetype n = sql.size();
    auto at = [&](qsizetype i) { return i < n ? sql.at(i) : QChar(); };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        qsizetype next = -1;
        enum { Text, Comment, EscapeString, DollarString } kind = Text;
        qsizetype dollarTag = 0;
        if (c == QLatin1Char('\'')) {
            // PostgreSQL escapes only in E'...'; the letter must not end a name.
            const bool escapeString = postgres && i > 0
                && (sql.at(i - 1) == QLatin1Char('E') || sql.at(i - 1) == QLatin1Char('e'))
                && (i == 1 || !isNameChar(sql.at(i - 2)));
            next = skipQuoted(sql, i, c, mysql || escapeString);
            if (escapeString)
                kind = EscapeString;
        } else if (c == QLatin1Char('"')) {
            next = skipQuoted(sql, i, c, mysql);
        } else if (c == QLatin1Char('`') && !postgres) {
            next = skipQuoted(sql, i, c, false);
        } else if (c == QLatin1Char('[') && dialect == SqlDialect::Standard) {
            next = skipQuoted(sql, i, QLatin1Char(']'), false);
        } else if ((c == QLatin1Char('-') && at(i + 1) == QLatin1Char('-')
                    && (!mysql || i + 2 >= n || isSpaceOrControl(at(i + 2))))
                   || (c == QLatin1Char('#') && mysql)) {
            const qsizetype eol = sql.indexOf(QLatin1Char('\n'), i);
            next = eol < 0 ? n : eol;
            kind = Comment;
        } else if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
            const qsizetype opening = mysql ? mySqlCodeCommentOpening(sql, i) : 0;
            if (opening > 0) {
                next = i + opening; // the body is SQL, read on
            } else {
                next = skipBlockComment(sql, i, postgres);
                kind = Comment;
            }
        } else if (c == QLatin1Char('$') && postgres) {
            next = skipDollarQuoted(sql, i, &dollarTag);
            if (next >= 0)
                kind = DollarString;
        } else if (c == QLatin1Char(':')) {
            if (at(i + 1) == QLatin1Char(':')) {
                next = i + 2;
            } else if (i + 1 < n && isNameChar(sql.at(i + 1))) {
                qsizetype j = i + 1;
                while (j < n && isNameChar(sql.at(j)))
                    ++j;
                const QString name = sql.mid(i + 1, j - i - 1);
                if (!m_names.contains(name))
                    m_names << name;
                m_occurrences << name;
                m_marks.push_back(m_positional.size());
                m_positional += QLatin1Char('?');
                i = j;
                continue;
            }
        }
        if (next < 0)
            next = i + 1;
        const QStringView span = QStringView(sql).mid(i, next - i);
        switch (kind) {
        case Comment: m_positional += neutralComment(span, !mysql); break;
        case EscapeString: m_positional += doubledQuotes(span); break;
        case DollarString: {
            // An unclosed body runs to the end of the text.
            const qsizetype closing = span.size() >= 2 * dollarTag && span.endsWith(span.first(dollarTag)) ? dollarTag
                                                                                                           : 0;
            m_positional += asEscapeString(span.mid(dollarTag, span.size() - dollarTag - closing));
            break;
        }
        case Text: m_positional += span; break;
        }
        i = next;
    }
}

QString ParamReader::numberedSql() const
{
    QString numbered;
    numbered.reserve(m_positional.size() + 4 * qsizetype(m_marks.size()));
    qsizetype from = 0;
    for (size_t n = 0; n < m_marks.size(); ++n) {
        numbered += QStringView(m_positional).mid(from, m_marks[n] - from);
        numbered += QLatin1Char('$') + QString::number(n + 1);
        from = m_marks[n] + 1;
    }
    numbered += QStringView(m_positional).mid(from);
    return numbered;
}

} // namespace qv
