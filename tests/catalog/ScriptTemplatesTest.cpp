/*
 * Builds small script documents in memory and checks what the fixture's templates object makes of
 * them: scratch files on disk, form controls, grid columns, default values and the record
 * selector. Most tests pass document() an options text and a list of field rows, then hand the
 * parsed ScriptDocument to show or writeScratchFiles. show returns an InputView and also changes
 * the Script it is given, so the tests look at both. The last test takes the same path with a
 * script from the examples folder.
 */
#include "InputFixture.h"
#include "catalog/ScriptDocument.h"
#include "support/QtPrinters.h"
#include "util/Error.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

class ScriptTemplatesTest : public ::testing::Test, public InputFixture
{
protected:
    // A monthly report: period fields, one hidden input, one heading row.
    QList<FieldRowDef> monthly()
    {
        // The heading is the one row with nodeType 0, which keeps it out of the form's controls
        // although its default still counts. Tests depend on the order and number of these rows:
        // seven in all, six of them inputs, three with a default (grp, ryear, hcode). Adding or
        // moving one changes the expected lists, the positions used with controls.at() and the 7
        // and 6 of the frequency table.
        FieldRowDef heading{QStringLiteral("mch"), QStringLiteral("grp"), QStringLiteral("varchar(10)"),
                            QStringLiteral("Group")};
        heading.nodeType = 0;
        heading.defaultValue = QStringLiteral("A");
        FieldRowDef month{QStringLiteral("mch"), QStringLiteral("rmonth"), QStringLiteral("int(2)"),
                          QStringLiteral("Month")};
        FieldRowDef year{QStringLiteral("mch"), QStringLiteral("ryear"), QStringLiteral("int(4)"),
                         QStringLiteral("Year"), QStringLiteral(":rep_year")};
        FieldRowDef hidden{QStringLiteral("mch"), QStringLiteral("hcode"), QStringLiteral("varchar(5)"),
                           QStringLiteral("Unit"), QStringLiteral(":hoscode")};
        hidden.show = false;
        FieldRowDef answer{QStringLiteral("mch"), QStringLiteral("ok"), QStringLiteral("varchar(1)"),
                           QStringLiteral("Done?")};
        answer.inputType = QStringLiteral("Radio button");
        // Two of these four lines become choices. "1|Yes" gives value 1 with label Yes,
        // "2|No|ignored" loses its third part, and "xx" and "3" are skipped because they have no
        // bar.
        answer.valueList = QStringLiteral("1|Yes\r\n2|No|ignored\r\nxx\r\n3");
        answer.hint = QStringLiteral("ตอบ 1 หรือ 2");
        FieldRowDef lower{QStringLiteral("mch"), QStringLiteral("flag"), QStringLiteral("varchar(1)"),
                          QStringLiteral("Flag")};
        lower.inputType = QStringLiteral("checkbox");
        FieldRowDef check{QStringLiteral("mch"), QStringLiteral("flag2"), QStringLiteral("varchar(1)"),
                          QStringLiteral("Flag 2")};
        check.inputType = QStringLiteral("Checkbox");
        return {heading, month, year, hidden, answer, lower, check};
    }

    // Both period keys are present whatever the frequency, so tests that vary only freq see the
    // effect of the frequency alone.
    static QString options(const QString &freq)
    {
        return QStringLiteral("SCRIPT_FLOW=FORM_INPUT\nREPORT_FREQ=%1\nMONTHLY_FIELD=rmonth\nYEARLY_FIELD=ryear\n"
                              "INCREASEABLE_RECORD=YES")
            .arg(freq);
    }
};

TEST_F(ScriptTemplatesTest, SectionsBecomeScratchFilesAsLines)
{
    const QString doc = document(
        options(QStringLiteral("NONE")), monthly(),
        QStringLiteral("#FORM_LAYOUT#\n[Root]\nA=1\n#FORM_LAYOUT#\n#DATA_TEMPLATE#\n\n\n\n#DATA_TEMPLATE#\n"));
    // Creating both files first makes their later absence prove a removal, not just that nothing
    // was written. The temporary QFile closes at the end of its statement, before
    // writeScratchFiles works on the same names.
    for (const char *stale : {"tmp_template.xml", "tmp_gridlayout.ini"})
        QFile(file(QString::fromLatin1(stale))).open(QIODevice::WriteOnly);
    templates.writeScratchFiles(ScriptDocument(doc));

    // The line break after the opening marker belongs to the section, so the file starts with an
    // empty line, and each "\n" of the script comes out as "\r\n".
    EXPECT_EQ(read(QStringLiteral("tmp.ini")), QByteArray("\r\n[Root]\r\nA=1\r\n"));
    EXPECT_TRUE(read(QStringLiteral("tmp.xml")).startsWith("\r\n<?xml"));
    // Absent and near-empty sections leave no file, and stale ones are gone.
    EXPECT_FALSE(exists(QStringLiteral("tmp_gridlayout.ini")));
    EXPECT_FALSE(exists(QStringLiteral("tmp_template.xml")));
    EXPECT_EQ(ScriptTemplates::sectionFileText(QStringLiteral("\n\n\n")).size(), 6); // three blank lines: 6 characters
}

