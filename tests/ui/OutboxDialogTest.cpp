/*
 * Takes two refused archives through the outbox dialog against a local HTTP service: one is
 * retried until it is delivered, the other is dropped. The outbox is filled before the dialog
 * opens, and the service's answer is switched through a status file. Each step starts from the
 * state the previous one left, so the order of the blocks matters. Table, outbox, archive files
 * and received uploads are compared to show that they agree.
 */
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "app/AppCore.h"
#include "app/OutboxController.h"
#include "run/ui/OutboxDialog.h"
#include "support/CatalogFolder.h"
#include "support/LocalService.h"
#include "support/UiTestSupport.h"

using namespace qv;
using qv::test::CatalogFolder;

namespace {

QStringList rowTexts(const QTableWidget *table, int row)
{
    // Every cell of the row must have an item, since each one is dereferenced.
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column)
        texts << table->item(row, column)->text();
    return texts;
}

// Finds a row by the file id in its first column, or gives -1. The tests look rows up again after
// each refresh and so do not depend on their order.
int rowOf(const QTableWidget *table, const QString &fileId)
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->text() == fileId)
            return row;
    return -1;
}

} // namespace

class OutboxDialogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two archives the collector refused. The list shows them; Retry now
    // sends the selected one through the worker (the other keeps its plan),
    // the list follows the outcome, and the collector takes it once it is
    // back. Drop asks, and No keeps the entry.
    void listsRetriesAndDropsEntries()
    {
        qvtest::LocalService collector;
        const QString statusFile = collector.path(QStringLiteral("status"));
        // The service answers uploads with the status in this file, which is written before the
        // service starts so that the very first upload is refused.
        collector.writeFile(QStringLiteral("status"), "503");
        const QString failure = collector.start({QStringLiteral("--upload-status-file"), statusFile});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString address = collector.url(QStringLiteral("/upload"));
        const QString refused = QStringLiteral("Error encountered during POST: HTTP/1.1 503 Service Unavailable");

        CatalogFolder catalog;
        AppCore &core = catalog.core();
        Outbox &outbox = core.outbox().outbox();
        // Each archive is written at the path the outbox expects before its submission is
        // recorded. The content is arbitrary, as nothing here unpacks it.
        for (const QString fileId : {"F-100", "F-200"}) {
            QFile archive(outbox.archivePath(fileId));
            QVERIFY(archive.open(QIODevice::WriteOnly));
            archive.write("PK made-up archive " + fileId.toLatin1());
            archive.close();
            Outbox::Entry common;
            common.fileId = fileId;
            common.serviceId = CatalogFolder::ServiceA;
            common.scriptId = QStringLiteral("7");
            common.recordCount = 3;
            // The list holds one failed attempt for one address, which is why the attempt column
            // starts at "1" below.
            outbox.recordSubmission(common, {{address, refused, {}, core.clock().now()}});
        }

        test::MessageBoxRecorder boxes(QMessageBox::No);
        ui::OutboxDialog dialog(core);
        dialog.show();
        auto *table = dialog.findChild<QTableWidget *>("outboxTable");
        auto *retry = dialog.findChild<QPushButton *>("retryButton");
        auto *drop = dialog.findChild<QPushButton *>("dropButton");
        auto *status = dialog.findChild<QLabel *>("outboxStatus");
        QCOMPARE(table->rowCount(), 2);
        const QList<Outbox::Entry> entries = outbox.entries();
        // Rows are expected in the order of entries(), with the columns file id, address, number
        // of attempts, last error and next attempt.
        for (int row = 0; row < 2; ++row)
            QCOMPARE(rowTexts(table, row),
                     QStringList({entries[row].fileId, address, "1", refused, Outbox::nextAttemptText(entries[row])}));
        QVERIFY(!drop->isEnabled()); // nothing selected

        table->selectRow(rowOf(table, "F-100"));
        QTest::mouseClick(retry, Qt::LeftButton);
        // The upload runs on a worker after the click has returned, so the test waits for the
        // outcome text, for up to 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("0 delivered, 1 not acknowledged"), 20000);
        QCOMPARE(table->item(rowOf(table, "F-100"), 2)->text(), QStringLiteral("2"));
        QCOMPARE(table->item(rowOf(table, "F-200"), 2)->text(), QStringLiteral("1"));
        QVERIFY(retry->isEnabled());

        // With the status file gone the service accepts uploads again.
        QFile::remove(statusFile);
        // The refresh after the failed retry must have kept F-100 selected, because the next click
        // relies on that selection.
        QCOMPARE(table->item(table->selectedItems().first()->row(), 0)->text(), QStringLiteral("F-100"));
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("1 delivered, 0 not acknowledged"), 20000);
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("F-200"));
        // F-100 was sent twice, but the refused attempt does not count as an upload, so one is
        // listed.
        QCOMPARE(collector.uploads().size(), 1);
        QCOMPARE(collector.uploads().first().value("filename").toString(), QStringLiteral("F-100.zip"));
        QVERIFY(!QFile::exists(outbox.archivePath("F-100")));

        table->selectRow(0);
        QTest::mouseClick(drop, Qt::LeftButton);
        // No answer is queued yet, so the recorder's default No applies, and both the row and the
        // archive file stay.
        QCOMPARE(boxes.shown().size(), 1);
        QVERIFY(boxes.shown().first().text.contains(QLatin1String("F-200")));
        QCOMPARE(table->rowCount(), 1);
        QVERIFY(QFile::exists(outbox.archivePath("F-200")));

        // Overrides the default for the next question. The recorder keeps counting, so the second
        // question brings the total to 2.
        boxes.queue(QMessageBox::Yes);
        table->selectRow(0);
        QTest::mouseClick(drop, Qt::LeftButton);
        QCOMPARE(boxes.shown().size(), 2);
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(outbox.entries().isEmpty());
        QVERIFY(!QFile::exists(outbox.archivePath("F-200")));
        QCOMPARE(collector.uploads().size(), 1); // a dropped archive is sent nowhere
    }
};

QTEST_MAIN(OutboxDialogTest)
#include "OutboxDialogTest.moc"
