/*
 * Turns the marked sections of an input script into scratch files, a field list and the
 * description of a form or grid. show() fixes the order: the scratch files are written, the field
 * list is read back from one of them, the input dataset is rebuilt from that list, and then
 * buildForm or buildGrid walks the rows. Both builders move the cursor of the shared m_fields and
 * check names against the rebuilt dataset, so they depend on the earlier steps. Whether a scratch
 * file exists tells the later steps whether its section held anything.
 */
#include "catalog/ScriptTemplates.h"

#include "catalog/InputDataset.h"
#include "catalog/ScriptDocument.h"
#include "data/Records.h"
#include "util/Error.h"
#include "util/TextHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace qv {

// The names are fixed, so a document written to the same folder replaces the files of the one
// before it.
const QString ScriptTemplates::FieldListFile = QStringLiteral("tmp.xml");
const QString ScriptTemplates::FormLayoutFile = QStringLiteral("tmp.ini");
const QString ScriptTemplates::GridLayoutFile = QStringLiteral("tmp_gridlayout.ini");
const QString ScriptTemplates::TemplateFile = QStringLiteral("tmp_template.xml");

namespace {

// Runs in the constructor and again before each load. currentRow looks some of these columns up by
// name as text, so a name changed here alone would read there as an absent column.
void defineFieldList(DataTable &t)
{
    auto str = [](const char *n, int w) { return FieldDef::string(QLatin1String(n), w); };
    auto memo = [](const char *n) { return FieldDef::memo(QLatin1String(n)); };
    auto i4 = [](const char *n) { return FieldDef::integer(QLatin1String(n)); };
    auto dt = [](const char *n) { return FieldDef::dateTime(QLatin1String(n)); };
    t.setFields({str("id", 200),
                 str("table_name", 200),
                 str("parent_table", 200),
                 str("title", 255),
                 str("lastupdate", 20),
                 memo("sql"),
                 str("ref_url", 255),
                 memo("lookup_sql"),
                 i4("schedual_type"),
                 dt("event_valid_from"),
                 dt("event_valid_to"),
                 i4("event_1_day_loop"),
                 str("event_2_day_of_week", 200),
                 i4("event_2_week_loop"),
                 str("event_3_task_type", 1),
                 i4("event_3_day"),
                 i4("event_3_day_of_week"),
                 i4("event_3_week_quater"),
                 str("event_3_months", 200),
                 dt("event_4_date"),
                 str("event_cron_string", 200),
                 FieldDef::boolean(QStringLiteral("event_enable")),
                 dt("event_next_run"),
                 dt("event_last_run"),
                 str("event_last_status", 200),
                 dt("event_start_datetime"),
                 str("field_name", 60),
                 str("field_caption", 250),
                 str("field_type", 20),
                 str("field_default_value", 20),
                 memo("field_validator_script"),
                 str("input_type", 120),
                 memo("input_value_list"),
                 str("input_hint", 255),
                 FieldDef::boolean(QStringLiteral("showinput")),
                 i4("node_type"),
                 str("script_type", 50)});
}

// Lines as a string list sees them: CR LF, LF or CR end a line, and a break
// at the very end does not start another one.
QStringList textLines(const QString &text)
{
    // Splitting an empty text would give one empty line, and an absent section would then produce
    // a file holding a single line break.
    if (text.isEmpty())
        return {};
    // CR LF comes first in the pattern so that the pair counts as one break; with CR tried first,
    // "a\r\nb" would give three lines instead of two.
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    // "a\n" splits into "a" and an empty piece, which is dropped here; "a\n\n" keeps one of its
    // two empty pieces, as a real blank line.
    if (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        lines.removeLast();
    return lines;
}

// Replaces the file with the text in UTF-8. It is not opened in text mode, so the CR LF ends made
// by sectionFileText reach the disk unchanged.
void writeText(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        throw Error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()),
            QStringLiteral("EFCreateError"));
}

// Letters and digits are judged by their Unicode class, so accented letters pass. "_1st" is
// accepted, "1st" and an empty name are not.
bool isIdentifier(const QString &name)
{
    if (name.isEmpty() || !(name.at(0).isLetter() || name.at(0) == QLatin1Char('_')))
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_')))
            return false;
    return true;
}