TEST_F(ScriptTemplatesTest, FormDescribesControlsHintsDefaultsAndRecordSelector)
{
    Script script;
    const InputView view = templates.show(
        script, ScriptDocument(document(options(QStringLiteral("MONTHLY")), monthly())), ScriptKind::FormInput);
    ASSERT_EQ(view.kind, InputView::Kind::Form);
    EXPECT_TRUE(view.showSave());
    EXPECT_FALSE(view.showRun());
    // Defaults come from every row, input or not, in field-list order.
    EXPECT_EQ(
        script.defaultValues,
        QStringList({QStringLiteral("grp=A"), QStringLiteral("ryear=:rep_year"), QStringLiteral("hcode=:hoscode")}));
    // A control is named by joining the row's first two strings, so "mch" and "rmonth" give
    // "mchrmonth". The heading gets no control, which puts the month at position 0 and the radio
    // group at position 3.
    QStringList names;
    for (const InputControlInfo &c : view.controls)
        names << c.name;
    EXPECT_EQ(names,
              QStringList({QStringLiteral("mchrmonth"), QStringLiteral("mchryear"), QStringLiteral("mchhcode"),
                           QStringLiteral("mchok"), QStringLiteral("mchflag"), QStringLiteral("mchflag2")}));
    EXPECT_FALSE(view.controls.at(2).visible); // bound and named, not shown
    EXPECT_TRUE(view.controls.at(0).visible);
    const InputControlInfo &radio = view.controls.at(3);
    EXPECT_EQ(radio.kind, InputControlKind::RadioGroup);
    EXPECT_EQ(radio.choices,
              QList<RadioChoice>(
                  {{QStringLiteral("1"), QStringLiteral("Yes")}, {QStringLiteral("2"), QStringLiteral("No")}}));
    EXPECT_EQ(radio.hint, QStringLiteral("ตอบ 1 หรือ 2"));
    EXPECT_TRUE(radio.showHint);
    // A row without a hint of its own gets its title as the hint, but showHint stays false and no
    // report note is made for it.
    EXPECT_EQ(view.controls.at(0).hint, QStringLiteral("Month"));
    EXPECT_FALSE(view.controls.at(0).showHint);
    EXPECT_EQ(view.controls.at(4).kind, InputControlKind::TextBox); // "checkbox" is not "Checkbox"
    EXPECT_EQ(view.controls.at(5).kind, InputControlKind::CheckBox);
    EXPECT_EQ(view.reportNotes, QStringList{QStringLiteral("  -Done? = ตอบ 1 หรือ 2")});
    EXPECT_EQ(view.recordSelectorFields, QStringList({QStringLiteral("rmonth"), QStringLiteral("ryear")}));
    EXPECT_TRUE(view.recordSelectorVisible);
}

TEST_F(ScriptTemplatesTest, RecordSelectorAndGridByFrequency)
{
    // gridColumns is 7 when the heading row becomes a column too and 6 when it is left out.
    // gridDefaults also tells the read-only check below whether a frequency applies.
    struct Case
    {
        const char *freq;
        bool selectorVisible;
        int gridColumns;
        int gridDefaults;
    };
    // NONE and empty: every row is an editable grid column and no defaults;
    // NEVER hides the selector but makes the grid behave as for a frequency.
    for (const Case &c : {Case{"NONE", false, 7, 0}, Case{"", false, 7, 0}, Case{"NEVER", false, 6, 3},
                          Case{"YEARLY", true, 6, 3}, Case{"SOMETIMES", true, 6, 3}}) {
        const ScriptDocument doc(document(options(QString::fromLatin1(c.freq)), monthly()));
        // One Script goes through both calls of a case, and the defaults are counted after the
        // second. A count of 3 therefore also means that the grid does not add its defaults to
        // those gathered for the form.
        Script script;
        const InputView form = templates.show(script, doc, ScriptKind::FormInput);
        EXPECT_EQ(form.recordSelectorVisible, c.selectorVisible) << c.freq;
        // Visibility and fields are decided separately: YEARLY yields just ryear, while SOMETIMES
        // shows a selector that has no fields at all.
        EXPECT_EQ(form.recordSelectorFields.size(), QString::fromLatin1(c.freq) == QLatin1String("YEARLY") ? 1 : 0)
            << c.freq;

        const InputView grid = templates.show(script, doc, ScriptKind::DataGrid);
        ASSERT_EQ(grid.kind, InputView::Kind::Grid);
        EXPECT_TRUE(grid.navigatorVisible);
        EXPECT_EQ(grid.columns.size(), c.gridColumns) << c.freq;
        EXPECT_EQ(script.defaultValues.size(), c.gridDefaults) << c.freq;
        // The hidden input is a read-only column only when a frequency applies.
        for (const GridColumnInfo &col : grid.columns)
            EXPECT_EQ(col.readOnly, c.gridDefaults > 0 && col.fieldName == QLatin1String("hcode")) << c.freq;
    }
}

