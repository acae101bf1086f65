/*
 * Gives server tests their connection details and a database of their own. The details come from
 * environment variables, and a missing port marks a server as absent. ScratchDatabase keeps two
 * named Qt connections: an admin one, which creates and drops the database, and one on the new
 * database, which exec() and the tests use.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace qvtest {

QString fixturePath(const QString &name)
{
    return QDir(QStringLiteral(QV_TEST_DATA_DIR)).filePath(name);
}

static ServerInfo serverFromEnv(const char *prefix)
{
    auto env = [&](const char *key) {
        // The name is put together from its parts: prefix "PG" and key "PORT" read QV_PG_PORT. An
        // unset or non-numeric port becomes 0, which available() takes as no server.
        return qEnvironmentVariable((QByteArray("QV_") + prefix + "_" + key).constData());
    };
    ServerInfo s;
    s.host = env("HOST");
    s.port = env("PORT").toInt();
    s.user = env("USER");
    s.password = env("PASSWORD");
    s.database = env("DATABASE");
    return s;
}

ServerInfo mysqlServer()
{
    return serverFromEnv("MYSQL");
}
ServerInfo postgresServer()
{
    return serverFromEnv("PG");
}

bool serversRequired()
{
    return qEnvironmentVariableIntValue("QV_REQUIRE_SERVERS") == 1;
}

static QSqlDatabase openConnection(ScratchDatabase::Kind kind, const ServerInfo &s, const QString &connection,
                                   const QString &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(
        kind == ScratchDatabase::Kind::MySql ? QStringLiteral("QMYSQL") : QStringLiteral("QPSQL"), connection);
    db.setHostName(s.host);
    db.setPort(s.port);
    db.setUserName(s.user);
    db.setPassword(s.password);
    db.setDatabaseName(database);
    if (kind == ScratchDatabase::Kind::MySql)
        db.setConnectOptions(QStringLiteral("MYSQL_OPT_RECONNECT=0"));
    if (!db.open())
        ADD_FAILURE() << "cannot open " << database.toStdString() << ": " << db.lastError().text().toStdString();
    return db;
}

ScratchDatabase::ScratchDatabase(Kind kind)
    : m_kind(kind), m_server(kind == Kind::MySql ? mysqlServer() : postgresServer())
{
    // The name stays empty here, which tells the destructor that there is nothing to drop.
    if (!m_server.available())
        return;
    // Padded to eight hex digits, so the name has ten characters: 0x2af gives "qv000002af".
    const quint32 r = QRandomGenerator::global()->generate();
    // Short enough for the 15-character db_name of the services store.
    m_name = QStringLiteral("qv%1").arg(r, 8, 16, QLatin1Char('0'));
    m_adminConnection = QStringLiteral("admin_") + m_name;
    m_connection = QStringLiteral("conn_") + m_name;
    {
        QSqlDatabase admin = openConnection(kind, m_server, m_adminConnection, m_server.database);
        QSqlQuery q(admin);
        const QString create = kind == Kind::MySql
            ? QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(m_name)
            : QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8'").arg(m_name);
        if (!q.exec(create))
            ADD_FAILURE() << "cannot create database: " << q.lastError().text().toStdString();
    }
    openConnection(kind, m_server, m_connection, m_name);
}

ScratchDatabase::~ScratchDatabase()
{
    if (m_name.isEmpty())
        return;
    // The connection on the database has to go first, because PostgreSQL refuses to drop a
    // database in use.
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    {
        // The inner block ends the handle and the query before removeDatabase(), which needs the
        // connection to be unused.
        QSqlDatabase admin = QSqlDatabase::database(m_adminConnection);
        QSqlQuery q(admin);
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(m_name));
        admin.close();
    }
    QSqlDatabase::removeDatabase(m_adminConnection);
}

void ScratchDatabase::exec(const QStringList &statements)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    for (const QString &sql : statements) {
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            // Stops at the first error, since later statements may build on the failed one.
            ADD_FAILURE() << "SQL failed: " << sql.toStdString() << "\n" << q.lastError().text().toStdString();
            return;
        }
    }
}

} // namespace qvtest
