// A whole submission of a 1,000,000-row, 13-column visit-like result on
// MariaDB: run, CSV, archive, upload to the local collector. Next to it,
// in the same run, the command-line tools doing the same: mysql in batch
// mode piped through mawk into the same CSV, zip -6, curl -F. Prints wall
// times, both archive sizes and the peak memory.
#include "BenchDatabase.h"
#include "BenchSupport.h"
#include "data/Records.h"
#include "run/CsvExport.h"
#include "run/ReportParams.h"
#include "run/ResultArchive.h"
#include "run/ScriptQuery.h"
#include "run/ScriptRunner.h"
#include "run/SubmitCommand.h"
#include "run/UploadFile.h"
#include "util/Clock.h"
#include "util/LogPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace qv;
using namespace qvbench;

// CPU seconds (user + system) of this process or of its waited-for
// children: a figure the other work on a shared machine barely moves.
static double cpuSecs(int who)
{
    // Zeroed first because the call's result is not checked: a failed call then reads as 0
    // seconds.
    rusage u{};
    getrusage(who, &u);
    // Whole seconds and microseconds are summed apart: 2 s 300000 us user plus 1 s 900000 us
    // system gives 3 + 1.2 = 4.2.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Blocks until the command ends and is true only for a normal exit with code 0. Bash parses the
// text, so quoting is up to the caller.
static bool shell(const QString &cmd, const QStringList &extraEnv = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setEnvironment(QProcess::systemEnvironment() + extraEnv);
    // Without pipefail a pipeline reports only its last command, and a failed mysql feeding a
    // successful mawk would pass as a good baseline.
    p.start(QStringLiteral("bash"), {QStringLiteral("-o"), QStringLiteral("pipefail"), QStringLiteral("-c"), cmd});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fprintf(stderr, "bench: failed: %s\n", qPrintable(cmd.left(200)));
        return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = qEnvironmentVariableIsSet("QV_BENCH_ROWS") ? qEnvironmentVariableIntValue("QV_BENCH_ROWS")
                                                                : 1000000;
    // The process id keeps two benches on the same server from sharing a database.
    const QString dbName = QStringLiteral("qvbench1m_%1").arg(QCoreApplication::applicationPid());
    {
        // The scope ends these handles early; the DROP at the end finds the connection again by
        // its name, "admin".
        QSqlDatabase admin = openAdminDatabase();
        QSqlQuery q(admin);
        must(q, QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(dbName));
        must(q,
             QStringLiteral("CREATE TABLE %1.visit (id INT PRIMARY KEY, hoscode CHAR(5), cid CHAR(13), "
                            "name VARCHAR(60), birth DATE, vstdate DATE, vsttime TIME, visit_at DATETIME, "
                            "weight DECIMAL(6,2), height DECIMAL(5,1), diag CHAR(5), note VARCHAR(60), nvisit INT)")
                 .arg(dbName));
        // The rows come from MariaDB's sequence tables, so none are sent from here. Row 35 gets
        // cid 0000000277165, vsttime 08:00:35, height 143.5 and diag J35, while weight (35 MOD 7 =
        // 0) and note (35 MOD 5 = 0) are NULL. Commas and quotes in the text columns make the CSV
        // escaping do real work.
        must(q,
             QStringLiteral(
                 "INSERT INTO %1.visit SELECT seq, '10669', LPAD(seq * 7919 MOD 10000000000000, 13, '0'), "
                 "CONCAT('ผู้ป่วย ', seq, ', บ้านเลขที่ ', seq MOD 300), "
                 "DATE_ADD('1950-01-01', INTERVAL seq MOD 20000 DAY), "
                 "DATE_ADD('2014-01-01', INTERVAL seq MOD 365 DAY), SEC_TO_TIME(28800 + seq MOD 36000), "
                 "DATE_ADD('2014-01-01 08:00:00', INTERVAL seq SECOND), "
                 "IF(seq MOD 7 = 0, NULL, (seq MOD 9000) / 100), IF(seq MOD 11 = 0, NULL, 140 + (seq MOD 500) / 10), "
                 "CONCAT('J', seq MOD 100), IF(seq MOD 5 = 0, NULL, 'ไข้, ไอ \"เล็กน้อย\"'), seq MOD 13 "
                 "FROM seq_1_to_%2")
                 .arg(dbName)
                 .arg(rows));
    }

    // Declared before the collector, so it is destroyed after it: the folder the collector was
    // given outlives the process object.
    QTemporaryDir dir;
    QProcess collector;
    const QString url = qvbench::startCollector(collector, dir.filePath(QStringLiteral("in")));
    if (url.isEmpty())
        return 1;
    // Both sides share this text. The filter matches every row inserted above, and ORDER BY gives
    // both CSVs the same row order, which keeps the archive sizes comparable.
    const QString sql = QStringLiteral(
        "SELECT id, hoscode, cid, name, birth, vstdate, vsttime, visit_at, weight, height, "
        "diag, note, nvisit FROM visit WHERE hoscode = :hoscode ORDER BY id");

    // Ours: the pieces a submission is made of, one after the other.
    double ours = 0, runSecs = 0, csvSecs = 0, packSecs = 0, oursCpu = 0;
    qint64 csvBytes = 0;
    const QString oursZip = dir.filePath(QStringLiteral("ours.zip"));
    {
        ManualClock clock;
        LogPage log(clock);
        Notifier notifier;
        HospitalProfile profile;
        profile.hoscode = QStringLiteral("10669");
        // The callback refers to the local profile, which therefore has to be declared before
        // params and outlive it.
        ReportParams params([&] { return profile; }, clock);
        params.buildYearList();
        ScriptRunner runner(params, clock, log, notifier, [](const QString &s) { return s; });
        ScriptService service;
        useTestServer(service, dbName);
        Script script;
        script.id = QStringLiteral("bench");

        QElapsedTimer t;
        // Setup stays outside the timing. This one timer is not restarted, so each phase is a
        // difference between readings.
        t.start();
        const double cpuAtStart = cpuSecs(RUSAGE_SELF);
        if (runner.run(&service, &script, sql) != ScriptRunner::Outcome::Succeeded) {
            fprintf(stderr, "bench: run failed\n%s\n", qPrintable(log.text()));
            return 1;
        }
        runSecs = t.elapsed() / 1000.0;
        // The CSV is deflated while it is written; what packing takes after
        // the CSV is complete counts as the pack.
        ScriptQueryCsvSource src(*script.query);
        qint64 packMs = 0;
        const QString csv = SubmitCommand::exportPacked(src, QStringLiteral("ours"), dir.path(), oursZip, log, nullptr,
                                                        &packMs);
        packSecs = packMs / 1000.0;
        // What is left after the run and the pack: 9.0 s elapsed, 5.0 s run and 0.5 s pack leave
        // 3.5 s.
        csvSecs = t.elapsed() / 1000.0 - runSecs - packSecs;
        csvBytes = QFileInfo(csv).size();
        // A copy of the CSV to try other compressors on, when asked for.
        if (const QString keep = env("QV_BENCH_KEEP_CSV"); !keep.isEmpty()) {
            // QFile::copy refuses to overwrite, so a copy from an earlier bench has to go first.
            QFile::remove(keep);
            QFile::copy(csv, keep);
        }
        const QString status = UploadFile(url, QStringLiteral("userfile"), oursZip);
        ours = t.elapsed() / 1000.0;
        oursCpu = cpuSecs(RUSAGE_SELF) - cpuAtStart;
        // Success is judged by the wording of the returned status text, which is printed when it
        // does not match.
        if (!status.contains(QLatin1String("successfully"))) {
            fprintf(stderr, "bench: %s\n", qPrintable(status));
            return 1;
        }
    }
    // Read before the baseline starts, so nothing done from here on can raise the figure.
    const double peak = qvbench::peakMb();

    // Baseline: the command-line tools, the same query and CSV form.
    const QString awk = QStringLiteral(
        "BEGIN{FS=\"\\t\"; printf \"\\357\\273\\277\"} "
        "{line=\"\"; for(i=1;i<=NF;i++){v=$i; if(NR>1 && v==\"NULL\") v=\"\"; gsub(/\"/,\"\\\"\\\"\",v); "
        "line=line (i>1?\",\":\"\") \"\\\"\" v \"\\\"\"} printf \"%s\\r\\n\", line}");
    // The awk program writes the UTF-8 byte order mark, quotes each field, doubles inner quotes
    // and ends lines with CRLF. NULL becomes an empty field except in the header line: 35, J35,
    // NULL turns into "35","J35","". The mysql client has no named placeholders, so the code goes
    // in as a literal.
    QString baseSql = sql;
    baseSql.replace(QStringLiteral(":hoscode"), QStringLiteral("'10669'"));
    const QString baseCsv = dir.filePath(QStringLiteral("baseline.csv"));
    const QString baseZip = dir.filePath(QStringLiteral("baseline.zip"));
    const double childCpuAtStart = cpuSecs(RUSAGE_CHILDREN);
    QElapsedTimer t;
    t.start();
    // Single quotes keep bash from expanding awk's $i. The password travels in the environment,
    // which keeps it out of the command line and of the failure message.
    if (!shell(
            QStringLiteral("mysql --batch --quick --raw -h %1 -P %2 -u %3 %4 -e \"%5\" | mawk '%6' > %7")
                .arg(env("QV_MYSQL_HOST"), env("QV_MYSQL_PORT"), env("QV_MYSQL_USER"), dbName, baseSql, awk, baseCsv),
            {QStringLiteral("MYSQL_PWD=") + env("QV_MYSQL_PASSWORD")}))
        return 1;
    const double baseCsvSecs = t.elapsed() / 1000.0;
    // -j stores the bare file name, without the temporary folder's path.
    if (!shell(QStringLiteral("zip -6 -q -j %1 %2").arg(baseZip, baseCsv)))
        return 1;
    const double basePackSecs = t.elapsed() / 1000.0 - baseCsvSecs;
    // -f turns an HTTP error status into a failing exit code; the reply's text is discarded.
    if (!shell(QStringLiteral("curl -s -f -o /dev/null -F userfile=@%1 %2").arg(baseZip, url)))
        return 1;
    const double baseline = t.elapsed() / 1000.0;
    // Taken before the collector is waited for below; its CPU time would otherwise be added to the
    // tools'.
    const double baseCpu = cpuSecs(RUSAGE_CHILDREN) - childCpuAtStart;

    collector.closeWriteChannel();
    collector.waitForFinished(10000);
    {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("admin")));
        q.exec(QStringLiteral("DROP DATABASE %1").arg(dbName));
    }

    // testzip() returns None when every member reads back intact, so the expression is False and
    // Python exits with 0. Both readers must agree.
    const bool accepted = shell(QStringLiteral("unzip -tqq %1 && python3 -c 'import sys,zipfile; "
                                               "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' %1")
                                    .arg(oursZip));
    // Above 1 means our archive is the larger: 1.02 is printed as 2.00%.
    const double sizeRatio = double(QFileInfo(oursZip).size()) / double(QFileInfo(baseZip).size());
    printf(
        "ours: %.1f MB CSV, run %.2f s, csv+deflate %.2f s, pack after the csv %.2f s, upload %.2f s, total %.2f s\n",
        csvBytes / 1048576.0, runSecs, csvSecs, packSecs, ours - runSecs - csvSecs - packSecs, ours);
    printf("baseline: %.1f MB CSV, mysql|mawk %.2f s, zip -6 %.2f s, curl %.2f s, total %.2f s\n",
           QFileInfo(baseCsv).size() / 1048576.0, baseCsvSecs, basePackSecs, baseline - baseCsvSecs - basePackSecs,
           baseline);
    printf("archive: ours %.2f MB, zip -6 %.2f MB (%.2f%%), accepted by unzip -t and zipfile: %s\n",
           QFileInfo(oursZip).size() / 1048576.0, QFileInfo(baseZip).size() / 1048576.0, (sizeRatio - 1) * 100,
           accepted ? "yes" : "no");
    printf("peak memory %.1f MB, CSV %.1f MB, peak within twice the CSV: %s\n", peak, csvBytes / 1048576.0,
           peak <= 2.0 * csvBytes / 1048576.0 ? "yes" : "no");
    printf("cpu: ours %.2f s (this process, the collector not counted), baseline %.2f s (the tools)\n", oursCpu,
           baseCpu);
    // A ratio below 1 means our submission took less wall time than the tools.
    printf("BENCH submit_1m ratio=%.3f ours=%.3f baseline=%.3f run=%.3f csv=%.3f pack=%.3f upload=%.3f zip6=%.3f "
           "cpu=%.2f baseline_cpu=%.2f size_ratio=%.4f peak_mb=%.1f\n",
           ours / baseline, ours, baseline, runSecs, csvSecs, packSecs, ours - runSecs - csvSecs - packSecs,
           basePackSecs, oursCpu, baseCpu, sizeRatio, peak);
    // Only an unreadable archive fails the bench here; time, size and memory are reported without
    // affecting the exit code.
    return accepted ? 0 : 1;
}
