#pragma once

// The MariaDB side of the benchmarks that run scripts: the test server
// scripts/bench starts (its QV_MYSQL_* settings), the connection that sets
// up a scratch database, and the service record a run connects through.
#include "data/Records.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdio>
#include <cstdlib>

namespace qvbench {

inline QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// One statement of the set-up; a benchmark without its data cannot go on.
inline void must(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql)) {
        std::fprintf(stderr, "bench: %s\n%s\n", qPrintable(sql), qPrintable(q.lastError().text()));
        std::exit(1);
    }
}

// The connection named "admin" to the test server, open; ends the
// benchmark when the server is not there.
inline QSqlDatabase openAdminDatabase()
{
    if (env("QV_MYSQL_PORT").isEmpty()) {
        std::fprintf(stderr, "bench: QV_MYSQL_* not set (scripts/bench starts the servers)\n");
        std::exit(1);
    }
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("admin"));
    admin.setHostName(env("QV_MYSQL_HOST"));
    admin.setPort(env("QV_MYSQL_PORT").toInt());
    admin.setUserName(env("QV_MYSQL_USER"));
    admin.setPassword(env("QV_MYSQL_PASSWORD"));
    admin.setDatabaseName(env("QV_MYSQL_DATABASE"));
    if (!admin.open()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(admin.lastError().text()));
        std::exit(1);
    }
    return admin;
}

// Points a service's scripts at that database of the test server.
inline void useTestServer(qv::ScriptService &service, const QString &dbName)
{
    service.dbHost = env("QV_MYSQL_HOST");
    service.dbPort = env("QV_MYSQL_PORT");
    service.dbUser = env("QV_MYSQL_USER");
    service.dbPassword = env("QV_MYSQL_PASSWORD");
    service.dbName = dbName;
}

} // namespace qvbench
