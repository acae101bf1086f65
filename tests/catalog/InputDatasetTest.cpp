/*
 * Checks the path of an input script from its field list to the data file: column type texts
 * become field kinds and sizes, the table name is checked before it becomes part of a file name,
 * and a posted row gets its defaults and is written to Data/data_<table>.xml. The dataset tests
 * share a fixture that shows a script through the templates and then edits through the input
 * dataset. Showing another script, or removing the one being edited, changes which script owns a
 * pending row, and several tests follow that ownership.
 */
#include "InputFixture.h"
#include "catalog/CatalogTree.h"
#include "catalog/ColumnTypes.h"
#include "catalog/ScriptDocument.h"
#include "support/QtPrinters.h"
#include "util/Error.h"
#include "util/SafeName.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

struct TypeCase
{
    const char *type;
    FieldKind kind;
    int size; // -1: the size cannot be read
};

// The rows pin down how loosely the text is read. "int(11) unsigned" is an Integer but "int
// unsigned" falls back to String, as do unknown and empty types. A number in brackets counts as a
// size only for character types, so "int(11)" gives 0. A character type without brackets gives 0
// too, while empty brackets or text after the closing bracket make the size unreadable.
const TypeCase typeCases[] = {
    {"varchar(50)", FieldKind::String, 50},
    {"char[8]", FieldKind::String, 8},
    {"VARCHAR(50)", FieldKind::String, 0}, // "char" is looked for in lower case only
    {"int(11)", FieldKind::Integer, 0},
    {"int(11) unsigned", FieldKind::Integer, 0},
    {"int unsigned", FieldKind::String, 0},
    {"tinyint(1)", FieldKind::SmallInt, 0},
    {"SMALLINT", FieldKind::SmallInt, 0},
    {"bit", FieldKind::SmallInt, 0},
    {"year(4)", FieldKind::SmallInt, 0},
    {"mediumint", FieldKind::Integer, 0},
    {"bigint(20)", FieldKind::LargeInt, 0},
    {"float", FieldKind::Float, 0},
    {"double", FieldKind::Float, 0},
    {"decimal(10,2)", FieldKind::Float, 0},
    {"tinytext", FieldKind::Memo, 0},
    {"text", FieldKind::Memo, 0},
    {"mediumtext", FieldKind::Memo, 0},
    {"longtext", FieldKind::Memo, 0},
    {"tinyblob", FieldKind::Blob, 0},
    {"blob", FieldKind::Blob, 0},
    {"longblob", FieldKind::Blob, 0},
    {"date", FieldKind::Date, 0},
    {"datetime", FieldKind::DateTime, 0},
    {"timestamp", FieldKind::DateTime, 0},
    {"time", FieldKind::Time, 0},
    {"", FieldKind::String, 0},
    {"geometry", FieldKind::String, 0},
    {"varchar", FieldKind::String, 0},
    {"nvarchar(12)", FieldKind::String, 12},
    {"varchar(50) not null", FieldKind::String, -1},
    {"varchar()", FieldKind::String, -1},
};

TEST(ColumnTypes, KindAndSizeOfEachTypeText)
{
    // The kind is checked even where the size throws, since the two functions read the text
    // independently: "varchar()" is still a String.
    for (const TypeCase &c : typeCases) {
        const QString type = QString::fromUtf8(c.type);
        EXPECT_EQ(ColumnTypeToFieldKind(type), c.kind) << c.type;
        if (c.size < 0)
            EXPECT_THROW(ColumnTypeSize(type), Error) << c.type;
        else
            EXPECT_EQ(ColumnTypeSize(type), c.size) << c.type;
    }
}

