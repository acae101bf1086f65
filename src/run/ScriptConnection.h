#pragma once

#include "run/DatabaseProduct.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace qv {

class ScriptService;
class Script;
class ScriptQuery;

// Turns the stored (protected) form of a password into the clear one.
using PasswordDecoder = std::function<QString(const QString &stored)>;

// A script's own database connection, chosen by provider name:
// "MySQL", "PostgreSQL", "ODBC", "SQL Server", "Access", "Oracle".
// Each object owns one uniquely named Qt SQL connection, removed with it.
class ScriptConnection
{
public:
    ScriptConnection();
    ~ScriptConnection();
    ScriptConnection(const ScriptConnection &) = delete;
    ScriptConnection &operator=(const ScriptConnection &) = delete;

    QString providerName() const { return m_provider; }
    void setProviderName(const QString &name);
    QString server() const { return m_server; }
    void setServer(const QString &host) { m_server = host; }
    std::optional<int> port() const { return m_port; }
    void setPort(std::optional<int> port) { m_port = port; }
    QString userName() const { return m_user; }
    void setUserName(const QString &user) { m_user = user; }
    QString database() const { return m_database; }
    void setDatabase(const QString &database) { m_database = database; }
    // The password is kept in its stored form and made clear only to connect.
    void setPassword(const QString &stored, PasswordDecoder decoder);

    // The service's settings: a non-empty Provider replaces the provider
    // name; the port is set only when dbPort is non-empty (otherwise the
    // provider's default). Throws qv::Error when dbPort is not a whole number.
    void applySettings(const ScriptService &service, PasswordDecoder decoder);

    // Throws qv::Error with the database's message, or, for a provider whose
    // driver is missing, a message naming the provider and what to install.
    void connect();
    void disconnect();
    bool connected() const;

    // Tables and views of the connection's current database, in the order
    // the database lists them; a name that would need quoting in SQL comes
    // back quoted in the database's own style. Connects when needed.
    QStringList tableNames();

    QString connectionName() const { return m_connectionName; }
    QSqlDatabase database();

    // The Qt driver a provider name needs ("QMYSQL", ...), empty when unknown.
    static QString qtDriverFor(const QString &provider);
    static QString qtDriverFor(DatabaseProduct product);
    // Empty when this computer can connect with the provider; otherwise
    // which provider is missing and what to install.
    static QString missingDriverMessage(const QString &provider);

private:
    void prepareDatabase();
    QString describe() const;

    QString m_connectionName;
    QString m_provider = QStringLiteral("MySQL");
    // m_provider read once; empty when the name is no known product.
    std::optional<DatabaseProduct> m_product = DatabaseProduct::MySql;
    QString m_server;
    std::optional<int> m_port;
    QString m_user;
    QString m_database;
    QString m_storedPassword;
    PasswordDecoder m_decoder;
};

// The script's connection and query, created on first use with the hook
// that fills report parameters; nothing is connected here.
class ReportParams;
void ensureScriptQuery(Script &script, ReportParams &params);

// Whether an ODBC driver of that name is registered with unixODBC.
bool odbcDriverRegistered(const QString &name);

// Writes text that is safe to show: passwords in an ODBC connection string masked.
QString maskConnectionString(const QString &text);

} // namespace qv