TEST_F(ScriptTemplatesTest, FailuresAndAnEmptyFieldList)
{
    Script script;
    // A period key naming no field stops the build after the defaults were collected.
    QString opts = options(QStringLiteral("MONTHLY"));
    // The replaced text includes "_FIELD=rmonth", so REPORT_FREQ=MONTHLY stays intact and the
    // period key is still looked up.
    opts.replace(QStringLiteral("MONTHLY_FIELD=rmonth"), QStringLiteral("MONTHLY_FIELD=month_x"));
    EXPECT_THROW(templates.show(script, ScriptDocument(document(opts, monthly())), ScriptKind::FormInput), Error);
    EXPECT_EQ(script.defaultValues.size(), 3);

    // A control name that is not an identifier.
    QList<FieldRowDef> rows = monthly();
    // The control name would become "mchr month", with a space in it. The frequency is NONE here,
    // so the renamed row cannot fail as a period field instead.
    rows[1].name = QStringLiteral("r month");
    EXPECT_THROW(
        templates.show(script, ScriptDocument(document(options(QStringLiteral("NONE")), rows)), ScriptKind::FormInput),
        Error);

    // No field list: nothing is built and the input rows stay as they were.
    const Script *owner = input.ownerScript();
    // A Script of its own makes a rebuild visible: had the input rows been built again for this
    // call, ownerScript() would no longer equal the pointer taken before it.
    Script other;
    const InputView none = templates.show(
        other, ScriptDocument(QStringLiteral("#SQL_OPTIONS#\nSCRIPT_FLOW=DATA_GRID\n")), ScriptKind::DataGrid);
    EXPECT_EQ(none.kind, InputView::Kind::None);
    EXPECT_TRUE(none.showRun());
    EXPECT_FALSE(exists(QStringLiteral("tmp.xml")));
    EXPECT_EQ(input.ownerScript(), owner);
}

} // namespace

namespace {

class DemoFormTest : public ::testing::Test, public InputFixture
{};

// The input form shipped with the demo loads and describes a form.
TEST_F(DemoFormTest, DemoInputFormBuilds)
{
    QFile f(QStringLiteral(QV_SOURCE_DIR "/examples/demo/scripts/input_form.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    Script script;
    const InputView view = templates.show(script, ScriptDocument(QString::fromUtf8(f.readAll())),
                                          ScriptKind::FormInput);
    ASSERT_EQ(view.kind, InputView::Kind::Form);
    EXPECT_EQ(view.controls.size(), 7);
    EXPECT_EQ(view.recordSelectorFields, QStringList({QStringLiteral("rep_month"), QStringLiteral("rep_year")}));
    EXPECT_EQ(view.controls.at(4).choices.size(), 2);
    EXPECT_EQ(input.cds().recordCount(), 1); // the template's row
    EXPECT_EQ(input.tableName(), QStringLiteral("demo_vaccine"));
    EXPECT_FALSE(view.formLayoutFile.isEmpty());

    // Without the template, the field list's named rows become the fields.
    QFile::remove(file(QStringLiteral("tmp_template.xml")));
    // rebuild looks for the template on disk when it is called, so deleting the file after show is
    // enough to change its result. The field count then comes from the seven named rows, and the
    // row the template supplied is gone.
    input.rebuild(templates.cds_ReportFields(), &script);
    EXPECT_EQ(input.cds().fields().size(), 7);
    EXPECT_EQ(input.cds().recordCount(), 0);
}

} // namespace
