/*
 * Manages one named Qt SQL connection per object and lists the tables behind it. The setters only
 * fill fields; connect() has prepareDatabase() check the driver and lay out the settings as that
 * driver expects, then decodes the password and opens. The methods look the connection up by name
 * in Qt's registry instead of keeping a QSqlDatabase member, since a live copy gets in the way of
 * removing it. Connects, disconnects and table listings are traced to SqlMonitor.
 * ensureScriptQuery() joins a script to its connection and query.
 */
#include "run/ScriptConnection.h"

#include "data/Records.h"
#include "run/ReportParams.h"
#include "run/ScriptQuery.h"
#include "run/SqlMonitor.h"
#include "util/Error.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace qv {

static QString dbErrorType()
{
    return QStringLiteral("EDatabaseError");
}

ScriptConnection::ScriptConnection()
{
    // The atomic counter gives each object its own name (qv_script_1, qv_script_2), even across
    // threads. Adding a connection under a name already in use would make Qt drop the earlier one.
    static QAtomicInteger<quint64> counter;
    m_connectionName = QStringLiteral("qv_script_%1").arg(++counter);
}

ScriptConnection::~ScriptConnection()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        // The false keeps the lookup from opening a closed connection. The block ends the life of
        // this handle before removeDatabase(), which needs all copies gone.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen()) {
            db.close();
            SqlMonitor::instance().trace(QStringLiteral("Disconnect: ") + describe());
        }
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

void ScriptConnection::setPassword(const QString &stored, PasswordDecoder decoder)
{
    m_storedPassword = stored;
    m_decoder = std::move(decoder);
}

void ScriptConnection::applySettings(const ScriptService &service, PasswordDecoder decoder)
{
    // The port is parsed before any member changes, so a bad one throws and leaves the earlier
    // settings whole. An empty port stays unset and leaves the choice to the driver.
    std::optional<int> port;
    if (!service.dbPort.isEmpty()) {
        // The pattern refuses what toInt() alone would let through, such as " 3306" with a space;
        // digits too large for an int then fail in toInt().
        static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
        bool ok = false;
        const int value = whole.match(service.dbPort).hasMatch() ? service.dbPort.toInt(&ok) : 0;
        if (!ok)
            throw Error(QStringLiteral("'%1' is not a valid integer value").arg(service.dbPort),
                        QStringLiteral("EConvertError"));
        port = value;
    }
    // An empty provider keeps the one set before, unlike the other settings, which are overwritten
    // even when empty.
    if (!service.provider.isEmpty())
        setProviderName(service.provider);
    m_server = service.dbHost;
    m_port = port;
    m_user = service.dbUser;
    m_database = service.dbName;
    setPassword(service.dbPassword, std::move(decoder));
}

void ScriptConnection::setProviderName(const QString &name)
{
    m_provider = name;
    // An empty name here is not a product: the default is applied when the
    // service's settings are read, not by the connection.
    m_product = name.isEmpty() ? std::nullopt : databaseProductFromName(name);
}

QString ScriptConnection::qtDriverFor(const QString &provider)
{
    const std::optional<DatabaseProduct> product = provider.isEmpty() ? std::nullopt
                                                                      : databaseProductFromName(provider);
    return product ? qtDriverFor(*product) : QString();
}

QString ScriptConnection::qtDriverFor(DatabaseProduct product)
{
    switch (product) {
    case DatabaseProduct::MySql: return QStringLiteral("QMYSQL");
    case DatabaseProduct::PostgreSql: return QStringLiteral("QPSQL");
    // SQL Server and Access also go through ODBC, so for them the Qt driver alone is not enough:
    // missingDriverMessage() looks for the ODBC driver too.
    case DatabaseProduct::Odbc:
    case DatabaseProduct::SqlServer:
    case DatabaseProduct::Access: return QStringLiteral("QODBC");
    case DatabaseProduct::Oracle: return QStringLiteral("QOCI");
    }
    return QString();
}

static QStringList odbcInstFiles()
{
    QStringList files;
    // ODBCSYSINI replaces the folder /etc, while ODBCINSTINI adds one more file to the search.
    const QString sysIni = qEnvironmentVariable("ODBCSYSINI");
    files << (sysIni.isEmpty() ? QStringLiteral("/etc") : sysIni) + QStringLiteral("/odbcinst.ini");
    const QString instIni = qEnvironmentVariable("ODBCINSTINI");
    if (!instIni.isEmpty())
        files << instIni;
    files << QDir::homePath() + QStringLiteral("/.odbcinst.ini");
    return files;
}

