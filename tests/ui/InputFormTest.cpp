/*
 * Drives an input form through its widgets and checks both what the form shows and what reaches
 * the script's data file. Each test starts its own set of scripts, selects one and then builds a
 * form on that fixture's core, so the tests share no state. Values go in by typed keys, clicks or
 * widget setters. Where storage matters, the test reads the data file back from disk instead of
 * asking the form, so a value that is only pending does not pass for a stored one.
 */
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>
#include <QTimeEdit>

#include "catalog/InputDataset.h"
#include "catalog/ui/InputForm.h"
#include "data/DataTable.h"
#include "run/ReportParams.h"
#include "support/InputScripts.h"
#include "support/UiTestSupport.h"

using namespace qv;

class InputFormTest : public QObject
{
    Q_OBJECT

    template<class W>
    static W *control(QWidget &form, const QString &field)
    {
        // Control names are the table name followed directly by the field, so "visits" is looked
        // up as "qv_tallyvisits". The result is null both when no such name exists and when the
        // widget is not a W, which lets one call check name and type together.
        return form.findChild<W *>(QStringLiteral("qv_tally") + field);
    }
    // Reads the label the person sees, so the text is checked as displayed. The layout test asks
    // form.message() instead.
    static QString message(QWidget &form) { return form.findChild<QLabel *>("lbInputMessage")->text(); }

private Q_SLOTS:
    // Every input control kind gets a widget that fits it, named after its
    // table and field, with the hint as tooltip and placeholder.
    void everyControlKindHasItsWidget()
    {
        test::InputScripts s;
        s.start({{s.Form, s.document(false)}});
        QVERIFY(s.select(s.Form));
        ui::InputForm form(*s.core);

        // Field name and expected widget class, one pair for each field of the test document. The
        // hidden field "hoscode" is in the list too, because a field out of sight still needs a
        // control to bind to.
        const QList<std::pair<const char *, const char *>> kinds = {
            {"visits", "QLineEdit"},     {"ratio", "QLineEdit"},     {"code", "QLineEdit"},
            {"months", "QSpinBox"},      {"note", "QLineEdit"},      {"remark", "QPlainTextEdit"},
            {"story", "QPlainTextEdit"}, {"agreed", "QCheckBox"},    {"picks", "QListWidget"},
            {"tags", "QListWidget"},     {"kinds", "QGroupBox"},     {"answer", "QGroupBox"},
            {"pick", "QComboBox"},       {"listed", "QListWidget"},  {"seen_at", "QDateTimeEdit"},
            {"seen_on", "QDateEdit"},    {"seen_time", "QTimeEdit"}, {"level", "QSlider"},
            {"colour", "QComboBox"},     {"calc", "QPlainTextEdit"}, {"lower", "QLineEdit"},
            {"other", "QLineEdit"},      {"hoscode", "QLineEdit"},   {"rep_year", "QSpinBox"},
        };
        for (const auto &[field, className] : kinds) {
            QWidget *w = control<QWidget>(form, QString::fromLatin1(field));
            QVERIFY2(w, field);
            // className() gives the most derived class that has its own Q_OBJECT, so the match is
            // exact: a QPlainTextEdit where a QLineEdit is expected fails, although both accept
            // text.
            QCOMPARE(QString::fromLatin1(w->metaObject()->className()), QString::fromLatin1(className));
            QVERIFY2(!w->accessibleName().isEmpty(), field);
        }
        // Qt leaves the calendar popup off by default, so the form has to switch it on for the
        // date and the date-time editor.
        QVERIFY(control<QDateEdit>(form, "seen_on")->calendarPopup());
        QVERIFY(control<QDateTimeEdit>(form, "seen_at")->calendarPopup());
        // The hint replaces the title where there is one.
        QCOMPARE(control<QLineEdit>(form, "note")->placeholderText(), QStringLiteral("สั้น ๆ ไม่เกิน 20 ตัวอักษร"));
        QCOMPARE(control<QLineEdit>(form, "note")->toolTip(), QStringLiteral("สั้น ๆ ไม่เกิน 20 ตัวอักษร"));
        QCOMPARE(control<QLineEdit>(form, "visits")->toolTip(), QStringLiteral("จำนวนครั้ง"));
        // The radio group offers the captions of its value list; a short line is no choice.
        QCOMPARE(control<QGroupBox>(form, "answer")->title(), QStringLiteral("คำตอบ"));
        QCOMPARE(control<QRadioButton>(form, "answer_0")->text(), QStringLiteral("Yes"));
        // Buttons are numbered by position from 0, not by stored value: "answer_1" is the second
        // choice, whose stored value is "2" in the saving test below.
        QCOMPARE(control<QRadioButton>(form, "answer_1")->text(), QStringLiteral("No"));
        QVERIFY(!control<QRadioButton>(form, "answer_2"));
        // The record selector shows the period key fields.
        auto *selector = form.findChild<QTableView *>("cxGrid3");
        // The form is never shown in this test, so isVisible() would be false for every child.
        // isHidden() only tells whether the selector itself was hidden, which is the question
        // here.
        QVERIFY(!selector->isHidden());
        QCOMPARE(selector->model()->columnCount(), 2);
        QCOMPARE(selector->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("months"));
    }