// One field-list row copied out of the table, so the builders need not ask for columns by name.
struct FieldRow
{
    QString tableName, title, fieldName, defaultValue, inputType, valueList, hint;
    bool showInput = false;
    bool isInput = false;
};

// A column the table does not have reads as empty text or false, so the builders treat it like a
// blank one.
FieldRow currentRow(const DataTable &t)
{
    auto text = [&](const char *name) {
        return t.hasField(QLatin1String(name)) ? t.text(QLatin1String(name)) : QString();
    };
    FieldRow r;
    r.tableName = text("table_name");
    r.title = text("title");
    r.fieldName = text("field_name");
    r.defaultValue = text("field_default_value");
    r.inputType = text("input_type");
    r.valueList = text("input_value_list");
    r.hint = text("input_hint");
    r.showInput = t.hasField(QStringLiteral("showinput")) && t.value(QStringLiteral("showinput")).toBool();
    // A node_type of 1 makes the row an input. The form and the periodic grid take nothing but a
    // default value from other rows.
    r.isInput = t.hasField(QStringLiteral("node_type")) && t.value(QStringLiteral("node_type")).toInt() == 1;
    return r;
}

// A title "Year" with the hint "four digits" gives "  -Year = four digits".
QString noteLine(const FieldRow &r)
{
    return QStringLiteral("  -") + r.title + QStringLiteral(" = ") + r.hint;
}

} // namespace

// The text must match exactly, including case and the spelling used in this table: "Date" gives a
// date box, while "date" is unknown and falls back to a text box.
InputControlKind inputControlKind(const QString &t)
{
    using K = InputControlKind;
    static const QList<std::pair<QString, K>> kinds{
        {QStringLiteral("Text"), K::TextBox},
        {QStringLiteral("Mask Edit"), K::MaskEdit},
        {QStringLiteral("Spin Edit"), K::SpinEdit},
        {QStringLiteral("Memo"), K::Memo},
        {QStringLiteral("Rich Text"), K::RichText},
        {QStringLiteral("Integer"), K::Calculator},
        {QStringLiteral("Calulator Edit"), K::Calculator},
        {QStringLiteral("Checkbox"), K::CheckBox},
        {QStringLiteral("Check List Box"), K::CheckListBox},
        {QStringLiteral("Check Combo Box"), K::CheckComboBox},
        {QStringLiteral("Check Group"), K::CheckGroup},
        {QStringLiteral("Radio button"), K::RadioGroup},
        {QStringLiteral("Combo box"), K::ComboBox},
        {QStringLiteral("Listbox"), K::ListBox},
        {QStringLiteral("Datetime"), K::DateTime},
        {QStringLiteral("Date"), K::Date},
        {QStringLiteral("Time"), K::Time},
        {QStringLiteral("Track Bar"), K::TrackBar},
        {QStringLiteral("Color Combo Box"), K::ColorComboBox},
        {QStringLiteral("Custom pascal script"), K::Memo},
    };
    for (const auto &[name, kind] : kinds)
        if (name == t)
            return kind;
    return K::TextBox;
}

QList<RadioChoice> radioChoices(const QString &list)
{
    QList<RadioChoice> choices;
    if (list.size() <= 2)
        return choices;
    for (const QString &line : textLines(list)) {
        // The length is that of the whole line, bar included: "1|" is skipped, "1|A" gives the
        // value 1 with the caption A.
        if (line.size() <= 2)
            continue;
        const QStringList parts = explodeText(QStringLiteral("|"), line);
        if (parts.size() < 2)
            choices << RadioChoice{line, QString()};
        else
            choices << RadioChoice{parts.at(0), parts.at(1)};
    }
    return choices;
}

