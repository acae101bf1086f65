#include "run/ScriptQuery.h"

#include "catalog/ScriptConnection.h"
#include "run/ReportParams.h"
#include "run/SqlMonitor.h"
#include "util/Error.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

namespace qv {

ScriptQuery::ScriptQuery(std::shared_ptr<ScriptConnection> connection) : m_connection(std::move(connection)) {}

ScriptQuery::~ScriptQuery() { close(); }

void ScriptQuery::setSQL(const QString &sql)
{
    close();
    m_params.setSQL(sql);
}

static QString quotedValue(const QString &v) { return QLatin1Char('\'') + v + QLatin1Char('\''); }

void ScriptQuery::execute()
{
    close();
    if (m_beforeExecute)
        m_beforeExecute(*this);

    QSqlDatabase db = m_connection->database();
    m_query = QSqlQuery(db);
    m_query.setForwardOnly(false);
    m_query.setNumericalPrecisionPolicy(QSql::HighPrecision);
    SqlMonitor &monitor = SqlMonitor::instance();

    bool ok = false;
    if (m_params.occurrences().isEmpty()) {
        ok = m_query.exec(m_params.sql());
        monitor.trace(QStringLiteral("Execute: ") + m_params.sql());
    } else {
        // Values travel as bound text, one placeholder per use of a name.
        ok = m_query.prepare(m_params.positionalSql());
        monitor.trace(QStringLiteral("Prepare: ") + m_params.sql());
        if (ok) {
            for (const QString &name : m_params.occurrences())
                m_query.addBindValue(m_values.value(name, QString()));
            ok = m_query.exec();
            QString text = QStringLiteral("Execute: ") + m_params.sql();
            for (const QString &name : m_params.paramNames())
                text += QStringLiteral("\n:%1(String,IN)=%2").arg(name, quotedValue(m_values.value(name)));
            monitor.trace(text);
        }
    }
    if (!ok) {
        const QString message = m_query.lastError().text();
        monitor.trace(QStringLiteral("Error: ") + message);
        m_query = QSqlQuery();
        throw Error(message, QStringLiteral("EDatabaseError"));
    }
    m_open = m_query.isSelect();
    if (m_open) {
        m_recordCount = m_query.size();
        if (m_recordCount < 0) {
            // The driver cannot tell; count by moving to the end once.
            m_recordCount = m_query.last() ? m_query.at() + 1 : 0;
        }
        m_query.first();
    }
}

void ScriptQuery::close()
{
    if (m_query.isActive())
        m_query.finish();
    m_query = QSqlQuery();
    m_open = false;
    m_recordCount = 0;
}

int ScriptQuery::fieldCount() const { return m_open ? m_query.record().count() : 0; }

QString ScriptQuery::fieldName(int i) const { return m_query.record().fieldName(i); }

QMetaType ScriptQuery::fieldType(int i) const { return m_query.record().field(i).metaType(); }

void ScriptQueryBeforeExecute(ScriptQuery &query, ReportParams &params)
{
    for (const QString &name : query.paramNames())
        query.setParamValue(name, params.ApplyReportParams(name));
}

} // namespace qv
