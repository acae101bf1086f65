#include "run/ScriptQuery.h"

#include "run/ReportParams.h"
#include "run/ResultSpill.h"
#include "run/ScriptConnection.h"
#include "run/ServerTextRows.h"
#include "run/SqlMonitor.h"
#include "util/Error.h"

#include <QDir>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlResult>

#include <sql.h>
#include <sqlext.h>

#include <limits>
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
    // A result that is spilled is read once, in order: forward only, the
    // client holds a row at a time (the MySQL reader has its own way).
    const bool forward = m_spillResults && db.driverName() != QLatin1String("QMYSQL");
    m_query.setForwardOnly(forward);
    m_query.setNumericalPrecisionPolicy(QSql::HighPrecision);
    SqlMonitor &monitor = SqlMonitor::instance();

    bool ok = false;
    m_bindError.clear();
    try {
        if (m_params.occurrences().isEmpty()) {
            ok = spilling(db) ? executeStreamed(db, m_params.sql()) : m_query.exec(m_params.sql());
            monitor.trace(QStringLiteral("Execute: ") + m_params.sql());
        } else {
            monitor.trace(QStringLiteral("Prepare: ") + m_params.sql());
            if (db.driverName() == QLatin1String("QMYSQL")) {
                ok = executeMySqlPrepared(db);
            } else if (forward && db.driverName() == QLatin1String("QPSQL")) {
                ok = executePgCursor(db);
                if (!ok) {
                    // Held whole, as a statement that is no query always was.
                    m_query.setForwardOnly(false);
                    ok = executePrepared();
                }
            } else {
                ok = executePrepared();
            }
            QString text = QStringLiteral("Execute: ") + m_params.sql();
            for (const QString &name : m_params.paramNames())
                text += QStringLiteral("\n:%1(String,IN)=%2").arg(name, quotedValue(paramValue(name)));
            monitor.trace(text);
        }
        if (ok && !m_spill && forward && m_query.isForwardOnly() && m_query.isSelect())
            spillForwardResult();
    } catch (const Error &e) {
        monitor.trace(QStringLiteral("Error: ") + e.message());
        close();
        throw;
    }
    if (!ok) {
        const QString message = m_bindError.isEmpty() ? m_query.lastError().text() : m_bindError;
        monitor.trace(QStringLiteral("Error: ") + message);
        m_query = QSqlQuery();
        throw Error(message, QStringLiteral("EDatabaseError"));
    }
    if (m_spill) {
        m_query = QSqlQuery(); // nothing is read through the driver any more
        m_open = true;
        m_recordCount = int(m_spill->rowCount());
        first();
        return;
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
    const QString statement = QStringLiteral("EXECUTE qv_stmt USING ") + variables.join(QStringLiteral(", "));
    struct Deallocate
    {
        const QSqlDatabase &db;
        ~Deallocate() { QSqlQuery(db).exec(QStringLiteral("DEALLOCATE PREPARE qv_stmt")); }
    } deallocate{db};
    return spilling(db) ? executeStreamed(db, statement) : m_query.exec(statement);
}

bool ScriptQuery::spilling(const QSqlDatabase &db) const
{
    return m_spillResults && db.driverName() == QLatin1String("QMYSQL");
}

// The result is read as the server sends it and written to the scratch
// file as it comes; the rows are then read back from there. A failure
// before the last row (the connection lost) fails the execution: a result
// cut short is never shown or sent as if complete.
bool ScriptQuery::executeStreamed(const QSqlDatabase &db, const QString &statement)
{
    std::unique_ptr<MySqlStream> stream = MySqlStream::execute(db, statement.toUtf8());
    if (!stream)
        return m_query.exec(statement); // a client library the reader does not know
    if (!stream->hasResult())
        return true;
    const QSqlRecord record = stream->record();
    const int fields = record.count();
    auto spill = std::make_unique<ResultSpill>(m_spillFolder.isEmpty() ? QDir::tempPath() : m_spillFolder, fields);
    qint64 rows = 0;
    while (stream->next()) {
        for (int i = 0; i < fields; ++i)
            spill->add(stream->text(i));
        spill->endRow();
        if ((++rows & 4095) == 0 && m_rowWatch)
            m_rowWatch(rows);
    }
    if (rows > std::numeric_limits<int>::max())
        throw Error(QStringLiteral("The result has more rows than can be handled (%1)").arg(rows),
                    QStringLiteral("EDatabaseError"), ErrorKind::Database);
    spill->finish();
    stream.reset();
    m_record = record;
    // This driver gives numbers with decimals as their text.
    m_valueTypes.clear();
    for (int i = 0; i < fields; ++i) {
        const QMetaType type = record.field(i).metaType();
        const bool decimals = type.id() == QMetaType::Double || type.id() == QMetaType::Float;
        m_valueTypes.push_back(decimals ? QMetaType::fromType<QString>() : type);
    }
    m_spill = std::move(spill);
    return true;
}