    // Typing fills the pending row; "บันทึก" stores it with the defaults
    // (report parameters always, plain defaults into empty fields); a field
    // that is not shown is still bound and gets its default; a refused
    // keystroke says why and leaves the box as it was.
    void typingSavingDefaultsAndRefusals()
    {
        test::InputScripts s;
        s.start({{s.Form, s.document(false)}});
        QVERIFY(s.select(s.Form));
        // Installed before the form exists, so a message box raised at any point is recorded. The
        // check after saving relies on the list still being empty.
        test::MessageBoxRecorder boxes;
        ui::InputForm form(*s.core);
        form.show();
        auto *save = form.findChild<QPushButton *>("btnSave");
        // Nothing has been entered yet, so there is nothing to save. The button comes on with the
        // first accepted input and goes off again once the row is stored.
        QVERIFY(!save->isEnabled());

        auto *visits = control<QLineEdit>(form, "visits");
        // "1" and "2" are accepted and "a" is refused, so the box ends at "12". The refusal must
        // not clear or undo the digits before it.
        test::InputScripts::typeText(visits, "12a");
        QCOMPARE(visits->text(), QStringLiteral("12"));
        QVERIFY2(message(form).contains("is not a whole number"), qPrintable(message(form)));
        auto *note = control<QLineEdit>(form, "note");
        // One letter more than the field holds: 20 stay and the 21st is refused, while the message
        // counts the 21 that were tried. This Thai letter takes three bytes in UTF-8, so the test
        // also shows that the limit counts characters, not bytes.
        test::InputScripts::typeText(note, QString(21, QChar(0x0E01)));
        QCOMPARE(note->text(), QString(20, QChar(0x0E01)));
        QVERIFY2(message(form).contains("is too long: 21 characters, the field holds at most 20"),
                 qPrintable(message(form)));
        QVERIFY(save->isEnabled());
        control<QRadioButton>(form, "answer_1")->click();
        control<QDateEdit>(form, "seen_on")->setDate(QDate(2014, 11, 5));
        auto *year = control<QSpinBox>(form, "rep_year");
        year->setValue(1999); // a report parameter wins over what was typed

        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(boxes.shown().isEmpty());
        QVERIFY(!save->isEnabled());
        DataTable rows;
        // A new table loaded from the file, so the checks below see what is on disk and not the
        // form's own copy.
        rows.loadFromFile(s.dataFile());
        QCOMPARE(rows.recordCount(), 1);
        rows.first();
        QCOMPARE(rows.text("visits"), QStringLiteral("12"));
        QCOMPARE(rows.text("note"), QString(20, QChar(0x0E01)));
        QCOMPARE(rows.text("answer"), QStringLiteral("2"));
        QCOMPARE(rows.value("seen_on").toDate(), QDate(2014, 11, 5));
        // Nothing was typed for "hoscode" or "months"; both values come from defaults filled in
        // while saving.
        QCOMPARE(rows.text("hoscode"), QStringLiteral("10669"));
        QCOMPARE(rows.text("months"), QStringLiteral("1"));
        // The expected year is taken from the core's report parameters, so the test holds for
        // whatever year they carry. The 1999 set above must be gone from the file and from the
        // box.
        const QString reportYear = s.core->params().paramValue(QStringLiteral("rep_year"));
        QCOMPARE(rows.text("rep_year"), reportYear);
        // The form shows what was stored.
        QCOMPARE(year->text(), reportYear);
        QCOMPARE(control<QSpinBox>(form, "months")->value(), 1);
        // The hidden field has its control, out of sight.
        QVERIFY(control<QLineEdit>(form, "hoscode")->isHidden() || !control<QWidget>(form, "hoscode")->isVisible());
        QVERIFY(!form.findChild<QLabel *>("qv_tallyhoscodeCaption"));
    }

