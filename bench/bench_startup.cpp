// Start-up with large stores: 50 services with 200 scripts each (SQL text
// included, every tenth script on a daily schedule) and 100,000 history rows.
// Times, each round a fresh process of the program, from the moment it is
// started:
//   core   - a command's core has started (stores read, catalog built,
//            schedules registered);
//   window - the desktop program (offscreen) has shown its main window and
//            handled the events that follow the show.
// The program writes those moments with QUORVALINDEX_STARTUP_MARK set. The
// baseline, in the same run: one python3 process parsing the same three
// files with xml.etree.ElementTree, from its start to the end of the parse.
#include "data/Stores.h"
#include "schedule/PlanString.h"
#include "schedule/ScheduleRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#ifndef QV_PROGRAM
#error "QV_PROGRAM: the program's path"
#endif

namespace {

constexpr int ServiceCount = 50;
constexpr int ScriptsPerService = 200;
constexpr int HistoryRows = 100000;
constexpr int ScheduledEvery = 10;
constexpr int Rounds = 5;

// The id doubles as the service's URL and is the parent key of its scripts and history rows, so
// all three must get it from here.
QString serviceId(int s)
{
    return QStringLiteral("http://scripts%1.example/service_script/api").arg(s);
}

// Script ids run from 1000 to 1199 and repeat under each service, so a script is told apart only
// by service id and script id together.
QString scriptId(int n)
{
    return QString::number(1000 + n);
}

// The text holds Thai, CRLF line ends and "<>", so the scripts file needs escaping as well as
// bulk.
QString sqlText(int s, int n)
{
    QString sql = QStringLiteral("-- รายงาน %1/%2\r\nselect p.hoscode, p.sex, count(*) as n\r\nfrom person p\r\n")
                      .arg(s)
                      .arg(n);
    for (int i = 0; i < 12; ++i)
        sql += QStringLiteral("  and p.typearea in ('1','3') and p.discharge = '9' and p.nation <> '%1' -- %2\r\n")
                   .arg(n % 97)
                   .arg(i);
    sql += QStringLiteral("group by p.hoscode, p.sex\r\n");
    return sql;
}

void writeStores(const QString &folder)
{
    qv::Stores stores;
    stores.setFolder(folder);
    for (int s = 0; s < ServiceCount; ++s) {
        qv::ServiceRow service;
        service.id = serviceId(s);
        service.url = service.id;
        service.name = QStringLiteral("บริการรายงาน %1").arg(s);
        service.description = QStringLiteral("Bench service %1").arg(s);
        service.user = QStringLiteral("unit%1").arg(s);
        service.lastUpdate = QStringLiteral("2015-01-01 00:00:00");
        service.uploadUrls = QStringLiteral("http://collector.example/upload%1").arg(s);
        service.provider = QStringLiteral("MySQL");
        stores.services().insert(service);
    }

    qv::ScheduleSettings daily;
    daily.type = qv::ScheduleType::Daily;
    daily.start = QDateTime(QDate(2015, 1, 1), QTime(8, 30));
    daily.onceDate = daily.start.date();
    qv::closeTaskSettings(daily);
    for (int s = 0; s < ServiceCount; ++s) {
        for (int n = 0; n < ScriptsPerService; ++n) {
            qv::ScriptRow script;
            script.serviceId = serviceId(s);
            script.id = scriptId(n);
            script.title = QStringLiteral("%1. รายงานผู้ป่วย %2").arg(n % 37).arg(n);
            script.lastUpdate = QStringLiteral("2015-01-01 00:00:00");
            script.sql = sqlText(s, n);
            // The keys go in first, because rowWithSettings takes this row as its input and its
            // result replaces the whole schedule. Scripts 0, 10, 20 and so on get the daily
            // settings, which makes 20 per service and 1,000 in all; the others keep a row with
            // only the keys set here.
            script.schedule.parent_id = script.serviceId;
            script.schedule.id = script.id;
            if (n % ScheduledEvery == 0)
                script.schedule = qv::rowWithSettings(script.schedule, daily);
            stores.scripts().insert(script);
        }
    }

    // The history straight through the table: inserting 100,000 rows one by
    // one through the typed store would only slow the set-up.
    qv::DataTable &h = stores.historyTable;
    const QDateTime start(QDate(2015, 1, 31), QTime(8, 5));
    for (int i = 0; i < HistoryRows; ++i) {
        // Steps through the services fastest and moves to the next script after a full pass: row
        // 51 is service 1, script 1. The pattern repeats after 10,000 rows, so each script ends up
        // with ten history rows.
        const int s = i % ServiceCount, n = (i / ServiceCount) % ScriptsPerService;
        h.append();
        h.setValue(QStringLiteral("id"), scriptId(n));
        h.setValue(QStringLiteral("parent_id"), serviceId(s));
        // The base number is too large for 32 bits, so the sum is done in 64 bits; adding i makes
        // each file_id different.
        h.setValue(QStringLiteral("file_id"), QStringLiteral("10953_%1_%2").arg(scriptId(n)).arg(20150131080500 + i));
        h.setValue(QStringLiteral("upload_date"), start.addSecs(i * 37));
        h.setValue(QStringLiteral("rec_count"), i % 5000);
        // Rows 0, 17, 34 and so on carry a failure text whose markup characters must be escaped in
        // the XML, so the load has more than plain text to handle.
        h.setValue(QStringLiteral("file_status"),
                   i % 17 ? QStringLiteral("Uploaded") : QStringLiteral("ส่งไม่สำเร็จ <error code=\"503\">"));
        h.setValue(QStringLiteral("exe_time_usage"), QStringLiteral("0:0:1:%1").arg(i % 1000));
        h.setValue(QStringLiteral("submit_time_usage"), QStringLiteral("0:0:0:%1").arg(i % 900));
        h.post();
    }
    stores.saveRegScripts();
    stores.saveScripts();
    stores.saveLogs();
}

// The clock the program's marks read (CLOCK_MONOTONIC), in nanoseconds.
qint64 monotonicNow()
{
    // On Linux this clock has one time base for all processes, so a reading taken here can be
    // subtracted from one printed by a child.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Starts the program and returns the seconds from its start to each mark
// named in `marks`, or nothing when it failed.
std::optional<std::vector<double>> timeProgram(const QStringList &args, const QProcessEnvironment &env,
                                               const QStringList &marks)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Standard output is thrown away; standard error stays on a pipe, because the marks arrive
    // there.
    p.setStandardOutputFile(QProcess::nullDevice());
    // Read before start(), so creating the process and loading its libraries count too.
    const qint64 t0 = monotonicNow();
    p.start(QStringLiteral(QV_PROGRAM), args);
    // The run counts only if the program exits by itself within two minutes with code 0. The marks
    // are read after that, so even the window run must end on its own.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s %s failed (%d): %s\n", QV_PROGRAM, qPrintable(args.join(QLatin1Char(' '))),
                     p.exitCode(), p.readAllStandardError().constData());
        return std::nullopt;
    }
    // -1 means not seen yet. The slots follow the order of `marks`, not the order in which the
    // program prints them.
    std::vector<double> seconds(size_t(marks.size()), -1);
    for (const QByteArray &line : p.readAllStandardError().split('\n')) {
        const QList<QByteArray> w = line.trimmed().split(' ');
        // A mark line has four words: a first word that is not looked at, startup-mark, the name
        // and a clock reading in nanoseconds. The size test comes first so the indexing stays in
        // range. Other lines and names not asked for are passed over.
        if (w.size() == 4 && w[1] == "startup-mark") {
            const qsizetype i = marks.indexOf(QString::fromLatin1(w[2]));
            if (i >= 0)
                seconds[size_t(i)] = double(w[3].toLongLong() - t0) / 1e9;
        }
    }
    // This also turns away a reading that does not parse: it becomes 0, and 0 less the start time
    // is negative.
    if (std::any_of(seconds.begin(), seconds.end(), [](double s) { return s < 0; })) {
        std::fprintf(stderr, "%s: a start-up mark is missing\n", QV_PROGRAM);
        return std::nullopt;
    }
    return seconds;
}

