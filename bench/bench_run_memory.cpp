// Peak resident memory of a run and its CSV export, as the program does
// them (in the job queue's worker), for a result of 1,000,000 and of
// 5,000,000 rows of ten columns on MariaDB. Each measurement is a process
// of its own, so its peak is its own. The ratio is the peak at 5 M rows over
// the peak at 1 M: memory that does not grow with the rows gives about 1.
// For information it also prints the peak for 1,000,000 rows generated on
// the test PostgreSQL server, read with parameters (through a cursor) and
// without (a row at a time).
#include "BenchDatabase.h"
#include "BenchSupport.h"
#include "data/Records.h"
#include "run/CsvExport.h"
#include "run/JobQueue.h"
#include "run/ReportParams.h"
#include "run/ScriptConnection.h"
#include "run/ScriptQuery.h"
#include "run/ScriptRunner.h"
#include "util/Clock.h"
#include "util/LogPage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

using namespace qv;
using namespace qvbench;

// One measurement: run the script on the first `rows` rows, write the CSV.
// dbName "pg" or "pg-plain": the same columns generated on the PostgreSQL
// server, with a parameter or without.
static int child(const QString &dbName, int rows)
{
    const bool postgres = dbName.startsWith(QLatin1String("pg"));
    QTemporaryDir dir;
    ManualClock clock;
    JobQueue jobs;
    QString failure;
    int records = 0;
    qint64 csvBytes = 0;
    QElapsedTimer t;
    t.start();
    const quint64 job = jobs.enqueue(QStringLiteral("bench"), [&](JobControl &) {
        LogPage log(clock);
        Notifier notifier;
        HospitalProfile profile;
        profile.hoscode = QStringLiteral("10669");
        ReportParams params([&] { return profile; }, clock);
        params.buildYearList();
        ScriptRunner runner(params, clock, log, notifier, [](const QString &s) { return s; });
        ScriptService service;
        if (postgres) {
            service.provider = QStringLiteral("PostgreSQL");
            service.dbHost = env("QV_PG_HOST");
            service.dbPort = env("QV_PG_PORT");
            service.dbUser = env("QV_PG_USER");
            service.dbPassword = env("QV_PG_PASSWORD");
            service.dbName = env("QV_PG_DATABASE");
        } else {
            useTestServer(service, dbName);
        }
        Script script;
        script.id = QStringLiteral("bench");
        ensureScriptQuery(script, params);
        script.query->setSpillFolder(dir.filePath(QStringLiteral("Tmp")));
        QString sql = QStringLiteral("SELECT id, hoscode, name, birth, visit_at, weight, diag, score, nvisit, "
                                     "note FROM visit WHERE hoscode = :hoscode AND id <= %1 ORDER BY id")
                          .arg(rows);
        if (postgres)
            sql = QStringLiteral("SELECT g AS id, '10669' AS hoscode, 'ผู้ป่วย ' || g AS name, "
                                 "DATE '1950-01-01' + g % 20000 AS birth, "
                                 "TIMESTAMP '2014-01-01 08:00:00' + g * INTERVAL '1 second' AS visit_at, "
                                 "((g % 9000) / 100.0)::numeric(6,2) AS weight, 'J' || g % 100 AS diag, "
                                 "g / 7.0::float8 AS score, g % 13 AS nvisit, "
                                 "CASE WHEN g % 5 = 0 THEN NULL ELSE 'note, with \"quote\"' END AS note "
                                 "FROM generate_series(1, %1) g WHERE %2 ORDER BY g")
                      .arg(rows)
                      .arg(dbName == QLatin1String("pg") ? QStringLiteral("'10669' = :hoscode")
                                                         : QStringLiteral("true"));
        if (runner.run(&service, &script, sql) != ScriptRunner::Outcome::Succeeded) {
            failure = log.text();
            return;
        }
        records = script.query->recordCount();
        ScriptQueryCsvSource src(*script.query);
        const QString path = exportToCsv(src, QStringLiteral("bench"), true, dir.path(), nullptr);
        csvBytes = QFileInfo(path).size();
        QFile::remove(path);
    });
    jobs.waitFor(job);
    if (!failure.isNull()) {
        fprintf(stderr, "bench: run failed\n%s\n", qPrintable(failure));
        return 1;
    }
    printf("rows=%d csv_mb=%.1f secs=%.3f peak_mib=%.1f\n", records, csvBytes / 1048576.0, t.elapsed() / 1000.0,
           qvbench::peakMb());
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--child"))
        return child(args.at(2), args.at(3).toInt());
    const int small = 1000000, large = 5000000;
    const QString dbName = QStringLiteral("qvmem_%1").arg(QCoreApplication::applicationPid());
    QSqlDatabase admin = openAdminDatabase();
    {
        QElapsedTimer t;
        t.start();
        QSqlQuery q(admin);
        must(q, QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(dbName));
        must(q,
             QStringLiteral("CREATE TABLE %1.visit (id INT PRIMARY KEY, hoscode CHAR(5), name VARCHAR(60), "
                            "birth DATE, visit_at DATETIME, weight DECIMAL(6,2), diag VARCHAR(10), "
                            "score DOUBLE, nvisit INT, note VARCHAR(40))")
                 .arg(dbName));
        // Generated on the server, in rising id order.
        must(q,
             QStringLiteral("INSERT INTO %1.visit SELECT seq, '10669', CONCAT('ผู้ป่วย ', seq), "
                            "DATE_ADD('1950-01-01', INTERVAL seq MOD 20000 DAY), "
                            "DATE_ADD('2014-01-01 08:00:00', INTERVAL seq SECOND), (seq MOD 9000) / 100, "
                            "CONCAT('J', seq MOD 100), seq / 7, seq MOD 13, "
                            "IF(seq MOD 5 = 0, NULL, 'note, with \"quote\"') FROM seq_1_to_%2")
                 .arg(dbName)
                 .arg(large));
        printf("loaded %d rows in %.1f s\n", large, t.elapsed() / 1000.0);
    }

    auto measure = [&](int rows) -> double {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), dbName, QString::number(rows)});
        p.waitForFinished(-1);
        const QByteArray out = p.readAllStandardOutput();
        printf("%d rows: %s", rows, out.constData());
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("rows=(\\d+) .*peak_mib=([0-9.]+)")).match(QString::fromUtf8(out));
        if (p.exitCode() != 0 || !m.hasMatch() || m.captured(1).toInt() != rows)
            return -1;
        return m.captured(2).toDouble();
    };
    const double peakSmall = measure(small);
    const double peakLarge = peakSmall > 0 ? measure(large) : -1;
    if (!env("QV_PG_PORT").isEmpty()) {
        // For information: the same 1 M rows from PostgreSQL.
        auto measurePg = [&](const QString &kind) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), kind, QString::number(small)});
            p.waitForFinished(-1);
            printf("postgresql %s %d rows: %s", qPrintable(kind), small, p.readAllStandardOutput().constData());
        };
        measurePg(QStringLiteral("pg"));
        measurePg(QStringLiteral("pg-plain"));
    }
    {
        QSqlQuery q(admin);
        q.exec(QStringLiteral("DROP DATABASE %1").arg(dbName));
    }
    if (peakSmall <= 0 || peakLarge <= 0) {
        fprintf(stderr, "bench: a measurement failed\n");
        return 1;
    }
    printf("peak within 64 MiB at both sizes: %s\n", peakSmall <= 64 && peakLarge <= 64 ? "yes" : "no");
    printf("BENCH run_memory ratio=%.3f peak_1m_mib=%.1f peak_5m_mib=%.1f\n", peakLarge / peakSmall, peakSmall,
           peakLarge);
    return 0;
}