    // Entering a control with a hint shows it in the hint bar; leaving clears it.
    void hintBarFollowsTheFocus()
    {
        test::InputScripts s;
        s.start({{s.Form, s.document(false)}});
        QVERIFY(s.select(s.Form));
        ui::InputForm form(*s.core);
        form.show();
        // A widget gets focus events only while its window is active, so the window is activated
        // and waited for before focus is moved. Without this the hint bar would have nothing to
        // follow.
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        auto *hint = form.findChild<QLabel *>("lbHint");
        control<QSpinBox>(form, "months")->setFocus();
        QTRY_COMPARE(hint->text(), QStringLiteral("เดือนที่รายงาน 1 ถึง 12"));
        control<QLineEdit>(form, "visits")->setFocus(); // no hint of its own
        QTRY_COMPARE(hint->text(), QString());
    }

    // Changing the selection stores a changed pending row in its table's
    // file; the form then follows the newly shown script.
    void selectionChangePostsPendingInput()
    {
        test::InputScripts s;
        s.start({{s.Form, s.document(false)}});
        QVERIFY(s.select(s.Form));
        ui::InputForm form(*s.core);
        test::InputScripts::typeText(control<QLineEdit>(form, "note"), QStringLiteral("ค้างไว้"));
        // No file exists yet, which proves that the row found below was written by the change of
        // selection and not by the typing.
        QVERIFY(!QFile::exists(s.dataFile()));
        QVERIFY(s.select(s.Query));
        DataTable rows;
        rows.loadFromFile(s.dataFile());
        QCOMPARE(rows.recordCount(), 1);
        rows.first();
        QCOMPARE(rows.text("note"), QStringLiteral("ค้างไว้"));
        // Storing on a selection change fills in the defaults just as the save button does, so the
        // hidden field has its value here as well.
        QCOMPARE(rows.text("hoscode"), QStringLiteral("10669"));
        QVERIFY(!control<QLineEdit>(form, "note")); // a query script has no form
        QVERIFY(s.select(s.Form));
        QCOMPARE(control<QLineEdit>(form, "note")->text(), QStringLiteral("ค้างไว้"));
    }

    // A layout file is applied (order, columns, caption, hidden); one that
    // is damaged or names an unknown field says so and the plain layout is used.
    void layoutFileAppliedOrRefused()
    {
        // Puts "note" first and "visits" second in two columns, gives "note" a new caption and
        // hides "remark". The checks below take these settings one by one.
        const QString good = QStringLiteral("#FORM_LAYOUT#\n[layout]\norder=note,visits\ncolumns=2\n[note]\n"
                                            "caption=บันทึกสั้น\n[remark]\nhidden=yes\n#FORM_LAYOUT#\n");
        const QString unknown = QStringLiteral("#FORM_LAYOUT#\n[layout]\norder=note,ghost\n#FORM_LAYOUT#\n");
        const QString damaged = QStringLiteral("#FORM_LAYOUT#\n[layout]\n<<binary junk>>\n#FORM_LAYOUT#\n");
        test::InputScripts s;
        s.start({{"32", s.document(false, true, good)},
                 {"33", s.document(false, true, unknown)},
                 {"34", s.document(false, true, damaged)}});
        QVERIFY(s.select("32"));
        ui::InputForm form(*s.core);
        QCOMPARE(form.message(), QString());
        auto *layout = qobject_cast<QGridLayout *>(form.findChild<QWidget *>("formArea")->layout());
        // Each field takes two grid columns, with its item in the second. With columns=2 the first
        // field's item is therefore at column 1 and the second field's at column 3.
        QCOMPARE(layout->itemAtPosition(0, 1)->widget()->objectName(), QStringLiteral("qv_tallynoteItem"));
        QCOMPARE(layout->itemAtPosition(0, 3)->widget()->objectName(), QStringLiteral("qv_tallyvisitsItem"));
        QCOMPARE(form.findChild<QLabel *>("qv_tallynoteCaption")->text(), QStringLiteral("บันทึกสั้น"));
        QVERIFY(!form.findChild<QLabel *>("qv_tallyremarkCaption"));

        for (const char *id : {"33", "34"}) {
            QVERIFY(s.select(id));
            QVERIFY2(form.message().startsWith("tmp.ini line "), qPrintable(form.message()));
            QVERIFY2(form.message().endsWith("the plain layout is used"), qPrintable(form.message()));
            // Looked up again after each selection, because the layout found for the previous
            // script may have been replaced along with its controls.
            layout = qobject_cast<QGridLayout *>(form.findChild<QWidget *>("formArea")->layout());
            // Script 33 asks for "note" first, and that is a valid name. Finding "rep_year" in
            // first place shows that a refused file is dropped as a whole, not applied up to its
            // bad line.
            QCOMPARE(layout->itemAtPosition(0, 1)->widget()->objectName(), QStringLiteral("qv_tallyrep_yearItem"));
            QVERIFY(form.findChild<QLabel *>("qv_tallyremarkCaption"));
        }
        // The loop ended on script 34, so 33 is selected again to bring back its own message
        // before the unknown name is looked for.
        QVERIFY(s.select("33"));
        QVERIFY2(form.message().contains("no input field \"ghost\""), qPrintable(form.message()));
    }

