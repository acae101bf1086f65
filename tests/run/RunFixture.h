/*
 * Bundles the objects a script run needs in the tests: a manual clock, a hospital profile, the
 * log, the parameters, the runner and a scratch database. Construction fills the profile and
 * script and builds the year list but touches no server. A test that needs data then calls
 * createDatabase, and after it useOdbc if the run is to go through ODBC.
 */
#pragma once

#include "data/Records.h"
#include "run/ReportParams.h"
#include "run/ScriptRunner.h"
#include "run/SqlMonitor.h"
#include "support/TestSupport.h"
#include "util/Clock.h"
#include "util/LogPage.h"

#include <memory>

// A small hospital database and everything a run needs around it.
struct RunFixture
{
    using Kind = qvtest::ScratchDatabase::Kind;

    static QString storedForm(const QString &clear) { return QStringLiteral("stored:") + clear; }
    // Drops the seven characters of "stored:", so "stored:abc" gives "abc". The runner gets this
    // function as its decoder; prefix and number have to change together.
    static QString decode(const QString &stored) { return stored.mid(7); }

    explicit RunFixture(Kind kind) : kind(kind)
    {
        profile.hoscode = QStringLiteral("10669");
        profile.hosname = QStringLiteral("โรงพยาบาลทดสอบ");
        profile.provcode = QStringLiteral("65");
        script.id = QStringLiteral("1001");
        script.title = QStringLiteral("ผู้ป่วยนอก");
        params.buildYearList();
    }

    bool mysql() const { return kind == Kind::MySql; }
    qvtest::ServerInfo server() const { return mysql() ? qvtest::mysqlServer() : qvtest::postgresServer(); }

    // Creates the scratch database with its tables and points the service at it.
    void createDatabase()
    {
        db = std::make_unique<qvtest::ScratchDatabase>(kind);
        // The two servers name the date-and-time column type differently; the rest of the table
        // definition is shared.
        const QString dt = mysql() ? QStringLiteral("DATETIME") : QStringLiteral("TIMESTAMP");
        // The rows hold what an export finds hard: commas, quotes, Thai text, a leap day and
        // nulls. Person 3 belongs to hospital 99999, so a filter on the profile's 10669 finds two
        // rows.
        db->exec({QStringLiteral("CREATE TABLE person (pid INT PRIMARY KEY, hoscode VARCHAR(5), name VARCHAR(100), "
                                 "birth DATE, last_visit %1, weight DECIMAL(6,2), note VARCHAR(100))")
                      .arg(dt),
                  QStringLiteral("INSERT INTO person VALUES (1, '10669', 'สมชาย ใจดี', '1980-02-29', "
                                 "'2014-11-05 14:30:07', 65.50, 'ไข้, ไอ')"),
                  QStringLiteral("INSERT INTO person VALUES (2, '10669', 'นิด \"หน่อย\"', '2001-12-31', "
                                 "'2014-01-01 00:00:00', NULL, NULL)"),
                  QStringLiteral("INSERT INTO person VALUES (3, '99999', 'other', NULL, NULL, 1.00, 'x')")});
        const auto s = server();
        service.provider = mysql() ? QStringLiteral("MySQL") : QStringLiteral("PostgreSQL");
        service.dbHost = s.host;
        service.dbPort = QString::number(s.port);
        service.dbUser = s.user;
        service.dbPassword = storedForm(s.password);
        service.dbName = db->name();
    }

    // Points the service at the scratch MariaDB database through the ODBC
    // provider: a DSN-less connection string to its Unicode ODBC driver.
    void useOdbc()
    {
        // Needs createDatabase first: it reads db->name(), and it keeps the user and password set
        // there. Host and port move into the connection string, so their own fields are cleared.
        const auto s = server();
        service.provider = QStringLiteral("ODBC");
        service.dbHost.clear();
        service.dbPort.clear();
        service.dbName = QStringLiteral("DRIVER={MariaDB Unicode};SERVER=%1;PORT=%2;DATABASE=%3;CHARSET=utf8mb4")
                             .arg(s.host)
                             .arg(s.port)
                             .arg(db->name());
    }

    // Members are built in this order and refer to earlier ones: log uses clock, trace uses log,
    // params uses profile and clock, and runner uses most of them. Moving one above what it uses
    // would hand it an object that does not exist yet.
    Kind kind;
    qv::ManualClock clock;
    qv::HospitalProfile profile;
    qv::LogPage log{clock};
    qv::Notifier notifier;
    qv::SqlTraceLog trace{log};
    // The callback reads the profile when it is called, so a test may change the profile after
    // construction.
    qv::ReportParams params{[this] { return profile; }, clock};
    qv::ScriptRunner runner{params, clock, log, notifier, &RunFixture::decode};
    qv::ScriptService service;
    qv::Script script;
    // Null until createDatabase is called.
    std::unique_ptr<qvtest::ScratchDatabase> db;
};
