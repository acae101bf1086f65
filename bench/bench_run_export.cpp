// Runs a 1,000,000-row, ten-column script on MariaDB and writes its CSV,
// next to the mysql command-line client piped through a small converter
// producing the same file. Prints wall times and the peak memory.
#include "BenchDatabase.h"
#include "BenchSupport.h"
#include "data/Records.h"
#include "run/CsvExport.h"
#include "run/JobQueue.h"
#include "run/ReportParams.h"
#include "run/ScriptQuery.h"
#include "run/ScriptRunner.h"
#include "util/Clock.h"
#include "util/LogPage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

using namespace qv;
using namespace qvbench;

// Fills a scratch table, times the run and export in the job queue's worker, then times the shell
// pipeline on the same query. Only after both timings are the two files compared byte for byte and
// the database dropped. Setting up the table is in neither time.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = qEnvironmentVariableIsSet("QV_BENCH_ROWS") ? qEnvironmentVariableIntValue("QV_BENCH_ROWS")
                                                                : 1000000;
    // The process id keeps benchmarks running at the same time out of each other's database.
    const QString dbName = QStringLiteral("qvbench_%1").arg(QCoreApplication::applicationPid());

    {
        // The query and this handle end with the block, but the connection stays registered as
        // "admin" and is fetched again by that name for the DROP at the end.
        QSqlDatabase admin = openAdminDatabase();
        QSqlQuery q(admin);
        must(q, QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(dbName));
        must(q,
             QStringLiteral("CREATE TABLE %1.visit (id INT PRIMARY KEY, hoscode CHAR(5), name VARCHAR(60), "
                            "birth DATE, visit_at DATETIME, weight DECIMAL(6,2), diag VARCHAR(10), "
                            "score DOUBLE, nvisit INT, note VARCHAR(40))")
                 .arg(dbName));
        // seq_1_to_N is a table that MariaDB's Sequence engine generates, so no rows are sent from
        // here. Every fifth note is NULL and the others hold a comma and quotes, which makes the
        // CSV quoting matter. Row 5 has weight 0.05, diag J5, nvisit 5 and no note.
        must(q,
             QStringLiteral("INSERT INTO %1.visit SELECT seq, '10669', CONCAT('ผู้ป่วย ', seq), "
                            "DATE_ADD('1950-01-01', INTERVAL seq MOD 20000 DAY), "
                            "DATE_ADD('2014-01-01 08:00:00', INTERVAL seq SECOND), (seq MOD 9000) / 100, "
                            "CONCAT('J', seq MOD 100), seq / 7, seq MOD 13, "
                            "IF(seq MOD 5 = 0, NULL, 'note, with \"quote\"') FROM seq_1_to_%2")
                 .arg(dbName)
                 .arg(rows));
    }

    QTemporaryDir dir;
    const QString sql = QStringLiteral("SELECT id, hoscode, name, birth, visit_at, weight, diag, score, nvisit, note "
                                       "FROM visit WHERE hoscode = :hoscode ORDER BY id");

    // Ours: the run command and the export, as the program does them: in
    // the worker thread of the job queue, on a connection opened there.
    double ours = 0;
    qint64 csvBytes = 0;
    {
        ManualClock clock;
        JobQueue jobs;
        double runSecs = 0;
        int records = 0;
        QString failure;
        QElapsedTimer t;
        // Started before the job is queued, so the hand-over to the worker and the opening of the
        // connection count towards our time.
        t.start();
        // The job captures the locals of this block by reference, so waitFor must return before
        // the block ends, and before failure, records and csvBytes are read here.
        const quint64 job = jobs.enqueue(QStringLiteral("bench"), [&](JobControl &) {
            LogPage log(clock);
            Notifier notifier;
            HospitalProfile profile;
            profile.hoscode = QStringLiteral("10669");
            ReportParams params([&] { return profile; }, clock);
            params.buildYearList();
            ScriptRunner runner(params, clock, log, notifier, [](const QString &s) { return s; });
            ScriptService service;
            useTestServer(service, dbName);
            Script script;
            script.id = QStringLiteral("bench");
            if (runner.run(&service, &script, sql) != ScriptRunner::Outcome::Succeeded) {
                failure = log.text();
                return;
            }
            // Counted from the same start as the total, so it includes the preparation in the
            // worker; the export time printed below is what remains.
            runSecs = t.elapsed() / 1000.0;
            records = script.query->recordCount();
            ScriptQueryCsvSource src(*script.query);
            const QString path = exportToCsv(src, QStringLiteral("ours"), true, dir.path(), nullptr);
            csvBytes = QFileInfo(path).size();
        });
        jobs.waitFor(job);
        ours = t.elapsed() / 1000.0;
        if (!failure.isNull()) {
            fprintf(stderr, "bench: run failed\n%s\n", qPrintable(failure));
            return 1;
        }
        printf("ours: %d records, %.1f MB CSV, %.3f s (run %.3f s, export %.3f s)\n", records, csvBytes / 1048576.0,
               ours, runSecs, ours - runSecs);
    }
    // Taken here because a process's peak never falls: the comparison below loads both files whole
    // and would raise it.
    const double peak = qvbench::peakMb();

    // Baseline: the command-line client in batch mode, converted to the same CSV.
    const QString awk = QStringLiteral(
        "BEGIN{FS=\"\\t\"; printf \"\\357\\273\\277\"} "
        "{line=\"\"; for(i=1;i<=NF;i++){v=$i; if(NR>1 && v==\"NULL\") v=\"\"; gsub(/\"/,\"\\\"\\\"\",v); "
        "line=line (i>1?\",\":\"\") \"\\\"\" v \"\\\"\"} printf \"%s\\r\\n\", line}");
    QProcess p;
    QStringList penv = QProcess::systemEnvironment();
    // The client reads its password from this variable, which keeps it off the command line built
    // below.
    penv << QStringLiteral("MYSQL_PWD=") + env("QV_MYSQL_PASSWORD");
    p.setEnvironment(penv);
    QString baseSql = sql;
    // The command-line client does not bind named parameters, so the value goes into the text.
    baseSql.replace(QStringLiteral(":hoscode"), QStringLiteral("'10669'"));
    // --raw keeps the client from escaping special characters. The converter writes the UTF-8
    // mark, quotes every field, doubles inner quotes, empties NULL below the header and ends lines
    // with CR LF: the fields 5 and NULL become "5","". Passing all values to one arg call fills
    // the markers in a single pass, so a percent sign inside a value is not taken for a marker.
    const QString cmd = QStringLiteral("mysql --batch --raw -h %1 -P %2 -u %3 %4 -e \"%5\" | mawk '%6' > %7")
                            .arg(env("QV_MYSQL_HOST"), env("QV_MYSQL_PORT"), env("QV_MYSQL_USER"), dbName, baseSql, awk,
                                 dir.filePath(QStringLiteral("baseline.csv")));
    QElapsedTimer t;
    t.start();
    // Without pipefail the shell would report only mawk's exit status, and a failed query would
    // pass for a very fast baseline.
    p.start(QStringLiteral("bash"), {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"), cmd});
    p.waitForFinished(-1);
    const double baseline = t.elapsed() / 1000.0;
    if (p.exitCode() != 0) {
        fprintf(stderr, "bench: baseline failed: %s\n", p.readAllStandardError().constData());
        return 1;
    }
    printf("baseline: %.1f MB CSV, %.3f s\n",
           QFileInfo(dir.filePath(QStringLiteral("baseline.csv"))).size() / 1048576.0, baseline);
    {
        QFile a(dir.filePath(QStringLiteral("Tmp/ours.csv"))), b(dir.filePath(QStringLiteral("baseline.csv")));
        a.open(QIODevice::ReadOnly);
        b.open(QIODevice::ReadOnly);
        printf("same bytes as the baseline: %s\n", a.readAll() == b.readAll() ? "yes" : "no");
    }
    printf("peak memory %.1f MB, CSV %.1f MB, peak within twice the CSV: %s\n", peak, csvBytes / 1048576.0,
           peak <= 2.0 * csvBytes / 1048576.0 ? "yes" : "no");

    {
        // Run without must(), so a failed clean-up does not cost the figures already measured.
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("admin")));
        q.exec(QStringLiteral("DROP DATABASE %1").arg(dbName));
    }
    printf("BENCH run_export ratio=%.3f ours=%.3f baseline=%.3f peak_mb=%.1f\n", ours / baseline, ours, baseline, peak);
    return 0;
}
