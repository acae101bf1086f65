#pragma once

#include "run/ParamReader.h"

#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

namespace qv {

class ScriptConnection;
class ResultSpill;
class ResultSpillReader;
class CsvTextRows;

// A script's query and its open result. The result lives once, behind a
// scrollable cursor; the result grid, the CSV export and the upload all
// read it through this object. The result is read from the server row by
// row as it comes and kept in a scratch file (see ResultSpill), so its size
// does not bound the memory; with spilling turned off it stays in the
// database client's buffer instead.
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

    // Where results are kept while open (the system's temporary folder
    // unless set); and whether they are kept there at all, rather than in
    // the database client's memory.
    void setSpillFolder(const QString &folder) { m_spillFolder = folder; }
    void setSpillResults(bool on) { m_spillResults = on; }
    // Told the rows read so far every few thousand rows while a result is
    // read in; may throw (qv::Error) to stop the execution.
    void setRowWatch(std::function<void(qint64 rows)> watch) { m_rowWatch = std::move(watch); }

    // Runs the SQL on the connection, values bound as text, and keeps the
    // result open. Throws qv::Error with the database's message.
    void execute();
    void close();
    bool isOpen() const { return m_open; }
    // Whether the open result is still read through the connection (held
    // by the database client rather than kept in the scratch file).
    bool readsFromServer() const { return m_open && !m_spill; }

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
    bool first();
    bool next();
    bool seek(int row);
    int at() const;
    QVariant value(int i) const;
    bool isNull(int i) const;

    // A walk over the kept result from its first row, as the CSV's texts
    // (null when the result is held by the database client instead).
    std::unique_ptr<CsvTextRows> spilledRows() const;

    // Filled by a run: the server's time as "_yyyyMMddhhmmss", and how long
    // the statement took.
    QString runStamp;
    qint64 durationMs = 0;

private:
    bool executePrepared();
    bool executeOdbcPrepared();
    bool executeMySqlPrepared(const QSqlDatabase &db);
    bool executeStreamed(const QSqlDatabase &db, const QString &statement);
    void spillForwardResult();
    bool executePgCursor(const QSqlDatabase &db);
    qint64 spillRows(QSqlQuery &query, std::unique_ptr<ResultSpill> &spill, qint64 &total);
    void keepSpill(std::unique_ptr<ResultSpill> spill, qint64 rows);
    bool spilling(const QSqlDatabase &db) const;
    QVariant spilledValue(int i) const;
    std::shared_ptr<ScriptConnection> m_connection;
    ParamReader m_params;
    QHash<QString, QString> m_values;
    std::function<void(ScriptQuery &)> m_beforeExecute;
    QSqlQuery m_query;
    QString m_bindError;
    bool m_open = false;
    int m_recordCount = 0;
    QString m_spillFolder;
    bool m_spillResults = true;
    std::function<void(qint64)> m_rowWatch;
    std::unique_ptr<ResultSpill> m_spill;
    std::unique_ptr<ResultSpillReader> m_cursor;
    QSqlRecord m_record; // of the kept result
    // The type of the values the driver gave for each field of the kept
    // result (a driver may give a decimal as its text); invalid where no
    // value was seen.
    std::vector<QMetaType> m_valueTypes;
    bool m_inCursorTransaction = false; // rolled back on close
};

// The before-execute hook: every parameter, first to last, receives the
// report parameter of the same name as text.
class ReportParams;
void ScriptQueryBeforeExecute(ScriptQuery &query, ReportParams &params);

} // namespace qv
