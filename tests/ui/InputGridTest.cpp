/*
 * Works an input grid as a person would, through its navigator buttons, cell editors and keys, and
 * compares the cells with the script's data file. Each test sets up its own scripts, selects one
 * and builds a grid on that core. Cells are found by column caption and filled through a helper
 * that opens the real editor, so the key handling and the hand-over of values are tested too. Rows
 * are counted both in the grid's model and in the file, which tells a pending row from a stored
 * one.
 */
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include "catalog/InputDataset.h"
#include "catalog/ui/InputGrid.h"
#include "data/DataTable.h"
#include "support/InputScripts.h"
#include "support/UiTestSupport.h"

using namespace qv;

class InputGridTest : public QObject
{
    Q_OBJECT

    static QTableView *table(QWidget &grid) { return grid.findChild<QTableView *>("cxGridInput"); }
    // Finds a column by its visible caption, so tests do not depend on column order. It gives the
    // first match, or -1 when no caption fits; that makes an invalid index, for which typeInto
    // finds no editor.
    static int column(QWidget &grid, const QString &caption)
    {
        QAbstractItemModel *m = table(grid)->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == caption)
                return c;
        return -1;
    }
    // Types into a cell as a person does: move there, open its editor, type,
    // press a key to finish.
    static void typeInto(QWidget &grid, int row, int col, const QString &text, Qt::Key finish)
    {
        QTableView *view = table(grid);
        const QModelIndex index = view->model()->index(row, col);
        view->setCurrentIndex(index);
        view->edit(index);
        // indexWidget() also returns an open cell editor. It is null when the cell could not be
        // edited, for example because it is read-only.
        auto *line = qobject_cast<QLineEdit *>(view->indexWidget(index));
        // A failed check leaves only this helper. The failure is recorded, but the calling test
        // goes on with its next line.
        QVERIFY2(line, "no cell editor opened");
        // Selects the old content so that typing replaces it instead of adding to it.
        line->selectAll();
        test::InputScripts::typeText(line, text);
        QTest::keyClick(line, finish);
        // Return hands the value over through the event loop.
        QTRY_VERIFY(!view->indexWidget(index));
    }

    static int storedRows(const QString &path)
    {
        // Loads the file afresh on every call, so the count leaves out a row that is still pending
        // in the grid.
        DataTable rows;
        rows.loadFromFile(path);
        return rows.recordCount();
    }

