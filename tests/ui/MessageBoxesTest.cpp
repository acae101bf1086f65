/*
 * Checks both ways message boxes can behave: with a recorder alive, questions get prepared answers
 * and notes are collected; without one, a note opens a real box and the call returns immediately.
 */
#include <QtTest>

#include "support/UiTestSupport.h"

using namespace qv;

class MessageBoxesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A test answers questions in order and sees every note, and nothing
    // is shown on screen meanwhile.
    void recorderAnswersAndRecords()
    {
        // The constructor's No is the fallback and queued answers go first: the first question
        // takes the queued Yes, the second finds the queue empty and gets No.
        test::MessageBoxRecorder boxes(QMessageBox::No);
        boxes.queue(QMessageBox::Yes);
        const ui::MessageRequest question{QMessageBox::Question, QStringLiteral("Quorvalindex"), QStringLiteral("ลบ?"),
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
        QCOMPARE(ui::messageBoxes::ask(nullptr, question), QMessageBox::Yes);
        QCOMPARE(ui::messageBoxes::ask(nullptr, question), QMessageBox::No);
        ui::messageBoxes::inform(nullptr, {QMessageBox::Information, QStringLiteral("t"), QStringLiteral("done")});
        // Two questions and one note make three entries, so the note is at index 2.
        QCOMPARE(boxes.shown().size(), 3);
        QCOMPARE(boxes.shown().at(2).text, QStringLiteral("done"));
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // A note does not wait: the call returns with the box on screen.
    void noteReturnsAtOnce()
    {
        ui::messageBoxes::inform(nullptr, {QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("no wait")});
        QMessageBox *box = nullptr;
        // Polls until a box appears, first as the active modal widget, then among the visible
        // top-level widgets.
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) || [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if ((box = qobject_cast<QMessageBox *>(w)) && w->isVisible())
                    return true;
            return false;
        }());
        QCOMPARE(box->text(), QStringLiteral("no wait"));
        box->close();
    }
};

QTEST_MAIN(MessageBoxesTest)
#include "MessageBoxesTest.moc"
