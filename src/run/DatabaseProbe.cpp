/*
 * Tries out database settings over a short-lived connection and, where the provider has a listing
 * statement, reads the names of the server's databases. connectAndListDatabases() checks the typed
 * entries, turns them into a temporary ScriptService and hands that to testService(), which
 * applies the settings and continues in connectAndList(). An Error thrown while the settings are
 * applied, or while connecting or listing, comes back as text in the Outcome.
 */
#include "run/DatabaseProbe.h"

#include "data/Records.h"
#include "run/ScriptConnection.h"
#include "run/SqlMonitor.h"
#include "util/Error.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace qv::databaseprobe {

// Stops at the first empty entry: with both address and port empty, only the address is reported.
// The password and the database are not checked.
std::optional<MissingEntry> missingEntry(const Settings &settings)
{
    // "Empty" is a text of length zero: a blank typed on purpose is the user's.
    if (settings.provider.isEmpty())
        return MissingEntry{MissingEntry::Field::Provider, QStringLiteral("กรุณาระบุ Database Provider!")};
    if (settings.address.isEmpty())
        return MissingEntry{MissingEntry::Field::Address, QStringLiteral("กรุณาระบุ Server address!")};
    if (settings.port.isEmpty())
        return MissingEntry{MissingEntry::Field::Port, QStringLiteral("กรุณาระบุ Port!")};
    if (settings.user.isEmpty())
        return MissingEntry{MissingEntry::Field::User, QStringLiteral("กรุณาระบุ Username!")};
    return std::nullopt;
}

namespace {

// The statement that lists the server's databases; empty where the
// product has no such list (ODBC sources, Access files).
QString listStatement(const QString &provider)
{
    if (provider == QLatin1String("MySQL"))
        return QStringLiteral("SHOW DATABASES");
    if (provider == QLatin1String("PostgreSQL"))
        return QStringLiteral("SELECT datname FROM pg_database WHERE datallowconn AND NOT datistemplate "
                              "ORDER BY datname");
    if (provider == QLatin1String("SQL Server"))
        return QStringLiteral("SELECT name FROM sys.databases ORDER BY name");
    // Oracle ends here too. connectAndList() then runs no query and reports a connection with an
    // empty list and no error.
    return QString();
}

Outcome connectAndList(ScriptConnection &connection)
{
    Outcome outcome;
    try {
        connection.connect();
        // Set before the listing so that the catch below can tell a failed login from a failed
        // listing. After a failed listing connected stays true while error is filled, so a caller
        // has to look at both.
        outcome.connected = true;
        const QString sql = listStatement(connection.providerName());
        if (!sql.isEmpty()) {
            // The query lives in this block, so it is destroyed before disconnect() below, also
            // when an exception leaves the block.
            QSqlQuery q(connection.database());
            q.setForwardOnly(true);
            if (!q.exec(sql)) {
                SqlMonitor::instance().trace(QStringLiteral("Execute: %1\nError: %2").arg(sql, q.lastError().text()));
                throw Error(q.lastError().text());
            }
            SqlMonitor::instance().trace(QStringLiteral("Execute: ") + sql);
            while (q.next())
                outcome.databases << q.value(0).toString();
        }
    } catch (const Error &e) {
        outcome.error = e.message();
        if (outcome.connected)
            outcome.error = QStringLiteral("Connected, but the databases could not be listed: ") + e.message();
    }
    // Reached after a success and after a caught Error alike.
    connection.disconnect();
    return outcome;
}

} // namespace

Outcome connectAndListDatabases(const Settings &settings)
{
    if (const std::optional<MissingEntry> missing = missingEntry(settings))
        return Outcome{false, missing->message, {}};
    ScriptService service;
    service.provider = settings.provider;
    service.dbHost = settings.address;
    service.dbPort = settings.port;
    service.dbUser = settings.user;
    service.dbPassword = settings.password;
    // The server's databases are listed, so none is chosen; PostgreSQL
    // needs one to log in to, its maintenance database unless one is typed.
    if (settings.provider == QLatin1String("PostgreSQL"))
        service.dbName = settings.database.isEmpty() ? QStringLiteral("postgres") : settings.database;
    else if (settings.provider == QLatin1String("ODBC") || settings.provider == QLatin1String("Access"))
        service.dbName = settings.database; // the source itself: a DSN, a connection string or a file
    // The typed password is already clear, so this decoder returns it unchanged.
    return testService(service, [](const QString &clear) { return clear; });
}

Outcome testService(const ScriptService &service, const std::function<QString(const QString &)> &decoder)
{
    ScriptConnection connection;
    try {
        connection.applySettings(service, decoder);
    } catch (const Error &e) {
        // Settings that cannot be applied end the test here, before a connection is attempted.
        return Outcome{false, e.message(), {}};
    }
    return connectAndList(connection);
}

QStringList providerNames()
{
    return {QStringLiteral("Access"), QStringLiteral("MySQL"),      QStringLiteral("ODBC"),
            QStringLiteral("Oracle"), QStringLiteral("PostgreSQL"), QStringLiteral("SQL Server")};
}

QString unavailableReason(const QString &provider)
{
    return ScriptConnection::missingDriverMessage(provider);
}

} // namespace qv::databaseprobe
