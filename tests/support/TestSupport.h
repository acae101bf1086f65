#pragma once

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qvtest {

// Where a test fixture file lives (tests/data/fixtures/<name>).
QString fixturePath(const QString &name);

// A server started by scripts/test, described by QV_<KIND>_* variables.
struct ServerInfo
{
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString database;
    bool available() const { return port > 0; }
};

ServerInfo mysqlServer();    // QV_MYSQL_*
ServerInfo postgresServer(); // QV_PG_*

// True when scripts/test asked for every server test to run (QV_REQUIRE_SERVERS).
bool serversRequired();

// A fresh, uniquely named database on the server, dropped by the destructor,
// so tests running side by side never share tables. Opens a QSqlDatabase
// connection named connectionName() on it (QMYSQL or QPSQL).
class ScratchDatabase
{
public:
    enum class Kind { MySql, Postgres };
    explicit ScratchDatabase(Kind kind);
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase &) = delete;
    ScratchDatabase &operator=(const ScratchDatabase &) = delete;

    const ServerInfo &server() const { return m_server; }
    QString name() const { return m_name; }
    QString connectionName() const { return m_connection; }
    // Runs each statement; fails the test on the first error.
    void exec(const QStringList &statements);

private:
    Kind m_kind;
    ServerInfo m_server;
    QString m_name;
    QString m_connection;
    QString m_adminConnection;
};

} // namespace qvtest

// Skips a server test in a developer's quick run when the server is absent;
// under scripts/test (QV_REQUIRE_SERVERS=1) a missing server fails it.
#define QV_REQUIRE_SERVER(info) \
    do { \
        if (!(info).available()) { \
            if (qvtest::serversRequired()) \
                FAIL() << "test server not configured (QV_REQUIRE_SERVERS is set)"; \
            GTEST_SKIP() << "test server not configured"; \
        } \
    } while (0)