TEST(SafeName, RefusesNamesThatLeaveTheFolderOrNameADevice)
{
    // Device names are refused in either case and with an extension, even with a space before it
    // as in "NUL .csv", because Windows still takes those for the device. It also drops a dot or
    // space at the end of a name, so "name." and "name " would land on another file than the one
    // asked for.
    for (const char *bad : {"",          "..",    "../x",  "a/b",     "a\\b",     "c:x",  "a..b",     "x\ny",
                            "tab\tname", "CON",   "con",   "nul.txt", "NUL .csv", "COM1", "lpt9.xml", "AUX",
                            "PRN.x",     "name.", "name ", "a*b",     "a?b",      "a|b",  "a<b",      "a\"b"})
        EXPECT_FALSE(isSafeName(QString::fromUtf8(bad))) << bad;
    // These come close to the refused ones: COM10 and CONSOLE only begin like a device, LPT has no
    // digit, and a single dot inside a name is allowed. Letters outside ASCII are allowed as well.
    for (const char *good : {"1001", "opd_visit", "COM10", "CONSOLE", "LPT", "a.b", "ตาราง_1", "x-y z"})
        EXPECT_TRUE(isSafeName(QString::fromUtf8(good))) << good;
    EXPECT_THROW(checkSafeName(QStringLiteral("../x"), QStringLiteral("table name")), Error);
}

// Each test gets its own object, and with it a new application folder, dataset and template
// handler, so no data file carries over from one test to the next.
class InputDatasetTest : public ::testing::Test, public InputFixture
{
protected:
    // The three sorts of default are all present: a parameter (":hoscode", ":rep_year"), a plain
    // value ("0") and none at all. The tests rely on this order, for instance on visits being at
    // index 2.
    const QList<FieldRowDef> fields{
        {QStringLiteral("opd"), QStringLiteral("hoscode"), QStringLiteral("varchar(5)"), QStringLiteral("Unit"),
         QStringLiteral(":hoscode")},
        {QStringLiteral("opd"), QStringLiteral("rep_year"), QStringLiteral("int(11)"), QStringLiteral("Year"),
         QStringLiteral(":rep_year")},
        {QStringLiteral("opd"), QStringLiteral("visits"), QStringLiteral("int(11)"), QStringLiteral("Visits"),
         QStringLiteral("0")},
        {QStringLiteral("opd"), QStringLiteral("note"), QStringLiteral("varchar(40)"), QStringLiteral("Note")},
        {QStringLiteral("opd"), QStringLiteral("seen"), QStringLiteral("date"), QStringLiteral("Seen")},
    };

    // Shows the script as an input form made from the given rows. The caller's Script is the
    // object that ownerScript() later returns and whose defaultValues are applied on post, so the
    // tests keep it alive while they edit.
    InputView showScript(Script &script, const QList<FieldRowDef> &rows, const QString &extra = QString())
    {
        const ScriptDocument doc(document(QStringLiteral("SCRIPT_FLOW=FORM_INPUT\nREPORT_FREQ=NONE"), rows, extra));
        return templates.show(script, doc, ScriptKind::FormInput);
    }

    // Gives the packet the same marker before and after, which makes it a section that can be
    // passed as the extra part of a document.
    static QString templateSection(const QString &packet)
    {
        return QStringLiteral("#DATA_TEMPLATE#\n") + packet + QStringLiteral("\n#DATA_TEMPLATE#\n");
    }
};

