// Loads a 100,000-row history store and saves it again, next to Python's
// ElementTree parsing the same file in the same run.
#include "BenchSupport.h"
#include "data/Stores.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void makeHistory(qv::DataTable &t, int rows)
{
    const QDateTime start(QDate(2015, 1, 31), QTime(8, 5));
    for (int i = 0; i < rows; ++i) {
        t.append();
        // The id is zero-padded to four digits, so row 7 gets S0007, while file_id below uses the
        // bare number, S7.
        t.setValue(QStringLiteral("id"), QStringLiteral("S%1").arg(i % 250, 4, 10, QLatin1Char('0')));
        t.setValue(QStringLiteral("parent_id"), QStringLiteral("http://collector.example/service%1").arg(i % 3));
        t.setValue(QStringLiteral("file_id"), QStringLiteral("10953_S%1_%2").arg(i % 250).arg(20150131080500 + i));
        // The added milliseconds give most stamps a fraction: row 1001 lies 37,037.001 s after the
        // start, while row 1000 falls on a whole second.
        t.setValue(QStringLiteral("upload_date"), start.addSecs(i * 37).addMSecs(i % 1000));
        t.setValue(QStringLiteral("rec_count"), i % 5000);
        t.setValue(QStringLiteral("file_status"),
                   i % 17 ? QStringLiteral("Uploaded") : QStringLiteral("ส่งไม่สำเร็จ <error code=\"503\">"));
        t.setValue(QStringLiteral("exe_time_usage"), QStringLiteral("0:0:1:%1").arg(i % 1000));
        t.setValue(QStringLiteral("submit_time_usage"), QStringLiteral("0:0:0:%1").arg(i % 900));
        t.post();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--load FOLDER N": only load, N times (for a profiler).
    if (argc == 4 && qstrcmp(argv[1], "--load") == 0) {
        for (int i = 0; i < atoi(argv[3]); ++i) {
            qv::Stores stores;
            stores.load(QString::fromLocal8Bit(argv[2]));
        }
        return 0;
    }
    // "--clear FOLDER": time deleting every history row one by one.
    if (argc == 3 && qstrcmp(argv[1], "--clear") == 0) {
        qv::Stores stores;
        stores.load(QString::fromLocal8Bit(argv[2]));
        QElapsedTimer t;
        t.start();
        // The loop has no step of its own: it counts on remove() leaving the cursor on the
        // following row, and ends when there is none.
        for (stores.historyTable.first(); !stores.historyTable.eof();)
            stores.historyTable.remove();
        std::printf("cleared in %.3f s, %d rows left\n", t.nsecsElapsed() / 1e9, stores.historyTable.recordCount());
        return 0;
    }
    const int rows = 100000;
    QTemporaryDir dir;
    {
        // The block destroys the writing store before the timed loads, so its table and a loaded
        // one are not in memory together.
        qv::Stores stores;
        stores.setFolder(dir.path());
        makeHistory(stores.historyTable, rows);
        stores.saveLogs();
    }
    const QString file = QDir(dir.path()).filePath(qv::Stores::LogsFile);
    std::printf("history.xml: %d rows, %.1f MB\n", rows, QFile(file).size() / 1048576.0);

    // Best of three for both sides, so a busy moment does not decide.
    double ours = 1e9, save = 1e9;
    for (int run = 0; run < 3; ++run) {
        qv::Stores stores;
        QElapsedTimer t;
        // Started after the object exists, so its construction is not timed.
        t.start();
        stores.load(dir.path());
        ours = std::min(ours, t.nsecsElapsed() / 1e9);
        // A short load would look fast, so a wrong row count ends the run with code 1. The timer
        // restarts afterwards to keep this check out of the save time.
        if (stores.historyTable.recordCount() != rows) {
            std::fprintf(stderr, "loaded %d rows, expected %d\n", stores.historyTable.recordCount(), rows);
            return 1;
        }
        t.restart();
        // This writes the file that the next run loads, and the last save is what Python parses.
        stores.saveLogs();
        save = std::min(save, t.nsecsElapsed() / 1e9);
    }

    // Python times itself around the parse, so the interpreter's start is left out, just as this
    // program's own start is left out of the load time.
    const QString script = QStringLiteral("import sys, time, xml.etree.ElementTree as ET\n"
                                          "best = 1e9\n"
                                          "for _ in range(3):\n"
                                          "    t = time.perf_counter()\n"
                                          "    root = ET.parse(sys.argv[1]).getroot()\n"
                                          "    n = len(root.find('ROWDATA'))\n"
                                          "    best = min(best, time.perf_counter() - t)\n"
                                          "print(n, best)\n");
    QProcess py;
    py.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, file});
    if (!py.waitForFinished(300000) || py.exitCode() != 0) {
        std::fprintf(stderr, "python3 baseline failed: %s\n", py.readAllStandardError().constData());
        return 1;
    }
    const QList<QByteArray> out = py.readAllStandardOutput().trimmed().split(' ');
    const double baseline = out.value(1).toDouble();
    // value() gives an empty array for a missing word, which converts to 0, so short output is
    // refused here too. The test on baseline also keeps the ratio from dividing by zero.
    if (out.value(0).toInt() != rows || baseline <= 0) {
        std::fprintf(stderr, "python3 baseline read %s rows\n", out.value(0).constData());
        return 1;
    }
    std::printf("load %.3f s, save %.3f s, ElementTree.parse %.3f s\n", ours, save, baseline);
    // The ratio covers loading only: 0.5 s against 1.0 s gives 0.500. Saving has no counterpart on
    // the Python side.
    std::printf("BENCH store_load ratio=%.3f ours=%.3f baseline=%.3f peak_mb=%.1f\n", ours / baseline, ours, baseline,
                qvbench::peakMb());
    return 0;
}
