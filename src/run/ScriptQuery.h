#pragma once

#include "run/ParamReader.h"

#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace qv {

class ScriptConnection;

// A script's query and its open result. The result lives once, in the
// database client's buffer behind a scrollable cursor; the result grid,
// the CSV export and the upload all read it through this object.
class ScriptQuery
{
public:
    explicit ScriptQuery(std::shared_ptr<ScriptConnection> connection);
    ~ScriptQuery();
    ScriptQuery(const ScriptQuery &) = delete;
    ScriptQuery &operator=(const ScriptQuery &) = delete;

    ScriptConnection &connection() { return *m_connection; }

    void setSQL(const QString &sql);
    QString sql() const { return m_params.sql(); }

    // Parameters of the SQL, distinct names in the order of first use.
    const QStringList &paramNames() const { return m_params.paramNames(); }
    void setParamValue(const QString &name, const QString &value) { m_values.insert(name, value); }
    // The text bound to a name; never null, so never bound as SQL NULL.
    QString paramValue(const QString &name) const;

    // Called just before every execution (fills the report parameters).
    void setBeforeExecute(std::function<void(ScriptQuery &)> hook) { m_beforeExecute = std::move(hook); }

    // Runs the SQL on the connection, values bound as text, and keeps the
    // result open. Throws qv::Error with the database's message.
    void execute();
    void close();
    bool isOpen() const { return m_open; }

    // The number of records of the open result (0 when closed).
    int recordCount() const { return m_recordCount; }
    int fieldCount() const;
    QString fieldName(int i) const;
    QMetaType fieldType(int i) const;
    // The database's own type code of a field, and the driver's handle on
    // the open result (for readers that take values straight from it).
    int fieldSqlType(int i) const;
    QVariant resultHandle() const;

    // Cursor over the open result.
    bool first() { return m_query.first(); }
    bool next() { return m_query.next(); }
    bool seek(int row) { return m_query.seek(row); }
    int at() const { return m_query.at(); }
    QVariant value(int i) const { return m_query.value(i); }
    bool isNull(int i) const { return m_query.isNull(i); }

    // Filled by a run: the server's time as "_yyyyMMddhhmmss", and how long
    // the statement took.
    QString runStamp;
    qint64 durationMs = 0;

private:
    bool executePrepared();
    bool executeOdbcPrepared();
    bool executeMySqlPrepared(const QSqlDatabase &db);
    std::shared_ptr<ScriptConnection> m_connection;
    ParamReader m_params;
    QHash<QString, QString> m_values;
    std::function<void(ScriptQuery &)> m_beforeExecute;
    QSqlQuery m_query;
    QString m_bindError;
    bool m_open = false;
    int m_recordCount = 0;
};

// The before-execute hook: every parameter, first to last, receives the
// report parameter of the same name as text.
class ReportParams;
void ScriptQueryBeforeExecute(ScriptQuery &query, ReportParams &params);

} // namespace qv