TEST_F(InputDatasetTest, FieldsFollowTheFieldListAndTheTemplateGivesTheFirstRows)
{
    Script script;
    script.id = QStringLiteral("77");
    // Initial rows as a service writes them: a packet holding one row with Thai text.
    DataTable initial;
    // Only two of the five listed fields are in the packet. That is how the test can tell the
    // sources apart: if the field list were used, visits would exist.
    initial.setFields({FieldDef::string(QStringLiteral("hoscode"), 5), FieldDef::string(QStringLiteral("note"), 40)});
    initial.append();
    initial.setValue(QStringLiteral("note"), QStringLiteral("ตั้งต้น"));
    initial.post();
    QByteArray packet;
    QBuffer b(&packet);
    b.open(QIODevice::WriteOnly);
    initial.save(b);

    showScript(script, fields, templateSection(QString::fromUtf8(packet)));
    ASSERT_TRUE(input.isOpen());
    EXPECT_EQ(input.tableName(), QStringLiteral("opd"));
    // The template brings its own fields and its row.
    ASSERT_EQ(input.cds().recordCount(), 1);
    EXPECT_EQ(input.cds().text(QStringLiteral("note")), QStringLiteral("ตั้งต้น"));
    EXPECT_FALSE(input.cds().hasField(QStringLiteral("visits")));

    // Without a template, the field list decides the fields.
    Script other;
    other.id = QStringLiteral("78");
    // A different table name keeps this half apart from the first, because scripts that name the
    // same table share one data file.
    QList<FieldRowDef> rows = fields;
    for (FieldRowDef &r : rows)
        r.table = QStringLiteral("ipd");
    showScript(other, rows);
    const DataTable &cds = input.cds();
    ASSERT_EQ(cds.fields().size(), 5);
    EXPECT_EQ(cds.field(QStringLiteral("hoscode")).kind, FieldKind::String);
    EXPECT_EQ(cds.field(QStringLiteral("hoscode")).width, 5);
    EXPECT_EQ(cds.field(QStringLiteral("visits")).kind, FieldKind::Integer);
    EXPECT_EQ(cds.field(QStringLiteral("seen")).kind, FieldKind::Date);
    EXPECT_EQ(cds.recordCount(), 0);
}

TEST_F(InputDatasetTest, PostFillsParametersAlwaysAndPlainDefaultsOnlyIntoNulls)
{
    Script script;
    showScript(script, fields);
    // One "field=default" entry for each field that has a default, in field order; note and seen
    // have none and are left out.
    EXPECT_EQ(script.defaultValues,
              QStringList({QStringLiteral("hoscode=:hoscode"), QStringLiteral("rep_year=:rep_year"),
                           QStringLiteral("visits=0")}));

    input.append();
    input.setValue(QStringLiteral("rep_year"), 1999); // typed over a parameter: replaced
    input.setValue(QStringLiteral("note"), QStringLiteral("บันทึก"));
    input.post();
    input.append();
    input.setValue(QStringLiteral("visits"), 12); // a typed value keeps its place
    input.post();

    DataTable &cds = input.cds();
    ASSERT_EQ(cds.recordCount(), 2);
    cds.first();
    EXPECT_EQ(cds.text(QStringLiteral("hoscode")), QStringLiteral("10669"));
    // The typed 1999 gives way to the parameter, which is in the common era: 2558 - 543 = 2015.
    EXPECT_EQ(cds.text(QStringLiteral("rep_year")), QStringLiteral("2015")); // 5 November 2014: fiscal year 2558
    EXPECT_EQ(cds.text(QStringLiteral("visits")), QStringLiteral("0"));
    cds.next();
    EXPECT_EQ(cds.text(QStringLiteral("visits")), QStringLiteral("12"));

    // Every post writes the whole table, in the plain variant, readable again.
    const QByteArray bytes = read(QStringLiteral("Data/data_opd.xml"));
    EXPECT_TRUE(bytes.contains("&#3610;")) << bytes.left(300).toStdString(); // "บ" as a character reference
    // No byte may be 0x80 or higher, so the file reads the same in any encoding that extends
    // ASCII. The cast is needed where char is signed, as such a byte would be negative there and
    // pass the comparison.
    for (const char c : bytes)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    DataTable back;
    back.loadFromFile(file(QStringLiteral("Data/data_opd.xml")));
    ASSERT_EQ(back.recordCount(), 2);
    EXPECT_EQ(back.text(QStringLiteral("note")), QStringLiteral("บันทึก"));
    // Rows read back from the file count as stored data and not as new changes, although they were
    // appended moments ago.
    EXPECT_FALSE(back.hasPendingChanges());
}

