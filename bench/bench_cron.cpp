// Next-moment computation for 10,000 assorted plans, next to python3-croniter
// on the same plans (those its syntax can express), measured in the same run.
#include "BenchSupport.h"
#include "schedule/CronPlan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <vector>

using namespace qv;

namespace {

// makeSamples picks one of ten plan shapes by i % 10, so a multiple of ten gives every shape the
// same share, here 1,000 plans each.
constexpr int PlanCount = 10000;
// Also handed to the Python script, so that both sides report the best of the same number of
// passes.
constexpr int Repeats = 3;

// main and timeOurs pass these around by pointer, so the vector that owns them must stay alive and
// must not grow once the pointers are taken.
struct Sample
{
    QString plan;
    QDateTime start;
    QString croniter; // the same plan in croniter's syntax; empty when it has none
};

// Draws 1 to maxItems values and marks them in a table, so the result is ascending, free of
// duplicates and never empty. Draws of 5, 2 and 5 from 1 to 7 give "2,5": a repeated draw only
// makes the list shorter.
QString list(QRandomGenerator &rng, int first, int last, int maxItems)
{
    // Indexed by the value itself, hence last + 1 slots; those below first stay unused.
    std::vector<bool> on(size_t(last + 1), false);
    const int n = 1 + int(rng.bounded(maxItems));
    for (int i = 0; i < n; ++i)
        on[size_t(first + int(rng.bounded(last - first + 1)))] = true;
    QStringList items;
    for (int v = first; v <= last; ++v)
        if (on[size_t(v)])
            items << QString::number(v);
    return items.join(',');
}

// Our seven fields to croniter's "minute hour day month weekday second":
// Sunday is 0 there; it has no year field.
QString toCroniter(const QString &plan)
{
    // The fields are second, minute, hour, day, month, weekday and year; all seven must be there,
    // as they are read by index.
    const QStringList f = plan.split(' ');
    // A plan bound to a year, such as "0 30 8 5 6 * 2015", gives an empty string, and that keeps
    // it out of the comparison in main.
    if (f[6] != "*")
        return QString();
    // Split first, so that only a whole item is exchanged: "0 30 8 * * 1,7 *" becomes "30 8 * *
    // 1,0 0". A "*" passes through unchanged.
    QStringList days = f[5].split(',');
    for (QString &d : days)
        if (d == "7")
            d = "0";
    return QStringList{f[1], f[2], f[3], f[4], days.join(','), f[0]}.join(' ');
}

std::vector<Sample> makeSamples()
{
    // The fixed seed gives the same plans and starts on every run. Adding, removing or reordering
    // a draw changes all samples after it, and figures from before are then no longer comparable.
    QRandomGenerator rng(20141105);
    // UTC has no daylight saving jumps, so each start exists exactly once and means the same to
    // Python, which runs with TZ=UTC.
    const QDateTime base(QDate(2014, 1, 1), QTime(0, 0), Qt::UTC);
    std::vector<Sample> samples;
    samples.reserve(PlanCount);
    for (int i = 0; i < PlanCount; ++i) {
        const QString head = QStringLiteral("0 %1 %2 ").arg(rng.bounded(60)).arg(rng.bounded(24));
        QString plan;
        switch (i % 10) {
        case 0: plan = head + "* * * *"; break;
        case 1: plan = head + QStringLiteral("*/%1 * * *").arg(2 + rng.bounded(29)); break;
        case 2: plan = head + QStringLiteral("* * %1 *").arg(list(rng, 1, 7, 4)); break;
        // Days 29 to 31 are missing from some months, so the search has to pass over those.
        case 3: plan = head + QStringLiteral("%1 * * *").arg(1 + rng.bounded(31)); break;
        case 4: {
            // One block of days with one weekday: block 2 is days 15 to 21, so weekday 1 means the
            // third Monday. The last block runs from 22 to 31 and can hold that weekday twice.
            const int week = int(rng.bounded(4));
            QStringList days;
            for (int d = week * 7 + 1; d <= (week == 3 ? 31 : week * 7 + 7); ++d)
                days << QString::number(d);
            plan = head + QStringLiteral("%1 * %2 *").arg(days.join(',')).arg(1 + rng.bounded(7));
            break;
        }
        case 5:
            // The year is 2014 to 2019 while the starts below fall in 2014 to 2016, so the one
            // date named may already be past and leave no next moment.
            plan = head
                + QStringLiteral("%1 %2 * %3")
                      .arg(1 + rng.bounded(28))
                      .arg(1 + rng.bounded(12))
                      .arg(2014 + rng.bounded(6));
            break;
        case 6: plan = QStringLiteral("*/%1 * * * * * *").arg(1 + rng.bounded(30)); break;
        case 7:
            plan = QStringLiteral("%1 */%2 %3 * %4 * *")
                       .arg(rng.bounded(60))
                       .arg(1 + rng.bounded(20))
                       .arg(list(rng, 0, 23, 3))
                       .arg(list(rng, 1, 12, 3));
            break;
        // February 29 makes the search cross years: a start in May 2014 leads to 2016, one in
        // March 2016 to 2020.
        case 8: plan = head + QStringLiteral("29 2 * *"); break;
        default: plan = head + QStringLiteral("%1 * %2 *").arg(list(rng, 1, 31, 6)).arg(list(rng, 1, 7, 3)); break;
        }
        const QDateTime start = base.addSecs(qint64(rng.bounded(3 * 365 * 86400)));
        samples.push_back({plan, start, toCroniter(plan)});
    }
    return samples;
}

// Parses and computes every sample's next moment; returns the best time of Repeats.
double timeOurs(const std::vector<const Sample *> &set, QStringList *results)
{
    // Larger than any real pass, so that the first one replaces it.
    double best = 1e9;
    for (int r = 0; r < Repeats; ++r) {
        std::vector<QDateTime> out;
        // Reserved before the timer starts, which keeps growth of the vector out of the measured
        // time. Parsing is inside it, as building the croniter object is on the Python side.
        out.reserve(set.size());
        QElapsedTimer t;
        t.start();
        for (const Sample *s : set)
            out.push_back(CronPlan::parse(s->plan).nextAfter(s->start));
        // Read before the results are turned into text, so the formatting is not measured.
        best = qMin(best, t.nsecsElapsed() / 1e9);
        if (results) {
            // Every pass starts afresh, so the list ends with one entry per sample in the order of
            // set; main matches them to croniter's lines by index.
            results->clear();
            for (const QDateTime &next : out)
                *results << (next.isValid() ? next.toString("yyyy-MM-dd HH:mm:ss") : QStringLiteral("none"));
        }
    }
    return best;
}

// Takes the input file, the output file and the number of passes. Dates are parsed before the
// clock starts, while each croniter object is built inside the timed loop. day_or=False demands
// that day and weekday both match; by default croniter accepts either. Each input row gives one
// output line in the same order, "none" when no date is found, and standard output carries only
// the best time.
const char *pythonScript = R"PY(
import sys, time
from datetime import datetime
from croniter import croniter, CroniterBadDateError
rows = [l.rstrip('\n').split('\t') for l in open(sys.argv[1], encoding='utf-8') if l.strip()]
rows = [(e, datetime.strptime(s, '%Y-%m-%d %H:%M:%S')) for e, s in rows]
repeats = int(sys.argv[3])
best = None
for _ in range(repeats):
    out = []
    t0 = time.perf_counter()
    for expr, start in rows:
        try:
            nxt = croniter(expr, start, ret_type=datetime, day_or=False).get_next(datetime)
            out.append(nxt)
        except CroniterBadDateError:
            out.append(None)
    el = time.perf_counter() - t0
    best = el if best is None else min(best, el)
with open(sys.argv[2], 'w') as f:
    for n in out:
        f.write((n.strftime('%Y-%m-%d %H:%M:%S') if n else 'none') + '\n')
print('%.6f' % best)
)PY";

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::vector<Sample> samples = makeSamples();
    // all feeds the figure for every plan; common holds those both sides can compute and is the
    // only set behind the ratio.
    std::vector<const Sample *> all, common;
    for (const Sample &s : samples) {
        all.push_back(&s);
        if (!s.croniter.isEmpty())
            common.push_back(&s);
    }

    QTemporaryDir dir;
    QFile input(dir.filePath("plans.tsv")), script(dir.filePath("bench.py"));
    if (!input.open(QIODevice::WriteOnly) || !script.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write to %s\n", qPrintable(dir.path()));
        return 1;
    }
    for (const Sample *s : common)
        input.write((s->croniter + '\t' + s->start.toString("yyyy-MM-dd HH:mm:ss") + '\n').toUtf8());
    // Both files are closed before Python starts, so that their buffered contents are on disk when
    // it reads them.
    input.close();
    script.write(pythonScript);
    script.close();

    const double oursAll = timeOurs(all, nullptr);
    QStringList ours;
    const double oursCommon = timeOurs(common, &ours);

    QProcess python;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TZ", "UTC");
    python.setProcessEnvironment(env);
    const QString interpreter = qEnvironmentVariable("QV_PYTHON", "/usr/bin/python3");
    python.start(interpreter, {script.fileName(), input.fileName(), dir.filePath("out.txt"), QString::number(Repeats)});
    // Also false when the interpreter cannot be started; the limit is ten minutes.
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::fprintf(stderr, "python3-croniter failed: %s\n", python.readAllStandardError().constData());
        return 1;
    }
    const double baseline = python.readAllStandardOutput().trimmed().toDouble();

    QFile out(dir.filePath("out.txt"));
    out.open(QIODevice::ReadOnly);
    // Dropping empty parts removes the one after the final line break; the script writes no empty
    // lines, so the indices still match ours.
    const QStringList theirs = QString::fromUtf8(out.readAll()).split('\n', Qt::SkipEmptyParts);
    int differ = 0;
    for (int i = 0; i < ours.size(); ++i) {
        // value(i) gives an empty string past the end, so a missing line counts as a difference
        // instead of being read out of range.
        if (ours[i] != theirs.value(i)) {
            // All differences are counted, but only the first ten are printed.
            if (++differ <= 10)
                std::printf("differs: %s from %s: ours %s, croniter %s\n", qPrintable(common[size_t(i)]->plan),
                            qPrintable(common[size_t(i)]->start.toString(Qt::ISODate)), qPrintable(ours[i]),
                            qPrintable(theirs.value(i)));
        }
    }
    std::printf("plans %d, in croniter syntax %d, results differing %d\n", int(all.size()), int(common.size()), differ);
    std::printf("ours on all %d plans: %.6f s (best of %d)\n", int(all.size()), oursAll, Repeats);
    // A ratio below 1 means that ours took less time than croniter on the common plans.
    std::printf("BENCH cron_next ratio=%.4f ours=%.6f baseline=%.6f peak_mb=%.1f\n", oursCommon / baseline, oursCommon,
                baseline, qvbench::peakMb());
    return 0;
}