// Writes the rows of an executed query to the scratch file being built
// (made on the first call, with the query's fields); returns how many.
qint64 ScriptQuery::spillRows(QSqlQuery &query, std::unique_ptr<ResultSpill> &spill, qint64 &total)
{
    DriverStream stream(query);
    const int fields = stream.record().count();
    if (!spill) {
        spill = std::make_unique<ResultSpill>(m_spillFolder.isEmpty() ? QDir::tempPath() : m_spillFolder, fields);
        m_record = stream.record();
        m_valueTypes.assign(size_t(fields), QMetaType());
    }
    qint64 rows = 0;
    while (stream.next()) {
        for (int i = 0; i < fields; ++i)
            spill->add(stream.text(i));
        spill->endRow();
        ++rows;
        if ((++total & 4095) == 0 && m_rowWatch)
            m_rowWatch(total);
    }
    for (int i = 0; i < fields; ++i)
        if (!m_valueTypes[size_t(i)].isValid())
            m_valueTypes[size_t(i)] = stream.valueType(i);
    return rows;
}

void ScriptQuery::keepSpill(std::unique_ptr<ResultSpill> spill, qint64 rows)
{
    if (rows > std::numeric_limits<int>::max())
        throw Error(QStringLiteral("The result has more rows than can be handled (%1)").arg(rows),
                    QStringLiteral("EDatabaseError"), ErrorKind::Database);
    spill->finish();
    m_spill = std::move(spill);
}

// The same for the other drivers, through the Qt driver's forward-only
// result: each row's CSV texts go to the scratch file as the row comes.
void ScriptQuery::spillForwardResult()
{
    std::unique_ptr<ResultSpill> spill;
    qint64 rows = 0;
    spillRows(m_query, spill, rows);
    m_query.finish();
    m_query = QSqlQuery();
    keepSpill(std::move(spill), rows);
}

// Qt's PostgreSQL driver runs a prepared statement in one piece, the whole
// result held by the client. So the statement becomes a cursor, declared
// with its values bound as parameters, and its rows are fetched a batch at
// a time, each batch read by the Qt driver as any result. False, with
// nothing left open, when the statement cannot be a cursor (no query, an
// error in it): it then runs the ordinary way, which reports what is wrong.
bool ScriptQuery::executePgCursor(const QSqlDatabase &db)
{
    const QString numbered = m_params.numberedSql();
    const QStringList &uses = m_params.occurrences();
    QStringList values;
    for (const QString &name : uses)
        values << paramValue(name);

    QSqlQuery control(db);
    if (!control.exec(QStringLiteral("BEGIN")))
        return false;
    m_inCursorTransaction = true;
    if (!declarePgCursor(db, "qv_rows", numbered, values)) {
        control.exec(QStringLiteral("ROLLBACK"));
        m_inCursorTransaction = false;
        return false;
    }
    constexpr int Batch = 2000;
    std::unique_ptr<ResultSpill> spill;
    qint64 rows = 0;
    for (;;) {
        QSqlQuery batch(db);
        batch.setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!batch.exec(QStringLiteral("FETCH FORWARD %1 FROM qv_rows").arg(Batch)))
            throw Error(batch.lastError().text(), QStringLiteral("EDatabaseError"), ErrorKind::Database);
        if (spillRows(batch, spill, rows) < Batch)
            break;
    }
    // Committed as the statement alone would have been.
    control.exec(QStringLiteral("CLOSE qv_rows"));
    if (!control.exec(QStringLiteral("COMMIT")))
        throw Error(control.lastError().text(), QStringLiteral("EDatabaseError"), ErrorKind::Database);
    m_inCursorTransaction = false;
    keepSpill(std::move(spill), rows);
    return true;
}

void ScriptQuery::close()
{
    if (m_query.isActive())
        m_query.finish();
    m_query = QSqlQuery();
    if (m_inCursorTransaction) {
        m_inCursorTransaction = false;
        QSqlDatabase db = m_connection->database();
        if (db.isOpen())
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    }
    m_cursor.reset();
    m_spill.reset();
    m_record = QSqlRecord();
    m_valueTypes.clear();
    m_open = false;
    m_recordCount = 0;
}