TEST_F(InputDatasetTest, DefaultNamingAMissingFieldKeepsTheRowInEdit)
{
    Script script;
    showScript(script, fields);
    // Added after showScript, which has already filled the list from the field rows. The script
    // text itself therefore has no wrong default; only the post meets it.
    script.defaultValues << QStringLiteral("no_such_field=1");
    input.append();
    input.setValue(QStringLiteral("note"), QStringLiteral("x"));
    EXPECT_THROW(input.post(), Error);
    EXPECT_TRUE(input.isEditing());
    // Defaults are applied before the file is written, so a failure among them leaves the disk
    // untouched and the user can go on with the same row.
    EXPECT_FALSE(exists(QStringLiteral("Data/data_opd.xml")));
}

TEST_F(InputDatasetTest, TwoScriptsOfOneTableShareTheDataFileAndPendingInputIsSavedOnSwitch)
{
    Script first, second;
    first.id = QStringLiteral("1");
    second.id = QStringLiteral("2");
    QList<FieldRowDef> secondFields = fields;
    // Index 2 is visits. The two scripts now differ in this default alone, so the stored value
    // tells whose defaults were used: 0 for the first, 7 for the second.
    secondFields[2].defaultValue = QStringLiteral("7");

    showScript(first, fields);
    input.append();
    input.setValue(QStringLiteral("note"), QStringLiteral("from the first"));
    // Switching scripts saves the pending row with the defaults of its own script.
    QList<bool> editing;
    QObject::connect(&input, &InputDataset::editingChanged, &input, [&](bool e) { editing << e; });
    showScript(second, secondFields);
    // The fallback is true, so the check fails when no signal came at all, and not only when the
    // first one reported the wrong state.
    EXPECT_EQ(editing.value(0, true), false);
    ASSERT_EQ(input.cds().recordCount(), 1);
    input.cds().first();
    EXPECT_EQ(input.cds().text(QStringLiteral("note")), QStringLiteral("from the first"));
    EXPECT_EQ(input.cds().text(QStringLiteral("visits")), QStringLiteral("0"));
    EXPECT_EQ(input.ownerScript(), &second);

    // An unchanged pending row is dropped, and the file is still written.
    input.append();
    // With the old file gone, the load below can succeed only if savePendingInput writes the table
    // even though it had no row to add.
    QFile::remove(file(QStringLiteral("Data/data_opd.xml")));
    input.savePendingInput();
    EXPECT_FALSE(input.isEditing());
    DataTable back;
    back.loadFromFile(file(QStringLiteral("Data/data_opd.xml")));
    EXPECT_EQ(back.recordCount(), 1);
    // The listing also proves that saving leaves no temporary or backup file beside the data file.
    EXPECT_EQ(QDir(file(QStringLiteral("Data"))).entryList(QDir::Files), QStringList{QStringLiteral("data_opd.xml")});
}

