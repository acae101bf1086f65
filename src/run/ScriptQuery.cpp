#include "run/ScriptQuery.h"

#include "run/ReportParams.h"
#include "run/ScriptConnection.h"
#include "run/SqlMonitor.h"
#include "util/Error.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <sql.h>
#include <sqlext.h>

#include <vector>

namespace qv {

ScriptQuery::ScriptQuery(std::shared_ptr<ScriptConnection> connection) : m_connection(std::move(connection)) {}

ScriptQuery::~ScriptQuery()
{
    close();
}

void ScriptQuery::setSQL(const QString &sql)
{
    close();
    m_params.setSQL(sql, sqlDialectFor(m_connection->providerName()));
}

QString ScriptQuery::paramValue(const QString &name) const
{
    // Every value is a text: a name without one gets the empty text, which
    // is not SQL NULL (CONCAT('x', :p) must give 'x').
    const QString value = m_values.value(name);
    return value.isNull() ? QStringLiteral("") : value;
}

static QString quotedValue(const QString &v)
{
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

void ScriptQuery::execute()
{
    close();
    // The provider may have changed since the text was set; read it with the
    // rules of the product it goes to.
    const SqlDialect dialect = sqlDialectFor(m_connection->providerName());
    if (dialect != m_params.dialect())
        m_params.setSQL(m_params.sql(), dialect);
    if (m_beforeExecute)
        m_beforeExecute(*this);

    QSqlDatabase db = m_connection->database();
    m_query = QSqlQuery(db);
    m_query.setForwardOnly(false);
    m_query.setNumericalPrecisionPolicy(QSql::HighPrecision);
    SqlMonitor &monitor = SqlMonitor::instance();

    bool ok = false;
    m_bindError.clear();
    if (m_params.occurrences().isEmpty()) {
        ok = m_query.exec(m_params.sql());
        monitor.trace(QStringLiteral("Execute: ") + m_params.sql());
    } else {
        monitor.trace(QStringLiteral("Prepare: ") + m_params.sql());
        ok = db.driverName() == QLatin1String("QMYSQL") ? executeMySqlPrepared(db) : executePrepared();
        QString text = QStringLiteral("Execute: ") + m_params.sql();
        for (const QString &name : m_params.paramNames())
            text += QStringLiteral("\n:%1(String,IN)=%2").arg(name, quotedValue(paramValue(name)));
        monitor.trace(text);
    }
    if (!ok) {
        const QString message = m_bindError.isEmpty() ? m_query.lastError().text() : m_bindError;
        monitor.trace(QStringLiteral("Error: ") + message);
        m_query = QSqlQuery();
        throw Error(message, QStringLiteral("EDatabaseError"));
    }
    m_open = m_query.isSelect();
    if (m_open) {
        m_recordCount = m_query.size();
        if (m_recordCount < 0) {
            // The driver cannot tell. Move to the end once; where the driver
            // does not know its row number there either, walk the rows.
            m_recordCount = m_query.last() ? m_query.at() + 1 : 0;
            if (m_recordCount <= 0 && m_query.first()) {
                m_recordCount = 1;
                while (m_query.next())
                    ++m_recordCount;
            }
        }
        m_query.first();
    }
}

bool ScriptQuery::executePrepared()
{
    if (!m_query.prepare(m_params.positionalSql()))
        return false;
    if (m_connection->database().driverName() == QLatin1String("QODBC"))
        return executeOdbcPrepared();
    for (const QString &name : m_params.occurrences())
        m_query.addBindValue(paramValue(name));
    return m_query.exec();
}

// The first diagnostic record of an ODBC statement.
static QString odbcMessage(SQLHANDLE stmt)
{
    SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
    SQLWCHAR text[SQL_MAX_MESSAGE_LENGTH + 1] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, SQL_MAX_MESSAGE_LENGTH, &length)))
        return QStringLiteral("Unable to bind a parameter");
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), qMin<int>(length, SQL_MAX_MESSAGE_LENGTH));
}