    // The record selector moves the form between rows; moving stores the pending row.
    void recordSelectorMovesBetweenRows()
    {
        test::InputScripts s;
        s.start({{s.Form, s.document(false)}});
        QVERIFY(s.select(s.Form));
        {
            // Both rows are posted straight into the dataset before the form is built, so the form
            // has to pick up rows that already exist. Each row needs its append before the values
            // are set and its post after.
            InputDataset &input = s.core->input();
            for (const char *month : {"10", "11"}) {
                input.append();
                input.setText("months", QString::fromLatin1(month));
                input.setText("note", QStringLiteral("เดือน ") + QString::fromLatin1(month));
                input.post();
            }
        }
        ui::InputForm form(*s.core);
        auto *selector = form.findChild<QTableView *>("cxGrid3");
        QCOMPARE(selector->model()->rowCount(), 2);
        selector->selectRow(0);
        QCOMPARE(control<QLineEdit>(form, "note")->text(), QStringLiteral("เดือน 10"));
        // The typed character lands behind the existing text, giving "เดือน 10!". No save is
        // clicked: moving to the other row has to store it.
        test::InputScripts::typeText(control<QLineEdit>(form, "note"), QStringLiteral("!"));
        selector->selectRow(1);
        QCOMPARE(control<QLineEdit>(form, "note")->text(), QStringLiteral("เดือน 11"));
        DataTable rows;
        rows.loadFromFile(s.dataFile());
        rows.first();
        QCOMPARE(rows.text("note"), QStringLiteral("เดือน 10!"));
    }

    // The form and the command line write the same file for the same row.
    void sameDataFileAsTheCommandLine()
    {
        test::InputScripts s;
        s.start({{s.Form, s.document(false, false)}});
        QVERIFY(s.select(s.Form));
        ui::InputForm form(*s.core);
        test::InputScripts::typeText(control<QLineEdit>(form, "visits"), "12");
        test::InputScripts::typeText(control<QLineEdit>(form, "note"), QStringLiteral("เด็กเล็ก"));
        control<QDateEdit>(form, "seen_on")->setDate(QDate(2014, 11, 5));
        control<QRadioButton>(form, "answer_1")->click();
        QTest::mouseClick(form.findChild<QPushButton *>("btnSave"), Qt::LeftButton);
        const QByteArray fromForm = s.read(s.dataFile());
        // Guards the comparison at the end: without it, two empty results would count as equal.
        QVERIFY(!fromForm.isEmpty());
        // The same values as above, given as field=value. The second radio button becomes
        // answer=2, its stored value. Comparing bytes also catches differences in field order or
        // encoding that loading both files into tables could hide.
        const QByteArray fromCommandLine = s.dataFileFromCommandLine(
            {{s.Service, s.Form, "--set", "visits=12", "--set", QStringLiteral("note=เด็กเล็ก"), "--set",
              "seen_on=2014-11-05", "--set", "answer=2"}});
        QCOMPARE(fromCommandLine, fromForm);
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(InputFormTest)
#include "InputFormTest.moc"