bool odbcDriverRegistered(const QString &name)
{
    const QString header = QLatin1Char('[') + name + QLatin1Char(']');
    for (const QString &path : odbcInstFiles()) {
        QFile f(path);
        // A file that is absent or unreadable is passed over, as one match in any of the files is
        // enough.
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        while (!f.atEnd()) {
            // The whole line must be the section header, so a driver name that appears only in a
            // value does not count.
            if (QString::fromUtf8(f.readLine()).trimmed().compare(header, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QString maskConnectionString(const QString &text)
{
    // The braced form is tried first, so a ';' inside braces does not end the value early:
    // "PWD={a;b}}c};UID=u" becomes "PWD=***;UID=u".
    static const QRegularExpression pwd(QStringLiteral("((?:PWD|PASSWORD)\\s*=\\s*)(\\{(?:[^}]|\\}\\})*\\}|[^;]*)"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(pwd, QStringLiteral("\\1***"));
    return out;
}

// A value in an ODBC connection string, braced so ';' and '}' stay inside.
static QString odbcValue(const QString &v)
{
    QString escaped = v;
    // A closing brace within the value is doubled, so "a}b" becomes "{a}}b}".
    escaped.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return QLatin1Char('{') + escaped + QLatin1Char('}');
}

QString ScriptConnection::describe() const
{
    QString where;
    // For these two the database setting may be a whole connection string with a password in it,
    // and this text goes to the trace, so it is masked.
    if (m_product == DatabaseProduct::Odbc || m_product == DatabaseProduct::Access)
        where = maskConnectionString(m_database);
    else
        where = m_server + (m_port ? QStringLiteral(":%1").arg(*m_port) : QString()) + QLatin1Char('/') + m_database;
    return QStringLiteral("%1 %2@%3").arg(m_provider, m_user, where);
}

QString ScriptConnection::missingDriverMessage(const QString &provider)
{
    const std::optional<DatabaseProduct> product = provider.isEmpty() ? std::nullopt
                                                                      : databaseProductFromName(provider);
    if (!product)
        return QStringLiteral("Unknown database provider \"%1\"").arg(provider);
    const QString driver = qtDriverFor(*product);
    // The Qt driver is checked before the ODBC registrations below, which are of no use without
    // it. An empty result at the end means that no check failed.
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        QString how;
        if (driver == QLatin1String("QOCI"))
            how = QStringLiteral("the Qt SQL driver QOCI, built against the Oracle Instant Client");
        else if (driver == QLatin1String("QODBC"))
            how = QStringLiteral("the Qt SQL driver QODBC (package libqt6sql6-odbc) and unixODBC");
        else if (driver == QLatin1String("QPSQL"))
            how = QStringLiteral("the Qt SQL driver QPSQL (package libqt6sql6-psql)");
        else
            how = QStringLiteral("the Qt SQL driver QMYSQL (package libqt6sql6-mysql)");
        return QStringLiteral("The database provider \"%1\" is not available on this computer: install %2.")
            .arg(provider, how);
    }
    if (*product == DatabaseProduct::SqlServer && !odbcDriverRegistered(QStringLiteral("FreeTDS")))
        return QStringLiteral("The database provider \"SQL Server\" is not available on this computer: install "
                              "the FreeTDS ODBC driver (package tdsodbc) registered as \"FreeTDS\" in odbcinst.ini.");
    if (*product == DatabaseProduct::Access && !odbcDriverRegistered(QStringLiteral("MDBTools")))
        return QStringLiteral("The database provider \"Access\" is not available on this computer: install "
                              "the mdbtools ODBC driver (package odbc-mdbtools) registered as \"MDBTools\" in "
                              "odbcinst.ini.");
    return QString();
}

void ScriptConnection::prepareDatabase()
{
    // Must come before m_product is read, as it is empty for an unknown or empty provider name.
    if (!m_product)
        throw Error(QStringLiteral("Unknown database provider \"%1\"").arg(m_provider), dbErrorType());
    const DatabaseProduct product = *m_product;
    const QString driver = qtDriverFor(product);
    const QString missing = missingDriverMessage(m_provider);
    if (!missing.isEmpty())
        throw Error(missing, dbErrorType());

    // A connection left from an earlier connect() is closed, and reused when the driver is the
    // same. A connection's driver is fixed when it is added, so another product needs a new one;
    // the inner block releases the handle before that removal.
    if (QSqlDatabase::contains(m_connectionName)) {
        bool sameDriver = false;
        {
            QSqlDatabase old = QSqlDatabase::database(m_connectionName, false);
            sameDriver = old.driverName() == driver;
            old.close();
        }
        if (!sameDriver)
            QSqlDatabase::removeDatabase(m_connectionName);
    }
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName) ? QSqlDatabase::database(m_connectionName, false)
                                                               : QSqlDatabase::addDatabase(driver, m_connectionName);
    // A reused connection still carries its last host, port and options, so they are cleared
    // first. The ODBC products below put everything but the user and password into the database
    // name; -1 means no port given.
    db.setHostName(QString());
    db.setPort(-1);
    db.setUserName(m_user);
    db.setConnectOptions(QString());
    if (product == DatabaseProduct::SqlServer) {
        // Server and database are braced, so a ';' in either cannot start another keyword in the
        // string.
        QString cs = QStringLiteral("DRIVER={FreeTDS};SERVER=%1;").arg(odbcValue(m_server));
        if (m_port)
            cs += QStringLiteral("PORT=%1;").arg(*m_port);
        cs += QStringLiteral("DATABASE=%1;ClientCharset=UTF-8;").arg(odbcValue(m_database));
        db.setDatabaseName(cs);
    } else if (product == DatabaseProduct::Access) {
        db.setDatabaseName(QStringLiteral("DRIVER={MDBTools};DBQ=%1;").arg(odbcValue(m_database)));
    } else if (product == DatabaseProduct::Odbc) {
        db.setDatabaseName(m_database); // a DSN or a whole connection string
    } else {
        db.setHostName(m_server);
        if (m_port)
            db.setPort(*m_port);
        db.setDatabaseName(m_database);
    }
}

void ScriptConnection::connect()
{
    prepareDatabase();
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // The handle shares its state with the registered connection, so the password set here is the
    // one open() uses. It is decoded only after prepareDatabase() has succeeded; without a decoder
    // the stored text is used as it is.
    db.setPassword(m_decoder ? m_decoder(m_storedPassword) : m_storedPassword);
    const bool ok = db.open();
    db.setPassword(QString()); // the clear form is not kept
    if (!ok) {
        const QString message = db.lastError().text();
        SqlMonitor::instance().trace(QStringLiteral("Connect: %1\nError: %2").arg(describe(), message));
        throw Error(message, dbErrorType());
    }
    SqlMonitor::instance().trace(QStringLiteral("Connect: ") + describe());
}

void ScriptConnection::disconnect()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    // Only closes: the registration stays, so a later connect() can reuse it. A second call finds
    // it closed and traces nothing.
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isOpen())
        return;
    db.close();
    SqlMonitor::instance().trace(QStringLiteral("Disconnect: ") + describe());
}

bool ScriptConnection::connected() const
{
    return QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen();
}

QSqlDatabase ScriptConnection::database()
{
    return QSqlDatabase::database(m_connectionName, false);
}

// Whether a name can stand unquoted in SQL of that driver. PostgreSQL
// folds unquoted names to lower case, so capitals need quotes there.
static bool plainIdentifier(const QString &name, const QString &driver)
{
    if (name.isEmpty())
        return false;
    const QChar first = name.at(0);
    if (!(first.isLetter() || first == QLatin1Char('_')))
        return false;
    for (const QChar c : name) {
        // '$' passes except under ODBC, where such a name is quoted.
        const bool ok = c.isLetterOrNumber() || c == QLatin1Char('_')
            || (c == QLatin1Char('$') && driver != QLatin1String("QODBC"));
        if (!ok)
            return false;
        if (driver == QLatin1String("QPSQL") && c.isUpper())
            return false;
    }
    return true;
}

QStringList ScriptConnection::tableNames()
{
    if (!connected())
        connect();
    QSqlDatabase db = database();
    const QString driver = db.driverName();
    QStringList names;
    // Both queries cover just the current database or schema, and return views along with tables.
    // For other drivers the text stays empty and the driver's own listing is used below.
    QString listSql;
    if (driver == QLatin1String("QMYSQL"))
        listSql = QStringLiteral("SELECT table_name FROM information_schema.tables "
                                 "WHERE table_schema = DATABASE() ORDER BY table_name");
    else if (driver == QLatin1String("QPSQL"))
        listSql = QStringLiteral("SELECT table_name FROM information_schema.tables "
                                 "WHERE table_schema = current_schema() ORDER BY table_name");
    if (!listSql.isEmpty()) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(listSql)) {
            SqlMonitor::instance().trace(QStringLiteral("Execute: %1\nError: %2").arg(listSql, q.lastError().text()));
            throw Error(q.lastError().text(), dbErrorType());
        }
        SqlMonitor::instance().trace(QStringLiteral("Execute: ") + listSql);
        while (q.next())
            names << q.value(0).toString();
    } else {
        names = db.tables(QSql::Tables) + db.tables(QSql::Views);
        // tables() returns only a list, so the error state is what tells a failure from a database
        // without tables.
        if (db.lastError().isValid())
            throw Error(db.lastError().text(), dbErrorType());
        SqlMonitor::instance().trace(QStringLiteral("Get table names"));
    }
    // Quoted whole: a dot in a name is part of it, not a schema separator.
    const QChar quote = driver == QLatin1String("QMYSQL") ? QLatin1Char('`') : QLatin1Char('"');
    for (QString &name : names) {
        if (!plainIdentifier(name, driver))
            name = quote + QString(name).replace(quote, QString(2, quote)) + quote;
    }
    return names;
}

void ensureScriptQuery(Script &script, ReportParams &params)
{
    // An existing query is left as it is, along with its hook, so repeated calls change nothing
    // and the params of a later call are not taken up.
    if (script.query)
        return;
    // A connection already set on the script is kept and shared with the new query.
    if (!script.connection)
        script.connection = std::make_shared<ScriptConnection>();
    script.query = std::make_shared<ScriptQuery>(script.connection);
    // The hook holds a plain pointer and does not own the parameters, so they must outlive every
    // run of this query.
    ReportParams *p = &params;
    script.query->setBeforeExecute([p](ScriptQuery &q) { ScriptQueryBeforeExecute(q, *p); });
}

} // namespace qv
