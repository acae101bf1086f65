#pragma once

#include <vector>

#include <QString>
#include <QStringList>

namespace qv {

// The lexical rules a script's SQL is read with: those of the product the
// script runs on.
enum class SqlDialect {
    MySql,      // MySQL and MariaDB (server defaults: backslash escapes in '...' and "...")
    PostgreSql, // standard strings, E'...' strings, dollar quotes, nested /* */
    Standard,   // every other product
};

// The dialect of a service's provider name; an empty name is MySQL, the
// default provider.
SqlDialect sqlDialectFor(const QString &provider);

// Finds the named parameters (":name") of an SQL text. A colon inside
// quotes, quoted identifiers, comments or a dollar-quoted body is text, and
// so is "::" (a type cast) and a colon not followed by a name character.
// Which texts are quoted or comments follows the dialect. A name may be used
// several times; each use becomes one positional "?" in positionalSql(), and
// occurrences() says which name each "?" takes.
class ParamReader
{
public:
    ParamReader() = default;
    explicit ParamReader(const QString &sql, SqlDialect dialect = SqlDialect::MySql) { setSQL(sql, dialect); }

    void setSQL(const QString &sql, SqlDialect dialect = SqlDialect::MySql);
    const QString &sql() const { return m_sql; }
    SqlDialect dialect() const { return m_dialect; }

    // Distinct names, as written, in the order of their first use.
    const QStringList &paramNames() const { return m_names; }
    // One entry per use, in text order.
    const QStringList &occurrences() const { return m_occurrences; }
    // The SQL with every use replaced by "?". Outside MySQL, Qt's SQL layer
    // scans this text once more with a rule that knows only plain quotes, so
    // it is written in a form that rule reads the same way: markers inside
    // comments are defused, and escaped or dollar-quoted strings are spelt
    // as equivalent strings with doubled quotes.
    const QString &positionalSql() const { return m_positional; }
    // The same text with the uses numbered "$1", "$2", ... in text order,
    // as PostgreSQL's own protocol takes them.
    QString numberedSql() const;

private:
    QString m_sql;
    SqlDialect m_dialect = SqlDialect::MySql;
    QStringList m_names;
    QStringList m_occurrences;
    QString m_positional;
    std::vector<qsizetype> m_marks; // where each "?" stands in m_positional
};

} // namespace qv
