// Packs a 200 MB CSV into a result archive and uploads it to the local
// collector, next to "zip -6" followed by "curl -F" on the same file, in
// the same run. Prints both wall times and this process's peak memory.
#include "BenchSupport.h"
#include "run/ResultArchive.h"
#include "run/UploadFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

using namespace qv;

// A result-like CSV: quoted fields, Thai names, dates, numbers that vary.
static bool writeCsv(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A fixed seed makes each run write the same bytes, so results can be compared between runs.
    QRandomGenerator gen(20141105);
    QByteArray buf("\xEF\xBB\xBF\"pid\",\"hoscode\",\"name\",\"birth\",\"visit_at\",\"weight\",\"diag\"\r\n");
    const QByteArray thai = QStringLiteral("ผู้ป่วย ").toUtf8();
    // Counts only bytes already flushed, so the file ends at or past the target, by about one
    // block at most.
    qint64 written = 0;
    for (qint64 pid = 1; written < bytes; ++pid) {
        // One random number feeds all the varying fields. The fixed digits keep the dates valid,
        // with months 01 to 09 and days 10 to 19: r = 123 gives 1993-07-13.
        const quint32 r = gen.generate();
        buf += "\"" + QByteArray::number(pid) + "\",\"10669\",\"" + thai + QByteArray::number(r % 100000) + "\",\""
            + QByteArray::number(1940 + r % 70) + "-0" + QByteArray::number(1 + r % 9) + "-1"
            + QByteArray::number(r % 10) + "\",\"2014-11-05 1" + QByteArray::number(r % 10) + ":3"
            + QByteArray::number((r >> 8) % 10) + ":0" + QByteArray::number((r >> 12) % 10) + "\",\""
            + QByteArray::number((r >> 4) % 12000 / 100.0, 'f', 2) + "\",\"J" + QByteArray::number((r >> 16) % 100)
            + "\"\r\n";
        // Flushing after each mebibyte keeps the buffer small, which matters because this
        // process's peak memory is part of the result.
        if (buf.size() > (1 << 20)) {
            if (f.write(buf) != buf.size())
                return false;
            written += buf.size();
            buf.clear();
        }
    }
    // After the loop the buffer is normally empty; it holds just the header when the target is 0.
    return f.write(buf) == buf.size();
}

static bool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    // The tool's own error text goes straight to the terminal. The wait below has no time limit.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fprintf(stderr, "bench: %s failed (%d)\n", qPrintable(program), p.exitCode());
        return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A value that is not a number reads as 0 and gives a file with only the header line.
    const qint64 mb = qEnvironmentVariableIsSet("QV_BENCH_CSV_MB") ? qEnvironmentVariableIntValue("QV_BENCH_CSV_MB")
                                                                   : 200;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString csv = dir.filePath(QStringLiteral("1001.csv"));
    if (!writeCsv(csv, mb * 1024 * 1024)) {
        fprintf(stderr, "bench: cannot write %s\n", qPrintable(csv));
        return 1;
    }

    // One collector serves both uploads, and it is started before the timer so its start-up counts
    // for neither side.
    QProcess collector;
    const QString url = qvbench::startCollector(collector, dir.filePath(QStringLiteral("in")));
    if (url.isEmpty())
        return 1;

    // Ours: the program's archive (deflated in parallel blocks), then the multipart POST.
    QDir(dir.path()).mkpath(QStringLiteral("Export"));
    const QString ours = dir.filePath(QStringLiteral("Export/1001_10669_2014_20141105143012_2300000.zip"));
    QElapsedTimer t;
    t.start();
    ResultArchive::pack(ours, csv, QStringLiteral("1001.csv"));
    const qint64 oursPackMs = t.elapsed();
    const QString status = UploadFile(url, QStringLiteral("userfile"), ours);
    // The timer has not been restarted since the pack, so this is pack plus upload.
    const double oursSecs = t.elapsed() / 1000.0;
    // The outcome of the upload comes back as text, so success is looked for in its words.
    if (!status.contains(QLatin1String("successfully"))) {
        fprintf(stderr, "bench: %s\n", qPrintable(status));
        return 1;
    }

    // Baseline: the command-line tools on the same file.
    const QString theirs = dir.filePath(QStringLiteral("baseline.zip"));
    t.restart();
    if (!runTool(QStringLiteral("zip"),
                 {QStringLiteral("-6"), QStringLiteral("-q"), QStringLiteral("-j"), theirs, csv}))
        return 1;
    const qint64 theirPackMs = t.elapsed();
    // -f makes curl exit with an error on an HTTP failure status, which runTool then catches. The
    // form field is the same one as in the upload above.
    if (!runTool(QStringLiteral("curl"),
                 {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                  QStringLiteral("-F"), QStringLiteral("userfile=@") + theirs, url}))
        return 1;
    const double baseSecs = t.elapsed() / 1000.0;

    collector.closeWriteChannel();
    collector.waitForFinished(10000);

    printf("csv %.1f MB; ours: archive %.1f MB, pack %.2f s; zip -6: archive %.1f MB, pack %.2f s\n",
           QFileInfo(csv).size() / 1048576.0, QFileInfo(ours).size() / 1048576.0, oursPackMs / 1000.0,
           QFileInfo(theirs).size() / 1048576.0, theirPackMs / 1000.0);
    // Both sides count archive plus upload: 3 s against 6 s prints 0.500.
    printf("BENCH submit ratio=%.3f ours=%.3f baseline=%.3f peak_mb=%.1f\n", oursSecs / baseSecs, oursSecs, baseSecs,
           qvbench::peakMb());
    return 0;
}