// Python reads its clock after the last parse and prints it before the row count of each file, so
// the interpreter's exit is outside the measured time.
std::optional<double> timeBaseline(const QString &folder)
{
    // The interpreter's own start counts, as the program's does.
    const QString script = QStringLiteral("import sys, time, xml.etree.ElementTree as ET\n"
                                          "n = [len(ET.parse(f).getroot().find('ROWDATA')) for f in sys.argv[1:]]\n"
                                          "print(time.monotonic_ns(), *n)\n");
    QProcess py;
    const qint64 t0 = monotonicNow();
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"), script, folder + QLatin1Char('/') + qv::Stores::RegScriptsFile,
              folder + QLatin1Char('/') + qv::Stores::ScriptsFile, folder + QLatin1Char('/') + qv::Stores::LogsFile});
    if (!py.waitForFinished(300000) || py.exitCode() != 0) {
        std::fprintf(stderr, "python3 baseline failed: %s\n", py.readAllStandardError().constData());
        return std::nullopt;
    }
    const QList<QByteArray> out = py.readAllStandardOutput().trimmed().split(' ');
    // Expects the clock and the counts 50, 10,000 and 100,000, in the order the files were passed,
    // so a baseline that read other data gives no time.
    if (out.size() != 4 || out[1].toInt() != ServiceCount || out[2].toInt() != ServiceCount * ScriptsPerService
        || out[3].toInt() != HistoryRows) {
        std::fprintf(stderr, "python3 baseline read: %s\n", out.join(' ').constData());
        return std::nullopt;
    }
    return double(out[0].toLongLong() - t0) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--write FOLDER": only write the stores there (for a profiler).
    if (argc == 3 && qstrcmp(argv[1], "--write") == 0) {
        QDir().mkpath(QString::fromLocal8Bit(argv[2]));
        writeStores(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    QTemporaryDir dir;
    const QString home = dir.path();
    writeStores(home);
    double megabytes = 0;
    for (const QString &f : {qv::Stores::RegScriptsFile, qv::Stores::ScriptsFile, qv::Stores::LogsFile})
        megabytes += QFile(QDir(home).filePath(f)).size() / 1048576.0;
    std::printf("%d services x %d scripts (every %dth scheduled), %d history rows: %.1f MB in three files\n",
                ServiceCount, ScriptsPerService, ScheduledEvery, HistoryRows, megabytes);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVALINDEX_STARTUP_MARK"), QStringLiteral("1"));
    env.insert(QStringLiteral("QUORVALINDEX_KEY_DIR"), home + QStringLiteral("/keys"));
    env.insert(QStringLiteral("QUORVALINDEX_SYNC_SPREAD"), QStringLiteral("3600"));
    // Copied after the shared settings are in, so both kinds of run get those and only the desktop
    // run gets the offscreen platform, which needs no display.
    QProcessEnvironment windowEnv = env;
    windowEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // "--core-only" or "--window-only": only that, for a profiler.
    const bool coreOnly = argc > 1 && qstrcmp(argv[1], "--core-only") == 0;
    const bool windowOnly = argc > 1 && qstrcmp(argv[1], "--window-only") == 0;

    // Best of a few rounds on every side, so a busy moment does not decide.
    double core = 1e9, windowShown = 1e9, window = 1e9, windowCore = 1e9, baseline = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        if (!windowOnly) {
            const auto c = timeProgram({QStringLiteral("--home"), home, QStringLiteral("services")}, env,
                                       {QStringLiteral("core")});
            if (!c)
                return 1;
            core = std::min(core, c->at(0));
        }
        if (!coreOnly) {
            const auto w = timeProgram(
                {QStringLiteral("--home"), home}, windowEnv,
                {QStringLiteral("core"), QStringLiteral("window"), QStringLiteral("window-idle")});
            if (!w)
                return 1;
            // The indexes match the order of the names passed above: `window` holds the
            // window-idle mark, not the moment of showing.
            windowCore = std::min(windowCore, w->at(0));
            windowShown = std::min(windowShown, w->at(1));
            window = std::min(window, w->at(2));
        }
        if (coreOnly || windowOnly)
            continue;
        const auto b = timeBaseline(home);
        if (!b)
            return 1;
        baseline = std::min(baseline, *b);
    }
    if (coreOnly || windowOnly) {
        std::printf("core %.3f s, window: core %.3f s, shown %.3f s, idle %.3f s\n", core, windowCore, windowShown,
                    window);
        return 0;
    }
    std::printf("command: core ready %.3f s\n", core);
    std::printf("desktop: core ready %.3f s, window shown %.3f s, events after the show handled %.3f s\n", windowCore,
                windowShown, window);
    std::printf("python3 ElementTree, three files: %.3f s\n", baseline);
    // The ratio sets the window-idle time against the baseline: 0.6 s against 2.0 s prints 0.300.
    // The core time is printed but does not enter it.
    std::printf("BENCH startup ratio=%.3f core=%.3f window=%.3f baseline=%.3f\n", window / baseline, core, window,
                baseline);
    return 0;
}