TEST_F(InputDatasetTest, RowOfAScriptRemovedWhileEditingIsRefused)
{
    CatalogTree catalog;
    input.setCatalog(&catalog);
    CatalogNode *service = catalog.addServiceNode(QStringLiteral("Service"));
    service->service()->id = QStringLiteral("http://svc.example/");
    // The node takes ownership of the script. The returned pointer belongs to the tree and is
    // valid only until deleteChild is called for it.
    const auto addScript = [&](const QString &id, const QString &title) {
        auto script = std::make_unique<Script>();
        script->id = id;
        script->title = title;
        return service->addScriptChild(title, CatalogTree::ScriptImage, std::move(script));
    };
    // Reads the file and not the dataset, since what matters here is what reached the disk. Each
    // entry is "note/hoscode", which shows that the defaults were applied as well.
    const auto savedNotes = [&] {
        DataTable back;
        back.loadFromFile(file(QStringLiteral("Data/data_opd.xml")));
        QStringList notes;
        for (back.first(); !back.eof(); back.next())
            notes << back.text(QStringLiteral("note")) + QLatin1Char('/') + back.text(QStringLiteral("hoscode"));
        return notes;
    };

    // Saved by the save command, or by selecting another script.
    for (const bool bySelection : {false, true}) {
        // Each round starts without a data file, so the rows saved in the first round do not show
        // up in the lists expected in the second.
        QFile::remove(file(QStringLiteral("Data/data_opd.xml")));
        CatalogNode *kept = addScript(QStringLiteral("1"), QStringLiteral("kept"));
        CatalogNode *removed = addScript(QStringLiteral("2"), QStringLiteral("แบบบันทึก"));
        showScript(*kept->script(), fields);
        input.append();
        input.setValue(QStringLiteral("note"), QStringLiteral("kept row"));
        input.post();
        // Using the same table is the point of the test: the rows on screen outlive the script,
        // and an orphan row would be stored among the rows of the script that stays.
        showScript(*removed->script(), fields); // the same table
        EXPECT_EQ(input.ownerScript(), removed->script());
        input.append();
        input.setValue(QStringLiteral("note"), QStringLiteral("orphan"));

        // From here on neither this node nor its script may be used. The dataset has to notice the
        // removal by itself, which the cleared owner shows.
        service->deleteChild(removed); // as a synchronisation removes a script
        EXPECT_EQ(input.ownerScript(), nullptr);
        try {
            // Both ways of saving must throw. If neither does, the next line records the failure
            // and the test goes on to show what was written.
            bySelection ? input.savePendingInput() : input.post();
            ADD_FAILURE() << "the row of a removed script was saved";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("\"แบบบันทึก\" (id 2) no longer exists")))
                << e.message().toStdString();
        }
        // The refused row is given up and not kept in edit, unlike after a failing default. There
        // is no script left whose defaults could complete it.
        EXPECT_FALSE(input.isEditing());
        EXPECT_EQ(savedNotes(), QStringList{QStringLiteral("kept row/10669")});
        // Nothing is left that could write under the removed script, and the
        // script that is still there saves as before.
        EXPECT_NO_THROW(input.savePendingInput());
        showScript(*kept->script(), fields);
        input.append();
        input.setValue(QStringLiteral("note"), QStringLiteral("later"));
        input.post();
        EXPECT_EQ(savedNotes(), QStringList({QStringLiteral("kept row/10669"), QStringLiteral("later/10669")}));
        // Removes the script that was kept too, so the next round can add ids 1 and 2 again
        // without duplicates.
        service->deleteChild(kept);
    }
}

TEST_F(InputDatasetTest, HostileTableNameStopsTheRebuildAndWritesNothing)
{
    // One name for each way out of the folder or onto a device: climbing up, a bare device name, a
    // backslash, and a device name with an extension in lower case.
    for (const QString &table :
         {QStringLiteral("../../evil"), QStringLiteral("NUL"), QStringLiteral("a\\b"), QStringLiteral("com1.x")}) {
        QList<FieldRowDef> rows = fields;
        for (FieldRowDef &r : rows)
            r.table = table;
        Script script;
        try {
            showScript(script, rows);
            ADD_FAILURE() << "accepted " << table.toStdString();
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("table name"))) << e.message().toStdString();
        }
        // The refusal comes early enough that no dataset is open and even the Data folder has not
        // been created.
        EXPECT_FALSE(input.isOpen());
        EXPECT_FALSE(exists(QStringLiteral("Data")));
    }
    // Only the scratch files were written; nothing outside the application folder.
    QDir parent(dir.path());
    // Seen from the Data folder, "../../evil" leads to "evil" next to the application folder, so
    // that is where a stray file is looked for.
    parent.cdUp();
    EXPECT_FALSE(QFile::exists(parent.filePath(QStringLiteral("evil"))));
    QStringList written = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    written.sort();
    EXPECT_EQ(written, QStringList({QStringLiteral("tmp.xml")}));
}

} // namespace