// Qt's ODBC driver (6.4) binds a text as wide characters with its
// terminating NUL counted in the length, and a driver that takes the length
// as given (the MariaDB one does) then compares "10669\0" with "10669" and
// matches nothing. So the values are bound here, on the statement Qt has
// prepared, with their exact length, and Qt executes it without binding
// anything itself. The bindings point into `texts`, which outlives the
// execution; they are dropped from the statement right after it.
bool ScriptQuery::executeOdbcPrepared()
{
    static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16 here");
    const QVariant handle = m_query.result()->handle();
    SQLHANDLE stmt = handle.isValid() && handle.metaType() == QMetaType::fromType<SQLHANDLE>()
        ? *static_cast<const SQLHANDLE *>(handle.constData())
        : SQL_NULL_HSTMT;
    if (stmt == SQL_NULL_HSTMT) {
        m_bindError = QStringLiteral("The ODBC driver gave no statement to bind the parameters to");
        return false;
    }

    const QStringList &uses = m_params.occurrences();
    std::vector<QString> texts;
    std::vector<SQLLEN> lengths(uses.size());
    texts.reserve(uses.size());
    for (qsizetype i = 0; i < uses.size(); ++i) {
        texts.push_back(paramValue(uses.at(i)));
        const QString &text = texts.back();
        const SQLLEN bytes = SQLLEN(text.size() * sizeof(SQLWCHAR));
        lengths[i] = bytes; // an empty text is a text of length 0, not NULL
        const SQLULEN columnSize = SQLULEN(qMax<qsizetype>(text.size(), 1));
        const SQLRETURN r = SQLBindParameter(stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                                             text.size() > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, columnSize, 0,
                                             const_cast<QChar *>(text.constData()), bytes, &lengths[i]);
        if (!SQL_SUCCEEDED(r)) {
            m_bindError = odbcMessage(stmt);
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            return false;
        }
    }
    const bool ok = m_query.exec();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    return ok;
}

// The MySQL client cannot fetch a protocol-prepared result whose column is a
// bare parameter (its width is unknown when the statement is prepared), and
// such columns are common in report scripts. So the statement is prepared
// on the server from a variable, the values are bound into variables, and
// EXECUTE ... USING returns the result the ordinary way. Neither the SQL nor
// the values are ever put into a statement text.
bool ScriptQuery::executeMySqlPrepared(const QSqlDatabase &db)
{
    const QStringList &uses = m_params.occurrences();
    QSqlQuery setup(db);
    setup.prepare(QStringLiteral("SET @qv_sql = ?"));
    setup.addBindValue(m_params.positionalSql());
    QStringList assignments, variables;
    for (int i = 0; i < uses.size(); ++i) {
        assignments << QStringLiteral("@qv_p%1 = ?").arg(i + 1);
        variables << QStringLiteral("@qv_p%1").arg(i + 1);
    }
    QSqlQuery values(db);
    bool ok = setup.exec() && values.prepare(QStringLiteral("SET ") + assignments.join(QStringLiteral(", ")));
    if (ok) {
        for (const QString &name : uses)
            values.addBindValue(paramValue(name));
        ok = values.exec() && setup.exec(QStringLiteral("PREPARE qv_stmt FROM @qv_sql"));
    }
    if (!ok) {
        m_query = setup.lastError().isValid() ? std::move(setup) : std::move(values);
        return false;
    }
    ok = m_query.exec(QStringLiteral("EXECUTE qv_stmt USING ") + variables.join(QStringLiteral(", ")));
    QSqlQuery(db).exec(QStringLiteral("DEALLOCATE PREPARE qv_stmt"));
    return ok;
}

void ScriptQuery::close()
{
    if (m_query.isActive())
        m_query.finish();
    m_query = QSqlQuery();
    m_open = false;
    m_recordCount = 0;
}

int ScriptQuery::fieldCount() const
{
    return m_open ? m_query.record().count() : 0;
}

QString ScriptQuery::fieldName(int i) const
{
    return m_query.record().fieldName(i);
}

QMetaType ScriptQuery::fieldType(int i) const
{
    return m_query.record().field(i).metaType();
}

int ScriptQuery::fieldSqlType(int i) const
{
    return m_query.record().field(i).typeID();
}

QVariant ScriptQuery::resultHandle() const
{
    return m_open && m_query.result() ? m_query.result()->handle() : QVariant();
}

void ScriptQueryBeforeExecute(ScriptQuery &query, ReportParams &params)
{
    for (const QString &name : query.paramNames())
        query.setParamValue(name, params.paramValue(name));
}

} // namespace qv