int ScriptQuery::fieldCount() const
{
    if (!m_open)
        return 0;
    return m_spill ? m_record.count() : m_query.record().count();
}

QString ScriptQuery::fieldName(int i) const
{
    return m_spill ? m_record.fieldName(i) : m_query.record().fieldName(i);
}

QMetaType ScriptQuery::fieldType(int i) const
{
    return m_spill ? m_record.field(i).metaType() : m_query.record().field(i).metaType();
}

int ScriptQuery::fieldSqlType(int i) const
{
    return m_spill ? m_record.field(i).typeID() : m_query.record().field(i).typeID();
}

QVariant ScriptQuery::resultHandle() const
{
    return m_open && !m_spill && m_query.result() ? m_query.result()->handle() : QVariant();
}

std::unique_ptr<CsvTextRows> ScriptQuery::spilledRows() const
{
    if (!m_open || !m_spill)
        return {};
    return m_spill->reader();
}

bool ScriptQuery::first()
{
    return m_spill ? seek(0) : m_query.first();
}

bool ScriptQuery::next()
{
    if (!m_spill)
        return m_query.next();
    return m_cursor && m_cursor->next();
}

bool ScriptQuery::seek(int row)
{
    if (!m_spill)
        return m_query.seek(row);
    if (!m_cursor)
        m_cursor = m_spill->reader();
    if (!m_cursor->seek(row))
        return false;
    return m_cursor->next();
}

int ScriptQuery::at() const
{
    if (!m_spill)
        return m_query.at();
    if (!m_cursor || m_cursor->at() < 0)
        return QSql::BeforeFirstRow;
    return m_cursor->at() >= m_spill->rowCount() ? int(QSql::AfterLastRow) : int(m_cursor->at());
}

bool ScriptQuery::isNull(int i) const
{
    if (!m_spill)
        return m_query.isNull(i);
    return at() < 0 || i < 0 || i >= m_record.count() || m_cursor->isNull(i);
}

QVariant ScriptQuery::value(int i) const
{
    return m_spill ? spilledValue(i) : m_query.value(i);
}

// A value of the kept result, of the type the driver gives it, from the
// text the CSV holds for it.
QVariant ScriptQuery::spilledValue(int i) const
{
    if (at() < 0 || i < 0 || i >= m_record.count())
        return {};
    const QMetaType fieldType = m_record.field(i).metaType();
    if (m_cursor->isNull(i))
        return QVariant(fieldType);
    const QByteArrayView text = m_cursor->text(i);
    // A field of decimals holds doubles, or their text where the driver
    // gives them so (a decimal read at high precision).
    QMetaType type = fieldType;
    if ((type.id() == QMetaType::Double || type.id() == QMetaType::Float) && size_t(i) < m_valueTypes.size()
        && m_valueTypes[size_t(i)].isValid())
        type = m_valueTypes[size_t(i)];
    switch (type.id()) {
    case QMetaType::Char:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::LongLong: {
        QVariant v(text.toLongLong());
        v.convert(type);
        return v;
    }
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        QVariant v(text.toULongLong());
        v.convert(type);
        return v;
    }
    case QMetaType::QDate: return QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
    case QMetaType::QDateTime: {
        QString iso = QString::fromLatin1(text);
        if (iso.size() > 10)
            iso[10] = u'T';
        return QDateTime::fromString(iso, Qt::ISODate);
    }
    case QMetaType::QTime: {
        const QTime time = QTime::fromString(QString::fromLatin1(text), Qt::ISODate);
        return time.isValid() ? QVariant(time) : QVariant(QString::fromLatin1(text));
    }
    case QMetaType::QByteArray: return QByteArray(text.data(), text.size());
    case QMetaType::Bool: return text == "true";
    case QMetaType::Double:
    case QMetaType::Float: {
        // The CSV holds the shortest text that reads back as the same number.
        QVariant v(QByteArray::fromRawData(text.data(), text.size()).toDouble());
        v.convert(type);
        return v;
    }
    default: return QString::fromUtf8(text); // numbers with decimals are kept as their text
    }
}

void ScriptQueryBeforeExecute(ScriptQuery &query, ReportParams &params)
{
    for (const QString &name : query.paramNames())
        query.setParamValue(name, params.paramValue(name));
}

} // namespace qv