private Q_SLOTS:
    // The columns follow the field list; a field that is not shown is read-only.
    void columnsAndNavigator()
    {
        test::InputScripts s;
        s.start({{s.Grid, s.document(true)}});
        QVERIFY(s.select(s.Grid));
        ui::InputGrid grid(*s.core);
        QTableView *view = table(grid);
        QCOMPARE(view->model()->columnCount(), 24);
        QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("รหัสหน่วยบริการ"));
        // Column 0 belongs to a field the form would keep out of sight. The grid does show it, and
        // it counts among the 24, but without the editable flag.
        QVERIFY(!(view->model()->flags(view->model()->index(0, 0)) & Qt::ItemIsEditable));
        QVERIFY(!grid.findChild<QWidget *>("navigator")->isHidden());
    }

    // Tab walks the cells and, past the last one, appends a row; a bad value
    // is refused with its reason; a deleted row leaves the file.
    void tabAppendsBadValuesAreRefusedRowsAreDeleted()
    {
        test::InputScripts s;
        s.start({{s.Grid, s.document(true)}});
        QVERIFY(s.select(s.Grid));
        // Answers "No" to each question unless another answer has been queued, which is how the
        // delete check below gets both outcomes.
        test::MessageBoxRecorder boxes(QMessageBox::No);
        ui::InputGrid grid(*s.core);
        grid.show();
        QApplication::setActiveWindow(&grid);
        QVERIFY(QTest::qWaitForWindowActive(&grid));
        QTableView *view = table(grid);
        const int visits = column(grid, QStringLiteral("จำนวนครั้ง"));
        const int note = column(grid, QStringLiteral("หมายเหตุ"));
        const int last = view->model()->columnCount() - 1;

        QTest::mouseClick(grid.findChild<QToolButton *>("navAppend"), Qt::LeftButton);
        QCOMPARE(view->model()->rowCount(), 1);
        typeInto(grid, 0, visits, QStringLiteral("12"), Qt::Key_Tab);
        QCOMPARE(view->currentIndex().column(), visits + 1); // Tab moved on
        typeInto(grid, 0, note, QStringLiteral("แถวแรก"), Qt::Key_Return);
        // Tab on the last cell of the last row appends a row and stores the first.
        view->setCurrentIndex(view->model()->index(0, last));
        QTest::keyClick(view, Qt::Key_Tab);
        QCOMPARE(view->model()->rowCount(), 2);
        QCOMPARE(view->currentIndex().row(), 1);
        // The grid has two rows here but the file only one: the Tab stored the first row, and the
        // new one is still pending.
        QCOMPARE(storedRows(s.dataFile()), 1);
        typeInto(grid, 1, note, QStringLiteral("แถวสอง"), Qt::Key_Return);

        typeInto(grid, 1, visits, QStringLiteral("abc"), Qt::Key_Return);
        QVERIFY2(grid.message().contains("is not a whole number"), qPrintable(grid.message()));
        // The cell was empty before the bad value and must be empty after it.
        QCOMPARE(view->model()->index(1, visits).data().toString(), QString());
        // The whole 21-character value is refused and the cell keeps "แถวสอง". This differs from
        // the form, where the first 20 characters stay in the box.
        typeInto(grid, 1, note, QString(21, QChar(0x0E01)), Qt::Key_Return);
        QVERIFY2(grid.message().contains("is too long"), qPrintable(grid.message()));
        QCOMPARE(view->model()->index(1, note).data().toString(), QStringLiteral("แถวสอง"));

        QTest::mouseClick(grid.findChild<QPushButton *>("btnSave"), Qt::LeftButton);
        DataTable rows;
        rows.loadFromFile(s.dataFile());
        QCOMPARE(rows.recordCount(), 2);
        rows.first();
        QCOMPARE(rows.text("visits"), QStringLiteral("12"));
        QCOMPARE(rows.text("hoscode"), QStringLiteral("10669"));
        rows.next();
        QCOMPARE(rows.text("note"), QStringLiteral("แถวสอง"));

        // Delete asks first; "No" keeps the row, "Yes" removes it from the file too.
        view->setCurrentIndex(view->model()->index(0, note));
        QTest::mouseClick(grid.findChild<QToolButton *>("navDelete"), Qt::LeftButton);
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown().at(0).text, QStringLiteral("Delete record?"));
        QCOMPARE(view->model()->rowCount(), 2);
        boxes.queue(QMessageBox::Yes);
        QTest::mouseClick(grid.findChild<QToolButton *>("navDelete"), Qt::LeftButton);
        QCOMPARE(view->model()->rowCount(), 1);
        // Save is not clicked after the delete, so the smaller file shows that deleting writes by
        // itself.
        rows.loadFromFile(s.dataFile());
        QCOMPARE(rows.recordCount(), 1);
        rows.first();
        QCOMPARE(rows.text("note"), QStringLiteral("แถวสอง"));
    }

    // A grid layout file sets captions, order, widths and hidden columns;
    // a damaged one is reported and the plain grid is shown.
    void gridLayoutFile()
    {
        const QString good = QStringLiteral("#GRID_LAYOUT#\n[layout]\norder=note\n[note]\ncaption=สั้น\nwidth=222\n"
                                            "[remark]\nhidden=yes\n#GRID_LAYOUT#\n");
        // "columns" is a valid setting in a form layout but not in a grid layout, so this file
        // must be refused although it is well formed.
        const QString damaged = QStringLiteral("#GRID_LAYOUT#\n[layout]\ncolumns=2\n#GRID_LAYOUT#\n");
        test::InputScripts s;
        s.start({{"35", s.document(true, true, good)}, {"36", s.document(true, true, damaged)}});
        QVERIFY(s.select("35"));
        ui::InputGrid grid(*s.core);
        QTableView *view = table(grid);
        QCOMPARE(grid.message(), QString());
        QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("สั้น"));
        QCOMPARE(view->columnWidth(0), 222);
        // A hidden column stays in the model and is hidden only in the view, which is why it can
        // still be found by its caption.
        QVERIFY(view->isColumnHidden(column(grid, QStringLiteral("รายละเอียด"))));
        QVERIFY(s.select("36"));
        QVERIFY2(grid.message().contains("unknown setting \"columns\""), qPrintable(grid.message()));
        QCOMPARE(view->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("รหัสหน่วยบริการ"));
        QVERIFY(!view->isColumnHidden(column(grid, QStringLiteral("รายละเอียด"))));
    }

    // The grid and the command line write the same file for the same rows.
    void sameDataFileAsTheCommandLine()
    {
        test::InputScripts s;
        s.start({{s.Grid, s.document(true, false)}});
        QVERIFY(s.select(s.Grid));
        ui::InputGrid grid(*s.core);
        grid.show();
        QApplication::setActiveWindow(&grid);
        QVERIFY(QTest::qWaitForWindowActive(&grid));
        QTest::mouseClick(grid.findChild<QToolButton *>("navAppend"), Qt::LeftButton);
        typeInto(grid, 0, column(grid, QStringLiteral("จำนวนครั้ง")), QStringLiteral("12"), Qt::Key_Return);
        typeInto(grid, 0, column(grid, QStringLiteral("หมายเหตุ")), QStringLiteral("เด็กเล็ก"), Qt::Key_Return);
        typeInto(grid, 0, column(grid, QStringLiteral("วันที่พบ")), QStringLiteral("2014-11-05"), Qt::Key_Return);
        // Appending a second row closes the first one. The date typed above is given in the same
        // year-month-day form that the command line takes.
        QTest::mouseClick(grid.findChild<QToolButton *>("navAppend"), Qt::LeftButton);
        typeInto(grid, 1, column(grid, QStringLiteral("คำตอบ")), QStringLiteral("2"), Qt::Key_Return);
        QTest::mouseClick(grid.findChild<QPushButton *>("btnSave"), Qt::LeftButton);
        const QByteArray fromGrid = s.read(s.dataFile());
        QVERIFY(!fromGrid.isEmpty());
        // One run for each row: the first fills a row with three values, the second adds another
        // with --append. The grid's bytes were read beforehand, so they cannot be affected by
        // these runs.
        const QByteArray fromCommandLine = s.dataFileFromCommandLine(
            {{s.Service, s.Grid, "--set", "visits=12", "--set", QStringLiteral("note=เด็กเล็ก"), "--set",
              "seen_on=2014-11-05"},
             {s.Service, s.Grid, "--append", "--set", "answer=2"}});
        QCOMPARE(fromCommandLine, fromGrid);
    }
};

// Runs the slots under a QApplication, which the widgets, key events and window activation above
// need.
QTEST_MAIN(InputGridTest)
#include "InputGridTest.moc"
