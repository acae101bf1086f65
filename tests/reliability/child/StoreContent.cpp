/*
 * Writes numbered generations of rows into the three store tables and later works out from the
 * rows alone which generation each table holds. Filling tags one text field per row with "genN:"
 * and derives the row count from N. Reading takes N from the first row's tag, then requires the
 * matching count and the same tag on the other rows. The process that saves and the test that
 * loads share these formulas, so both must use the same mode.
 */
#include "StoreContent.h"

#include <QDateTime>

namespace qvtest::storecontent {

namespace {

// Row counts change with the generation, so a file cut short or stitched
// from two generations never passes for a whole one.
int serviceCount(int gen)
{
    return 1 + gen % 5;
}
int scriptCount(int gen, Mode mode)
{
    // Generation 8 gives 3 + 8 = 11 small rows, or 400 + 1 * 150 = 550 large ones.
    return mode == Mode::LargeService ? 400 + (gen % 7) * 150 : 3 + gen % 11;
}
int logCount(int gen)
{
    return 2 + gen % 13;
}

QString sqlText(int gen, int i)
{
    // Thai text and line breaks, long enough to take several writes.
    return QStringLiteral("select 'รายงาน %1' as gen,\r\n  %2 as n\r\nfrom person where note <> '%3'")
        .arg(gen)
        .arg(i)
        .arg(QString(200, QLatin1Char('x')));
}

void clear(qv::DataTable &t)
{
    t.emptyTable();
}

bool check(qv::DataTable &t, const QString &field, int expected, int gen, const QString &name, QString *why)
{
    // A table that lost its rows passes here as generation 0, so the crash test also compares each
    // generation with the one before the kill.
    if (gen == 0 && t.recordCount() == 0)
        return true; // never saved yet
    if (t.recordCount() != expected) {
        *why
            = QStringLiteral("%1: %2 rows, generation %3 has %4").arg(name).arg(t.recordCount()).arg(gen).arg(expected);
        return false;
    }
    for (t.first(); !t.eof(); t.next()) {
        // The colon ends the number, so generation 1 does not accept a row tagged "gen12:".
        if (!t.text(field).startsWith(QStringLiteral("gen%1:").arg(gen))) {
            *why = QStringLiteral("%1: row of another generation: %2").arg(name, t.text(field).left(40));
            return false;
        }
    }
    return true;
}

int genOf(qv::DataTable &t, const QString &field)
{
    if (t.recordCount() == 0)
        return 0;
    t.first();
    const QString v = t.text(field);
    // For "gen12:x" the colon is at 5, so mid(3, 2) gives "12".
    return v.mid(3, v.indexOf(QLatin1Char(':')) - 3).toInt();
}

} // namespace

// The fields that get the tag here must be the ones readGenerations names, or whole tables would
// fail the check.
void fill(qv::Stores &stores, int gen, Mode mode)
{
    const QString tag = QStringLiteral("gen%1:").arg(gen);
    qv::DataTable &reg = stores.servicesTable;
    clear(reg);
    for (int i = 0; i < serviceCount(gen); ++i) {
        reg.append();
        reg.setValue(QStringLiteral("id"), QStringLiteral("svc%1").arg(i));
        reg.setValue(QStringLiteral("script_name"), tag + QStringLiteral("บริการ %1").arg(i));
        reg.setValue(QStringLiteral("script_url"), QStringLiteral("http://127.0.0.1:9/s%1/").arg(i));
        reg.post();
    }
    qv::DataTable &scripts = stores.scriptsTable;
    clear(scripts);
    for (int i = 0; i < scriptCount(gen, mode); ++i) {
        scripts.append();
        scripts.setValue(QStringLiteral("id"), QStringLiteral("s%1").arg(i));
        scripts.setValue(QStringLiteral("parent_id"), QStringLiteral("svc0"));
        scripts.setValue(QStringLiteral("title"), tag + QStringLiteral("script %1").arg(i));
        scripts.setValue(QStringLiteral("sql"), sqlText(gen, i));
        scripts.setValue(QStringLiteral("event_cron_string"), QStringLiteral("0 0 8 * * * *"));
        scripts.setValue(QStringLiteral("event_next_run"),
                         QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addDays(gen % 300));
        scripts.post();
    }
    qv::DataTable &logs = stores.historyTable;
    clear(logs);
    for (int i = 0; i < logCount(gen); ++i) {
        logs.append();
        logs.setValue(QStringLiteral("id"), QStringLiteral("s%1").arg(i));
        logs.setValue(QStringLiteral("parent_id"), QStringLiteral("svc0"));
        logs.setValue(QStringLiteral("file_id"), tag + QStringLiteral("f%1").arg(i));
        logs.setValue(QStringLiteral("rec_count"), i);
        logs.post();
    }
}

// The tables are saved one by one, so a kill between saves may leave them at different
// generations; each is checked against its own. *out is set before the checks, and *why describes
// the first table that fails.
bool readGenerations(qv::Stores &stores, Mode mode, Generations *out, QString *why)
{
    Generations g;
    g.regScripts = genOf(stores.servicesTable, QStringLiteral("script_name"));
    g.scripts = genOf(stores.scriptsTable, QStringLiteral("title"));
    g.logs = genOf(stores.historyTable, QStringLiteral("file_id"));
    *out = g;
    return check(stores.servicesTable, QStringLiteral("script_name"), serviceCount(g.regScripts), g.regScripts,
                 QStringLiteral("reg_scripts.xml"), why)
        && check(stores.scriptsTable, QStringLiteral("title"), scriptCount(g.scripts, mode), g.scripts,
                 QStringLiteral("scripts.xml"), why)
        && check(stores.historyTable, QStringLiteral("file_id"), logCount(g.logs), g.logs,
                 QStringLiteral("history.xml"), why);
}

} // namespace qvtest::storecontent
