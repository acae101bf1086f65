/*
 * Checks that the history grid and the log text follow the core they are built on. The history
 * tests fill the store with known rows, select a script through the browser and read the grid's
 * model back as text. The pages are never told to refresh: selecting a script, the submitFinished
 * signal and changes to the log have to do it.
 */
#include <QPlainTextEdit>
#include <QTableView>
#include <QtTest>

#include "app/RunController.h"
#include "app/ScriptBrowser.h"
#include "data/Stores.h"
#include "run/ui/HistoryPage.h"
#include "schedule/ScheduleDisplay.h"
#include "support/CatalogFolder.h"

using namespace qv;
using qv::test::CatalogFolder;

namespace {

// Rows differ only in the four arguments. The fixed values are the ones the column checks look
// for, such as 42 records and a run time of "00:00:01:250".
HistoryRow historyRow(const QString &service, const QString &script, const QString &fileId, const QString &status)
{
    HistoryRow row;
    row.serviceId = service;
    row.scriptId = script;
    row.fileId = fileId;
    row.uploadDate = QDateTime(QDate(2014, 11, 4), QTime(10, 15, 30));
    row.recordCount = 42;
    row.fileStatus = status;
    row.runTime = QStringLiteral("00:00:01:250");
    row.submitTime = QStringLiteral("00:00:00:300");
    return row;
}

QStringList columnTexts(const QTableView *grid, int column)
{
    // Reads the display text in the model's row order, so comparing the lists checks the order as
    // well. A model without rows gives an empty list.
    QStringList texts;
    for (int row = 0; row < grid->model()->rowCount(); ++row)
        texts << grid->model()->index(row, column).data().toString();
    return texts;
}

// Two services hold a script "7": each keeps its own history.
void writeHistory(Stores &stores)
{
    stores.history().insert(
        historyRow(CatalogFolder::ServiceA, QStringLiteral("7"), QStringLiteral("a7-1"), QStringLiteral("Uploaded")));
    stores.history().insert(
        historyRow(CatalogFolder::ServiceA, QStringLiteral("7"), QStringLiteral("a7-2"), QStringLiteral("HTTP 500")));
    stores.history().insert(
        historyRow(CatalogFolder::ServiceB, QStringLiteral("7"), QStringLiteral("b7-1"), QStringLiteral("Uploaded")));
}

} // namespace

class HistoryPageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The grid shows the rows of the script shown, by service and id
    // together, in the history's columns; none while no script is shown.
    void showsTheHistoryOfTheScriptShown()
    {
        CatalogFolder fixture(writeHistory);
        ui::HistoryPage page(fixture.core());
        page.show();
        QTableView *grid = page.findChild<QTableView *>(QStringLiteral("historyGrid"));
        QVERIFY(grid);
        // The page itself is shown, so the grid must have been hidden on its own account. That
        // also lets isVisible() turn true below, as it needs every parent to be visible.
        QVERIFY(grid->isHidden());
        QCOMPARE(grid->model()->rowCount(), 0);

        QVERIFY(fixture.core().browser().select({CatalogFolder::ServiceA, QStringLiteral("7")}));
        QVERIFY(grid->isVisible());
        QStringList headers;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            headers << grid->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers,
                 (QStringList{QStringLiteral("File ID"), QStringLiteral("Record(s)"), QStringLiteral("Submit date"),
                              QStringLiteral("Status"), QStringLiteral("Execute time usage"),
                              QStringLiteral("Submit time usage")}));
        // Three rows are stored for scripts with id 7. Only the two of service A may appear, in
        // the order they were inserted.
        QCOMPARE(columnTexts(grid, 0), (QStringList{QStringLiteral("a7-1"), QStringLiteral("a7-2")}));
        QCOMPARE(columnTexts(grid, 3), (QStringList{QStringLiteral("Uploaded"), QStringLiteral("HTTP 500")}));
        QCOMPARE(grid->model()->index(0, 1).data().toString(), QStringLiteral("42"));
        // The expected text comes from the schedule's own formatter, so the test ties the column
        // to that format without spelling it out.
        QCOMPARE(grid->model()->index(0, 2).data().toString(),
                 scheduleDateTimeText(QDateTime(QDate(2014, 11, 4), QTime(10, 15, 30))));
        QCOMPARE(grid->model()->index(0, 4).data().toString(), QStringLiteral("00:00:01:250"));
        QCOMPARE(grid->model()->index(0, 5).data().toString(), QStringLiteral("00:00:00:300"));
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);

        // Only the service changes while the id stays 7, so a grid that filtered by id alone would
        // fail here.
        QVERIFY(fixture.core().browser().select({CatalogFolder::ServiceB, QStringLiteral("7")}));
        QCOMPARE(columnTexts(grid, 0), QStringList{QStringLiteral("b7-1")});
        // Script 9 has no stored rows, so the rows of the script shown before must be cleared
        // away.
        QVERIFY(fixture.core().browser().select({CatalogFolder::ServiceB, QStringLiteral("9")}));
        QCOMPARE(grid->model()->rowCount(), 0);
    }

    // A finished submission brings its new rows in.
    void submissionAddsItsRows()
    {
        CatalogFolder fixture(writeHistory);
        ui::HistoryPage page(fixture.core());
        const ScriptKey b7{CatalogFolder::ServiceB, QStringLiteral("7")};
        QVERIFY(fixture.core().browser().select(b7));
        QTableView *grid = page.findChild<QTableView *>(QStringLiteral("historyGrid"));
        // Nothing is uploaded: the test stores the row itself after the script was selected, then
        // reports the submission. The row has to be in the store before the signal, since the grid
        // is compared straight after it.
        fixture.core().stores().history().insert(historyRow(CatalogFolder::ServiceB, QStringLiteral("7"),
                                                            QStringLiteral("b7-2"), QStringLiteral("Uploaded")));
        SubmitResult result;
        result.attempted = true;
        result.uploads = result.succeeded = 1;
        result.fileId = QStringLiteral("b7-2");
        // The key names the script on show, and the emit runs directly connected slots before it
        // returns, so no waiting is needed.
        Q_EMIT fixture.core().runs().submitFinished(b7, result);
        QCOMPARE(columnTexts(grid, 0), (QStringList{QStringLiteral("b7-1"), QStringLiteral("b7-2")}));
    }

    // The Logs page follows the log: new lines, clearing, and a script's
    // earlier log put back; the user cannot type into it.
    void logsPageFollowsTheLog()
    {
        CatalogFolder fixture;
        ui::LogsPage page(fixture.core());
        QPlainTextEdit *text = page.findChild<QPlainTextEdit *>(QStringLiteral("logText"));
        QVERIFY(text);
        QVERIFY(text->isReadOnly());
        LogPage &log = fixture.core().log();
        // Starts from an empty log, so that nothing logged earlier can get into the comparisons.
        log.clear();
        log.add(QStringLiteral("::first"));
        log.add(QStringLiteral("ประมวลผล"));
        // Lines are joined by a single line break, with none after the last.
        QCOMPARE(text->toPlainText(), QStringLiteral("::first\nประมวลผล"));
        log.clear();
        QCOMPARE(text->toPlainText(), QString());
        // Puts in a whole list at once, unlike add(), and the text must show it in full.
        log.setLines({QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(text->toPlainText(), QStringLiteral("a\nb"));
    }
};

QTEST_MAIN(HistoryPageTest)
#include "HistoryPageTest.moc"
