#pragma once

#include <QString>
#include <QStringList>

namespace qv {

// Finds the named parameters (":name") of an SQL text. A colon inside
// quotes, identifiers quoted with " or `, comments or a dollar-quoted body
// is text, and so is "::" (a type cast) and a colon not followed by a name
// character. A name may be used several times; each use becomes one
// positional "?" in positionalSql(), and occurrences() says which name
// each "?" takes.
class ParamReader
{
public:
    ParamReader() = default;
    explicit ParamReader(const QString &sql) { setSQL(sql); }

    void setSQL(const QString &sql);
    const QString &sql() const { return m_sql; }

    // Distinct names, as written, in the order of their first use.
    const QStringList &paramNames() const { return m_names; }
    // One entry per use, in text order.
    const QStringList &occurrences() const { return m_occurrences; }
    // The SQL with every use replaced by "?" (and ":" or "?" inside
    // comments defused, as the SQL layer would take them for placeholders).
    const QString &positionalSql() const { return m_positional; }

private:
    QString m_sql;
    QStringList m_names;
    QStringList m_occurrences;
    QString m_positional;
};

} // namespace qv