InputControlInfo MakeInputControl(const QString &input_type, const QString &table_name, const QString &input_value_list,
                                  const QString &title, const QString &field_name)
{
    InputControlInfo c;
    c.name = table_name + field_name;
    // The check is made on the joined name, so a field "2x" passes behind the table "T" as "T2x"
    // but fails when the table name is empty.
    if (!isIdentifier(c.name))
        throw Error(QStringLiteral("\"%1\" is not a valid component name").arg(c.name),
                    QStringLiteral("EComponentError"));
    c.kind = inputControlKind(input_type);
    c.tableName = table_name;
    c.fieldName = field_name;
    c.caption = title;
    c.hint = title;
    // Other kinds leave the value list unread and get no choices.
    if (c.kind == InputControlKind::RadioGroup)
        c.choices = radioChoices(input_value_list);
    return c;
}

// The input dataset is held by reference and must outlive this object. Defining the columns here
// gives cds_ReportFields() its fields before a script has been shown.
ScriptTemplates::ScriptTemplates(InputDataset &input, const QString &appFolder) : m_input(input), m_appFolder(appFolder)
{
    defineFieldList(m_fields);
}

QString ScriptTemplates::path(const QString &file) const
{
    return QDir(m_appFolder).filePath(file);
}

QString ScriptTemplates::sectionFileText(const QString &section)
{
    QString text;
    // The last line gets its CR LF even when the section ends without a break: "a\nb" becomes
    // "a\r\nb\r\n".
    for (const QString &line : textLines(section))
        text += line + QStringLiteral("\r\n");
    return text;
}

void ScriptTemplates::writeScratchFiles(const ScriptDocument &document)
{
    // All four files go first, because a section that is absent this time writes nothing, and a
    // file left from the previous script would be taken for its own. A file that cannot be deleted
    // stops the work before anything is written.
    for (const QString &file : {FieldListFile, FormLayoutFile, TemplateFile, GridLayoutFile})
        if (QFileInfo::exists(path(file)) && !QFile::remove(path(file)))
            throw Error(QStringLiteral("Cannot delete file \"%1\"").arg(QDir::toNativeSeparators(path(file))),
                        QStringLiteral("EInOutError"));
    const std::pair<QString, QString> sections[] = {
        {ScriptDocument::StructureMarker, FieldListFile},
        {ScriptDocument::FormLayoutMarker, FormLayoutFile},
        {ScriptDocument::GridLayoutMarker, GridLayoutFile},
    };
    for (const auto &[marker, file] : sections) {
        const QString text = sectionFileText(document.section(marker));
        if (!text.isEmpty())
            writeText(path(file), text);
    }
    // A template of a few blank lines is no template.
    const QString rows = sectionFileText(document.section(ScriptDocument::TemplateMarker));
    // The size includes the added CR LF: five blank lines make 10 characters and write no file,
    // six make 12 and do.
    if (rows.size() > 10)
        writeText(path(TemplateFile), rows);
}

void ScriptTemplates::loadFieldList()
{
    defineFieldList(m_fields);
    if (QFileInfo::exists(path(FieldListFile)))
        loadPacketFile(m_fields, path(FieldListFile));
    // Field-list order: by table, rows of one table as the packet holds them.
    m_fields.setIndexFieldNames({QStringLiteral("table_name")});
    // Leaves the cursor on the first row in table_name order.
    m_fields.first();
}

// Looks in the input dataset, not in the field list, so it is meaningful once rebuild() has run
// for the current script.
void ScriptTemplates::requireInputField(const QString &field) const
{
    if (!m_input.cds().hasField(field))
        throw Error(QStringLiteral("cds: Field '%1' not found").arg(field), QStringLiteral("EDatabaseError"));
}

InputView ScriptTemplates::show(Script &script, const ScriptDocument &document, ScriptKind kind)
{
    writeScratchFiles(document);
    loadFieldList();
    // An empty field list ends here with a default view; the input dataset and the script's
    // default values stay as they were.
    if (m_fields.isEmpty())
        return {};
    // Must come before the builders, which would otherwise check their names against the fields of
    // the previous script.
    m_input.rebuild(m_fields, &script);
    if (kind == ScriptKind::FormInput)
        return buildForm(script, document);
    if (kind == ScriptKind::DataGrid)
        return buildGrid(script, document);
    return {};
}

InputView ScriptTemplates::buildForm(Script &script, const ScriptDocument &document)
{
    InputView view;
    view.kind = InputView::Kind::Form;
    // Emptied before the loop and filled row by row, so an error part way leaves the entries
    // collected up to that row.
    script.defaultValues.clear();
    for (m_fields.first(); !m_fields.eof(); m_fields.next()) {
        const FieldRow r = currentRow(m_fields);
        // Taken before the input test below, so rows that are not inputs give defaults too, for
        // example "year=2014".
        if (!r.defaultValue.isEmpty())
            script.defaultValues << r.fieldName + QLatin1Char('=') + r.defaultValue;
        if (!r.isInput)
            continue;
        InputControlInfo c = MakeInputControl(r.inputType, r.tableName, r.valueList, r.title, r.fieldName);
        // A row that is not to be shown still gets its control, marked as not visible.
        c.visible = r.showInput;
        if (!r.hint.isEmpty()) {
            c.hint = r.hint;
            c.showHint = true;
            view.reportNotes << noteLine(r);
        }
        view.controls << c;
    }
    if (QFileInfo::exists(path(FormLayoutFile)))
        view.formLayoutFile = path(FormLayoutFile);

    const ScriptOptions options = document.options();
    const QString freq = options.value(QStringLiteral("REPORT_FREQ"));
    QStringList keys;
    if (freq == QLatin1String("WEEKLY"))
        keys = {QStringLiteral("WEEKLY_FIELD"), QStringLiteral("YEARLY_FIELD")};
    else if (freq == QLatin1String("MONTHLY"))
        keys = {QStringLiteral("MONTHLY_FIELD"), QStringLiteral("YEARLY_FIELD")};
    else if (freq == QLatin1String("QUARTERLY"))
        keys = {QStringLiteral("QUARTERLY_FIELD"), QStringLiteral("YEARLY_FIELD")};
    else if (freq == QLatin1String("YEARLY"))
        keys = {QStringLiteral("YEARLY_FIELD")};
    // The period field comes first and the year second: QUARTERLY with QUARTERLY_FIELD=qtr and
    // YEARLY_FIELD=yr selects by qtr, then yr. A key missing from the options gives an empty name,
    // which is checked like the others.
    for (const QString &key : keys) {
        const QString field = options.value(key);
        requireInputField(field);
        view.recordSelectorFields << field;
    }
    // Tested apart from the key choice above: a frequency that matches none of the four names,
    // such as "weekly" in small letters, adds no fields but still makes the selector visible.
    view.recordSelectorVisible = !(freq.isEmpty() || freq == QLatin1String("NONE") || freq == QLatin1String("NEVER"));
    return view;
}

InputView ScriptTemplates::buildGrid(Script &script, const ScriptDocument &document)
{
    InputView view;
    view.kind = InputView::Kind::Grid;
    script.defaultValues.clear();
    const ScriptOptions options = document.options();
    view.navigatorVisible = options.value(QStringLiteral("INCREASEABLE_RECORD")) == QLatin1String("YES");
    const QString freq = options.value(QStringLiteral("REPORT_FREQ"));
    // NEVER counts as periodic here; an empty value and NONE do not.
    const bool periodic = !freq.isEmpty() && freq != QLatin1String("NONE");
    for (m_fields.first(); !m_fields.eof(); m_fields.next()) {
        const FieldRow r = currentRow(m_fields);
        // With a frequency the rows are treated as in the form: defaults are collected and rows
        // that are not inputs are passed over. Without one, no defaults are collected and
        // node_type is ignored.
        if (periodic) {
            if (!r.defaultValue.isEmpty())
                script.defaultValues << r.fieldName + QLatin1Char('=') + r.defaultValue;
            if (!r.isInput)
                continue;
        }
        // Comes after the default was added, so when this throws, the list already holds the
        // failing row's entry.
        requireInputField(r.fieldName);
        // Without a frequency every row is an editable column.
        view.columns << GridColumnInfo{r.fieldName, r.title, periodic && !r.showInput};
        // A grid has no control to carry the hint, so it goes to the notes alone.
        if (!r.hint.isEmpty())
            view.reportNotes << noteLine(r);
    }
    if (QFileInfo::exists(path(GridLayoutFile)))
        view.gridLayoutFile = path(GridLayoutFile);
    return view;
}

} // namespace qv
