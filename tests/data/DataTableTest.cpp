/*
 * Exercises a table that keeps its rows in memory and stores them as XML packets: round trips, the
 * change log, orders and keys, cursor movement and failed loads and saves. Most tests fill a
 * DataTable by append, setValue and post, or from a packet given as bytes, then write it out and
 * compare bytes or load it into a second table. The tests of the Reading suite run once with the
 * fast row reader and once with the full one. That choice and the hook called before a rename are
 * global settings, so whoever changes them must put them back before another test runs.
 */
#include "data/DataTable.h"
#include "data/AtomicSave.h"
#include "support/TestSupport.h"
#include "util/Error.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

using namespace qv;

namespace {

// The defaults give UTF-8 with the change log merged, so no RowState appears unless a test passes
// true for log.
QByteArray saveBytes(const DataTable &t, DataTable::Encoding enc = DataTable::Encoding::Utf8, bool log = false)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    t.save(buf, enc, log);
    return buf.data();
}

// The bytes are set before the buffer is opened because QBuffer ignores setData while it is open.
void loadBytes(DataTable &t, const QByteArray &bytes, const QString &name = QStringLiteral("mem.xml"))
{
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    t.load(buf, name);
}

// The column values of every visible row, in the active order, as text.
QStringList column(DataTable &t, const QString &field)
{
    QStringList r;
    for (t.first(); !t.eof(); t.next())
        r << (t.isNull(field) ? QStringLiteral("<null>") : t.text(field));
    return r;
}

// Nothing is escaped or checked here, so a caller can place broken XML exactly where it wants it.
// params must be a whole PARAMS element, which is how tests supply a CHANGE_LOG.
QByteArray packet(const QByteArray &fields, const QByteArray &rows, const QByteArray &params = "<PARAMS/>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>" + fields
        + "</FIELDS>" + params + "</METADATA><ROWDATA>" + rows + "</ROWDATA></DATAPACKET>";
}

const QByteArray IdTitle = "<FIELD attrname=\"id\" fieldtype=\"string\" WIDTH=\"10\"/>"
                           "<FIELD attrname=\"title\" fieldtype=\"string\" WIDTH=\"40\"/>";

// The round-trip test assigns its values by position, so the order here must match the columns of
// its rows. Two of its checks also need dt to come right before d and t, since they look for dt as
// the last attribute written.
QList<FieldDef> everyKind()
{
    return {
        FieldDef::string(QStringLiteral("s"), 5),    {QStringLiteral("w"), FieldKind::WideString, 20},
        FieldDef::memo(QStringLiteral("m")),         {QStringLiteral("b"), FieldKind::Blob},
        {QStringLiteral("i2"), FieldKind::SmallInt}, FieldDef::integer(QStringLiteral("i4")),
        {QStringLiteral("i8"), FieldKind::LargeInt}, {QStringLiteral("r8"), FieldKind::Float},
        FieldDef::boolean(QStringLiteral("ok")),     FieldDef::dateTime(QStringLiteral("dt")),
        {QStringLiteral("d"), FieldKind::Date},      {QStringLiteral("t"), FieldKind::Time},
    };
}

// Both ways of reading rows must agree; every reading test runs with each.
class Reading : public ::testing::TestWithParam<bool>
{
protected:
    // The switch is static and affects every table, including those made inside helpers, so it has
    // to be set before the test body creates or loads anything.
    void SetUp() override { DataTable::setFastRowReadingForTests(GetParam()); }
    // Plain TEST cases do not set the switch themselves, so it goes back to the fast reader
    // whichever parameter ran last.
    void TearDown() override { DataTable::setFastRowReadingForTests(true); }
};

// Bool() yields false and true, which name the two runs "full" and "fast" in the test output.
INSTANTIATE_TEST_SUITE_P(FastAndFull, Reading, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "fast" : "full"; });

} // namespace

TEST_P(Reading, EveryFieldKindAndNullsRoundTripInBothEncodings)
{
    const QString thai = QStringLiteral("สวัสดีครับ");
    // The first row holds limits and awkward text, the second empty or zero values that are not
    // null, the third nulls except for a date-time at midnight. The 64-bit value is -(2^53 + 1),
    // which a double cannot hold, so a detour through floating point would show as a changed last
    // digit.
    const QList<QVariantList> rows = {
        {QStringLiteral("ab<&>"), thai, QStringLiteral("line1\r\n\tline2 \\ \"q\" 'a' ๑😀"),
         QByteArray("\x00\xff\x10", 3), -32768, 2147483647, Q_INT64_C(-9007199254740993), 0.1, true,
         QDateTime(QDate(2015, 1, 31), QTime(8, 5, 7, 123)), QDate(2015, 1, 31), QTime(23, 59, 59, 999)},
        {QString(""), QString(""), QString(""), QByteArray(), 0, -1, Q_INT64_C(0), -1.5e300, false, zeroDateTime(),
         QDate(1899, 12, 30), QTime(0, 0)},
        {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
         QDateTime(QDate(2015, 1, 31), QTime(0, 0)), QVariant(), QVariant()},
    };
    DataTable t;
    t.setFields(everyKind());
    for (const QVariantList &row : rows) {
        t.append();
        // An invalid QVariant stores a null, which is how the third row gets its empty cells.
        for (int i = 0; i < row.size(); ++i)
            t.setValue(t.fields()[i].name, row[i]);
        t.post();
    }
    for (auto enc : {DataTable::Encoding::Utf8, DataTable::Encoding::Plain}) {
        const QByteArray bytes = saveBytes(t, enc);
        DataTable back;
        loadBytes(back, bytes);
        ASSERT_EQ(back.recordCount(), rows.size());
        EXPECT_EQ(back.fields().size(), t.fields().size());
        back.first();
        for (const QVariantList &row : rows) {
            for (int i = 0; i < row.size(); ++i) {
                const QString f = t.fields()[i].name;
                QVariant want = row[i];
                // The width of s is 5 and "ab<&>" has exactly 5 characters, so the value comes
                // back whole.
                if (f == QLatin1String("s") && want.isValid())
                    want = want.toString().left(5);
                if (f == QLatin1String("w") && want.isValid())
                    want = want.toString(); // 10 characters fit in 20
                EXPECT_EQ(back.value(f), want) << "field " << f.toStdString() << " row " << back.recNo();
            }
            back.next();
        }
        if (enc == DataTable::Encoding::Plain) {
            // This holds only because the field names of everyKind are ASCII: the plain encoding
            // turns values into character references but leaves names as they are.
            for (char c : bytes)
                ASSERT_LT(uchar(c), 0x80) << "plain files are ASCII";
            // The two references are the code points of the first two Thai letters, U+0E2A = 3626
            // and U+0E27 = 3623, in decimal.
            EXPECT_TRUE(bytes.contains("w=\"&#3626;&#3623;"));
            EXPECT_TRUE(bytes.contains("&#128512;")); // one reference for the whole character
        } else {
            EXPECT_TRUE(bytes.contains(thai.toUtf8()));
        }
        // Line breaks and tabs must be written as references, because an XML parser turns raw ones
        // inside an attribute value into spaces. The backslash and both kinds of quotes are
        // written as references too.
        EXPECT_TRUE(bytes.contains("m=\"line1&#13;&#10;&#9;line2 &#92; &quot;q&quot; &apos;a&apos;"));
        EXPECT_TRUE(bytes.contains("s=\"ab&lt;&amp;&gt;\""));
        // Milliseconds follow the seconds without a separator: 08:05:07 and 123 ms become
        // "08:05:07123".
        EXPECT_TRUE(bytes.contains("dt=\"20150131T08:05:07123\""));
        EXPECT_TRUE(bytes.contains("dt=\"18991230\""));   // zero date-time
        EXPECT_TRUE(bytes.contains("dt=\"20150131\"/>")); // midnight; the null cells are missing
        EXPECT_TRUE(bytes.contains("ok=\"TRUE\"") && bytes.contains("ok=\"FALSE\""));
    }
}

TEST(DataTable, StringWidthCountsCharactersNotBytes)
{
    DataTable t;
    t.setFields({FieldDef::string(QStringLiteral("s"), 5)});
    t.append();
    // Seven Thai letters are cut to five, although those five take 15 bytes in UTF-8.
    t.setValue(QStringLiteral("s"), QStringLiteral("กขคงจฉช"));
    t.post();
    EXPECT_EQ(t.text(QStringLiteral("s")), QStringLiteral("กขคงจ"));
    t.edit();
    // The text has 2 + 4 = 6 characters and loses one. The five that stay take 2 + 3 * 2 = 8
    // UTF-16 units, so the width counts whole characters and not QChars.
    t.setValue(QStringLiteral("s"), QStringLiteral("ab😀😀😀😀")); // never cut inside a surrogate pair
    t.post();
    EXPECT_EQ(t.text(QStringLiteral("s")), QStringLiteral("ab😀😀😀"));
}

TEST_P(Reading, LiberalSpellingsAndUnknownParams)
{
    // The packet mixes spellings the reader must accept: lower-case width, an extra fieldname
    // attribute, "bin.hex" with a Text subtype for a memo, "datetime" in lower case and True or
    // False in mixed case. The rows list attributes in another order than the fields, use
    // hexadecimal references and single quotes, and end once with "/>" and once with a closing
    // tag.
    const QByteArray bytes
        = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
          "<FIELD fieldname=\"id\" attrname=\"id\" fieldtype=\"string\" width=\"10\"/>"
          "<FIELD attrname=\"sql\" fieldtype=\"bin.hex\" subtype=\"Text\"/>"
          "<FIELD attrname=\"at\" fieldtype=\"datetime\"/>"
          "<FIELD attrname=\"on\" fieldtype=\"boolean\"/>"
          "</FIELDS><PARAMS AUTOINCVALUE=\"7\" LCID=\"1054\"/></METADATA><ROWDATA>"
          "<ROW on=\"True\" at=\"20150131T08:05:00000\" sql=\"a&#xD;&#xA;b&#x9;&#3585;\" id=\"x1\"/>"
          "<ROW id='x2' on=\"False\" sql=\"\"></ROW>\n"
          "</ROWDATA></DATAPACKET>";
    DataTable t;
    loadBytes(t, bytes);
    EXPECT_EQ(t.field(QStringLiteral("id")).width, 10);
    EXPECT_EQ(t.field(QStringLiteral("sql")).kind, FieldKind::Memo);
    EXPECT_EQ(t.field(QStringLiteral("at")).kind, FieldKind::DateTime);
    ASSERT_EQ(t.recordCount(), 2);
    t.first();
    EXPECT_EQ(t.value(QStringLiteral("on")), QVariant(true));
    EXPECT_EQ(t.text(QStringLiteral("sql")), QStringLiteral("a\r\nb\tก"));
    EXPECT_EQ(t.value(QStringLiteral("at")).toDateTime(), QDateTime(QDate(2015, 1, 31), QTime(8, 5)));
    t.next();
    EXPECT_EQ(t.value(QStringLiteral("on")), QVariant(false));
    // An attribute that is present but empty gives an empty text, while an absent one gives null.
    // The second row has sql="" and no at, so it shows both.
    EXPECT_FALSE(t.isNull(QStringLiteral("sql")));
    EXPECT_TRUE(t.isNull(QStringLiteral("at")));

    // The properties are an ordered list of pairs, so the comparison also covers the order in
    // which they stood in the packet.
    const QList<std::pair<QString, QString>> params = {{QStringLiteral("AUTOINCVALUE"), QStringLiteral("7")},
                                                       {QStringLiteral("LCID"), QStringLiteral("1054")}};
    EXPECT_EQ(t.extraParams(), params);
    EXPECT_TRUE(saveBytes(t).contains("<PARAMS AUTOINCVALUE=\"7\" LCID=\"1054\"/>"));
}

// One packet for the row state test. The log is a run of triples: the row's position in the file
// counted from 1, the position of its earlier version or 0, and its state. "2 1 8" says that row 2
// is the modified form of row 1, and "2 0 4" that row 2 was inserted.
struct RowStateCase
{
    const char *name;
    QByteArray rows;
    QByteArray changeLog; // empty: no CHANGE_LOG param
    QStringList titles;   // current rows, file order
};

TEST_P(Reading, RowStateRowsFoldIntoCurrentRows)
{
    const QByteArray plain = "<ROW id=\"1\" title=\"one\"/>";
    const QList<RowStateCase> cases = {
        {"inserted", plain + "<ROW RowState=\"4\" id=\"2\" title=\"two\"/>", "2 0 4", {"one", "two"}},
        {"inserted, no log", plain + "<ROW RowState=\"4\" id=\"2\" title=\"two\"/>", "", {"one", "two"}},
        {"modified",
         "<ROW RowState=\"1\" id=\"1\" title=\"old\"/><ROW RowState=\"8\" id=\"1\" title=\"new\"/>",
         "2 1 8",
         {"new"}},
        {"modified, no log",
         "<ROW RowState=\"1\" id=\"1\" title=\"old\"/><ROW RowState=\"8\" id=\"1\" title=\"new\"/>",
         "",
         {"new"}},
        {"deleted", plain + "<ROW RowState=\"2\" id=\"2\" title=\"gone\"/>", "2 2 2", {"one"}},
        {"all three, no log",
         "<ROW RowState=\"1\" id=\"1\" title=\"old\"/><ROW RowState=\"8\" id=\"1\" title=\"new\"/>"
         "<ROW RowState=\"2\" id=\"3\" title=\"gone\"/><ROW RowState=\"4\" id=\"4\" title=\"added\"/>",
         "",
         {"new", "added"}},
    };
    // A row with state 1 is the old form of the modified row after it and is not a current row,
    // nor is a deleted one with state 2. The cases without a log expect the same titles, so the
    // RowState attributes alone must be enough to fold the rows.
    for (const RowStateCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray params = c.changeLog.isEmpty() ? QByteArray("<PARAMS/>")
                                                        : "<PARAMS CHANGE_LOG=\"" + c.changeLog + "\"/>";
        DataTable t;
        loadBytes(t, packet(IdTitle, c.rows, params));
        EXPECT_EQ(column(t, QStringLiteral("title")), c.titles);
        EXPECT_TRUE(t.hasPendingChanges());
        EXPECT_TRUE(t.extraParams().isEmpty()); // CHANGE_LOG is read, not carried along

        // Written again with its log, and merged: both read back to the same rows.
        for (bool keep : {true, false}) {
            DataTable back;
            loadBytes(back, saveBytes(t, DataTable::Encoding::Utf8, keep));
            EXPECT_EQ(column(back, QStringLiteral("title")), c.titles) << "keep log " << keep;
            // A save that keeps the log brings the pending changes back on loading. A merged one
            // holds only current rows, so the loaded table has nothing pending.
            EXPECT_EQ(back.hasPendingChanges(), keep);
        }
    }
}

TEST(DataTable, ChangeLogFollowsEditsAndIsWrittenWithRowStates)
{
    DataTable t;
    loadBytes(t, packet(IdTitle, "<ROW id=\"1\" title=\"a\"/><ROW id=\"2\" title=\"b\"/><ROW id=\"3\" title=\"c\"/>"));
    EXPECT_FALSE(t.hasPendingChanges());
    // The steps below leave one modified row, one deleted, one inserted and one both inserted and
    // removed. The expected bytes depend on exactly this sequence.
    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {QStringLiteral("1")}));
    t.edit();
    t.setValue(QStringLiteral("title"), QStringLiteral("a2"));
    t.post();
    t.edit(); // a second edit keeps the first original
    t.setValue(QStringLiteral("title"), QStringLiteral("a3"));
    t.post();
    ASSERT_TRUE(t.locate({QStringLiteral("id")}, {QStringLiteral("2")}));
    t.remove();
    t.append();
    t.setValue(QStringLiteral("id"), QStringLiteral("4"));
    t.post();
    t.append();
    t.setValue(QStringLiteral("id"), QStringLiteral("5"));
    t.post();
    t.remove(); // inserted and deleted: leaves no trace

    const QByteArray logged = saveBytes(t, DataTable::Encoding::Utf8, true);
    // Read in threes against the rows below: row 2 modifies row 1, row 4 is new and row 5 is
    // deleted. The row with id 5 was inserted and removed again, so it has no entry.
    EXPECT_TRUE(logged.contains("<PARAMS CHANGE_LOG=\"2 1 8 4 0 4 5 5 2\"/>")) << logged.constData();
    // The earlier version carries title "a" and not "a2", since only the first edit saves one. The
    // deleted row is written after the current rows, although it stood between ids 1 and 3. Id 4
    // has no title attribute because its title is null.
    EXPECT_TRUE(logged.contains("<ROWDATA><ROW RowState=\"1\" id=\"1\" title=\"a\"/><ROW RowState=\"8\" id=\"1\" "
                                "title=\"a3\"/><ROW id=\"3\" title=\"c\"/><ROW RowState=\"4\" id=\"4\"/>"
                                "<ROW RowState=\"2\" id=\"2\" title=\"b\"/></ROWDATA>"));
    // After merging, the current values count as the stored ones, so even a save that asks for the
    // log writes no RowState.
    t.mergeChangeLog();
    EXPECT_FALSE(t.hasPendingChanges());
    EXPECT_FALSE(saveBytes(t, DataTable::Encoding::Utf8, true).contains("RowState"));
    EXPECT_EQ(column(t, QStringLiteral("id")), QStringList({"1", "3", "4"}));
}

TEST_P(Reading, BrokenFilesNameTheFileAndLeaveTheTableAlone)
{
    // Each broken file is loaded over a table that already holds these two rows, so a load that
    // changed the table before failing would be noticed.
    const QByteArray good = packet(IdTitle, "<ROW id=\"1\" title=\"one\"/><ROW id=\"2\" title=\"two\"/>");
    // Cutting 30 bytes removes the two closing tags, 23 bytes, and the last 7 bytes of the second
    // row. The garbage case passes its length because the array would otherwise end at the first
    // zero byte.
    const QList<std::pair<const char *, QByteArray>> cases = {
        {"truncated", good.left(good.size() - 30)},
        {"truncated inside a row", good.left(good.indexOf("title=\"two") + 4)},
        {"garbage", QByteArray("\x89PNG\r\n\x1a\n\x00\x00 not xml at all", 24)},
        {"empty", QByteArray()},
        {"unknown field type", packet("<FIELD attrname=\"id\" fieldtype=\"nested\"/>", "")},
        {"bad number", packet("<FIELD attrname=\"n\" fieldtype=\"i4\"/>", "<ROW n=\"12x\"/>")},
        {"bad date", packet("<FIELD attrname=\"d\" fieldtype=\"dateTime\"/>", "<ROW d=\"20151345\"/>")},
        {"other root", "<?xml version=\"1.0\"?><html><body/></html>"},
        {"mismatched tag", packet(IdTitle, "<ROW id=\"1\"></ROWX>")},
        {"same attribute twice", packet(IdTitle, "<ROW id=\"1\" id=\"2\"/>")},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("broken.xml"));
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        // The file must be closed before the load, or bytes still in the write buffer might not be
        // on disk yet.
        f.close();

        DataTable t(QStringLiteral("T"));
        loadBytes(t, good);
        t.last();
        // A try block is used instead of EXPECT_THROW because the message is examined too; the
        // failure is recorded only if the load returns normally.
        try {
            t.loadFromFile(path);
            ADD_FAILURE() << "no error";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("broken.xml"))) << e.message().toStdString();
        }
        // column() walks the table from the first row, so this also shows that the table can still
        // be navigated after the failed load.
        EXPECT_EQ(column(t, QStringLiteral("title")), QStringList({"one", "two"}));
        EXPECT_EQ(t.fields().size(), 2);
        QFile again(path);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), bytes) << "the file itself is left as it was";
    }
}

TEST(DataTable, SaveCutOffBeforeTheRenameLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.xml"));
    DataTable t;
    loadBytes(t, packet(IdTitle, "<ROW id=\"1\" title=\"one\"/>"));
    t.saveToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // The unsaved row makes the new content differ from the old file. Without it, an overwritten
    // file could not be told from an untouched one.
    t.append();
    t.setValue(QStringLiteral("id"), QStringLiteral("2"));
    t.post();
    bool hookRan = false;
    // Throwing from the hook stops the save at its last step, just before the new file would
    // replace the old one. hookRan proves that the error came from there and not from an earlier
    // stage.
    setBeforeRenameHookForTests([&](const QString &) {
        hookRan = true;
        throw Error(QStringLiteral("power cut"));
    });
    EXPECT_THROW(t.saveToFile(path), Error);
    // The hook is global and refers to a local variable, so it must be removed before this test
    // ends and before the save further down, which has to succeed.
    setBeforeRenameHookForTests({});
    EXPECT_TRUE(hookRan);

    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    f.close();
    // The folder must list the old file alone, so the failed save has also removed whatever it had
    // written beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"history.xml"}));
    EXPECT_TRUE(t.hasPendingChanges()) << "a failed save merges nothing";

    // The same table can be saved again after the failure, and the row added before it arrives in
    // the file.
    t.saveToFile(path);
    DataTable back;
    back.loadFromFile(path);
    EXPECT_EQ(back.recordCount(), 2);
}

// A store of several mebibytes goes to disk in pieces while it is made: the
// file holds exactly the bytes of the whole packet, and a save cut off after
// several pieces still leaves the old file alone.
TEST(DataTable, ALargeStoreWrittenInPiecesHoldsTheWholePacket)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scripts.xml"));
    for (auto enc : {DataTable::Encoding::Utf8, DataTable::Encoding::Plain}) {
        for (bool keepChangeLog : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "plain " << (enc == DataTable::Encoding::Plain) << " log " << keepChangeLog);
            DataTable t;
            t.setFields({FieldDef::string(QStringLiteral("id"), 10), FieldDef::memo(QStringLiteral("sql"))});
            // One line is 35 characters, so a cell holds 7000 and the 500 rows 3,500,000. That
            // exceeds the 3,145,728 bytes required below even before Thai letters and escapes take
            // more than one byte each.
            const QString text = QStringLiteral("select 'ก' & \"x\" from t -- รายงาน\r\n").repeated(200);
            for (int i = 0; i < 500; ++i) {
                t.append();
                t.setValue(QStringLiteral("id"), QString::number(i));
                t.setValue(QStringLiteral("sql"), text);
                t.post();
            }
            QBuffer whole;
            whole.open(QIODevice::WriteOnly);
            t.save(whole, enc, keepChangeLog);
            ASSERT_GT(whole.data().size(), 3 * 1024 * 1024);
            t.saveToFile(path, enc, keepChangeLog);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both arrays, which are
            // several megabytes long.
            EXPECT_TRUE(f.readAll() == whole.data());
            f.close();

            // The extra row gives the second save other content than the first, so equality with
            // whole afterwards means that the file was not replaced.
            t.append();
            t.setValue(QStringLiteral("id"), QStringLiteral("new"));
            t.post();
            setBeforeRenameHookForTests([](const QString &) { throw Error(QStringLiteral("power cut")); });
            EXPECT_THROW(t.saveToFile(path, enc, keepChangeLog), Error);
            setBeforeRenameHookForTests({});
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_TRUE(f.readAll() == whole.data());
            f.close();
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"scripts.xml"}));
        }
    }
}

// A table with fields but no rows is enough here, since the error must come from the path. What
// matters is that the message names the file the caller asked for.
TEST(DataTable, SaveToAFolderThatIsNotThereNamesTheFile)
{
    DataTable t;
    t.setFields({FieldDef::string(QStringLiteral("id"), 5)});
    try {
        t.saveToFile(QStringLiteral("/nonexistent-folder/x/scripts.xml"));
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("scripts.xml"))) << e.message().toStdString();
    }
}

TEST(DataTable, OrdersLocateRestrictionAndUniqueKeys)
{
    DataTable t(QStringLiteral("T"));
    t.setFields({FieldDef::string(QStringLiteral("p"), 10), FieldDef::string(QStringLiteral("id"), 10),
                 FieldDef::integer(QStringLiteral("n"))});
    // Adding the index does not select it as the current order; setActiveIndex does that.
    t.addIndex({QStringLiteral("PK"), {QStringLiteral("p"), QStringLiteral("id")}, true, true});
    t.setActiveIndex(QStringLiteral("PK"));
    const QList<QStringList> rows = {{"b", "2"}, {"a", "9"}, {"b", "1"}, {"a", "1"}};
    // n records the order of adding, so lists of n show how an order rearranges the rows. By p and
    // then id they are a/1, a/9, b/1, b/2, which were added as 3, 1, 2, 0.
    int n = 0;
    for (const QStringList &r : rows) {
        t.append();
        t.setValue(QStringLiteral("p"), r[0]);
        t.setValue(QStringLiteral("id"), r[1]);
        t.setValue(QStringLiteral("n"), n++);
        t.post();
    }
    EXPECT_EQ(column(t, QStringLiteral("n")), QStringList({"3", "1", "2", "0"}));

    // The key is both fields: the same id under another p is another row.
    ASSERT_TRUE(t.locate({QStringLiteral("p"), QStringLiteral("id")}, {QStringLiteral("b"), QStringLiteral("1")}));
    EXPECT_EQ(t.value(QStringLiteral("n")).toInt(), 2);
    // The fields may be named in another order than in the index, as long as the values follow the
    // same order. The match is exact in case, so "B" below finds nothing.
    ASSERT_TRUE(t.locate({QStringLiteral("id"), QStringLiteral("p")}, {QStringLiteral("1"), QStringLiteral("a")}));
    EXPECT_EQ(t.value(QStringLiteral("n")).toInt(), 3);
    EXPECT_FALSE(t.locate({QStringLiteral("p"), QStringLiteral("id")}, {QStringLiteral("B"), QStringLiteral("1")}));
    ASSERT_TRUE(t.locate({QStringLiteral("n")}, {1})); // a field outside the order
    EXPECT_EQ(t.text(QStringLiteral("id")), QStringLiteral("9"));

    t.append();
    t.setValue(QStringLiteral("p"), QStringLiteral("a"));
    t.setValue(QStringLiteral("id"), QStringLiteral("9"));
    // The pair a/9 is already taken. A refused post keeps the row in the insert state, so the
    // caller can correct it and post again or, as here, cancel, which leaves the four rows.
    EXPECT_THROW(t.post(), Error);
    EXPECT_EQ(t.state(), DataTable::State::Insert);
    t.cancel();
    EXPECT_EQ(t.recordCount(), 4);

    t.setMasterRestriction({QStringLiteral("p")}, {QStringLiteral("b")});
    EXPECT_EQ(column(t, QStringLiteral("id")), QStringList({"1", "2"}));
    EXPECT_FALSE(t.locate({QStringLiteral("id")}, {QStringLiteral("9")})) << "only visible rows are found";
    // Changing the order keeps the restriction: still only the rows of b, now by n, which puts id
    // 2 (n = 0) before id 1 (n = 2).
    t.setIndexFieldNames({QStringLiteral("n")});
    EXPECT_EQ(column(t, QStringLiteral("id")), QStringList({"2", "1"}));
    t.clearMasterRestriction();
    EXPECT_EQ(t.recordCount(), 4);

    // Walking and deleting every row of one parent leaves the others.
    t.setActiveIndex(QStringLiteral("PK"));
    t.setMasterRestriction({QStringLiteral("p")}, {QStringLiteral("a")});
    // There is no next() in this loop because remove() leaves the cursor on the following visible
    // row, or at the end after the last one. A next() as well would skip every other row.
    for (t.first(); !t.eof();)
        t.remove();
    t.clearMasterRestriction();
    EXPECT_EQ(column(t, QStringLiteral("p")), QStringList({"b", "b"}));
    EXPECT_THROW(t.setValue(QStringLiteral("n"), 1), Error) << "not in edit state";
    EXPECT_THROW(t.value(QStringLiteral("missing")), Error);
}

// Rows in an order on two text fields come as a string comparison puts
// them: nulls first, then by UTF-16 code units (case counts), ties in the
// order the rows were added, whether the order is set before or after the
// rows are there, and after rows are edited.
TEST(DataTable, TextOrderFollowsStringComparisonNullsFirstTiesInFileOrder)
{
    // Null and the empty text are separate entries because they sort apart. The emoji sorts before
    // the full-width z even though its code point is higher, since its first UTF-16 unit is 0xD83D
    // and the other character is 0xFF5A.
    const QList<QVariant> values = {QVariant(),          QStringLiteral(""),   QStringLiteral("a"), QStringLiteral("B"),
                                    QStringLiteral("b"), QStringLiteral("ab"), QStringLiteral("é"), QStringLiteral("ก"),
                                    QStringLiteral("😀"), QStringLiteral("ｚ")};
    DataTable t(QStringLiteral("T"));
    t.setFields({FieldDef::string(QStringLiteral("p"), 10), FieldDef::memo(QStringLiteral("q")),
                 FieldDef::integer(QStringLiteral("n"))});
    struct Row
    {
        QVariant p, q;
        int n;
    };
    std::vector<Row> rows;
    // The first index runs through all ten values in each block of ten rows, and i / 10 shifts the
    // second by one per block. Over 300 rows each of the 100 pairs occurs three times, so every
    // key has ties to keep in order.
    for (int i = 0; i < 300; ++i)
        rows.push_back({values[(i * 7) % values.size()], values[(i * 3 + i / 10) % values.size()], i});
    for (const Row &r : rows) {
        t.append();
        t.setValue(QStringLiteral("p"), r.p);
        t.setValue(QStringLiteral("q"), r.q);
        t.setValue(QStringLiteral("n"), r.n);
        t.post();
    }
    // The lambda reads rows by reference, so later calls take in the key changes made to rows
    // further down. It sorts a copy, which leaves rows in the order of adding, the order that
    // decides ties.
    const auto expected = [&rows] {
        const auto less = [](const QVariant &a, const QVariant &b) {
            // If either value is null, only a null before a non-null counts as less. Two nulls are
            // equal, which a valid ordering for the sort requires.
            if (!a.isValid() || !b.isValid())
                return !a.isValid() && b.isValid();
            return QString::compare(a.toString(), b.toString(), Qt::CaseSensitive) < 0;
        };
        std::vector<Row> sorted = rows;
        std::stable_sort(sorted.begin(), sorted.end(), [&less](const Row &a, const Row &b) {
            // The first key decides when it is less in either direction; only when neither is less
            // does the second key count. Rows equal in both keep their places because the sort is
            // stable.
            if (less(a.p, b.p) || less(b.p, a.p))
                return less(a.p, b.p);
            return less(a.q, b.q);
        });
        QStringList n;
        for (const Row &r : sorted)
            n << QString::number(r.n);
        return n;
    };
    t.setIndexFieldNames({QStringLiteral("p"), QStringLiteral("q")});
    EXPECT_EQ(column(t, QStringLiteral("n")), expected());

    // Rows added in that order keep it; loaded again, the file order rules the ties.
    DataTable back;
    // Absent attributes load as null and empty ones as empty text, so the two kinds of value still
    // sort apart after the round trip.
    loadBytes(back, saveBytes(t));
    back.setIndexFieldNames({QStringLiteral("p"), QStringLiteral("q")});
    EXPECT_EQ(column(back, QStringLiteral("n")), expected());

    // Edited keys move their rows; the same order chosen again changes nothing.
    for (t.first(); !t.eof(); t.next()) {
        const int n = t.value(QStringLiteral("n")).toInt();
        if (n % 5)
            continue;
        // The new key depends only on n, so editing a row twice changes nothing more: n = 15
        // always gets values[3], "B". rows is updated in the same step, so the expected order
        // matches whichever rows the walk reaches once a changed key has moved the cursor's row.
        t.edit();
        t.setValue(QStringLiteral("p"), values[(n / 5) % values.size()]);
        t.post();
        rows[size_t(n)].p = values[(n / 5) % values.size()];
    }
    t.setIndexFieldNames({QStringLiteral("p"), QStringLiteral("q")});
    EXPECT_EQ(column(t, QStringLiteral("n")), expected());
    // Going through another order and back shows that the result does not depend on the order that
    // was active before.
    t.setIndexFieldNames({QStringLiteral("n")});
    t.setIndexFieldNames({QStringLiteral("p"), QStringLiteral("q")});
    EXPECT_EQ(column(t, QStringLiteral("n")), expected());
}

TEST(DataTable, ManyDeletionsKeepRowsOrderAndKeysRight)
{
    DataTable t(QStringLiteral("T"));
    t.setFields({FieldDef::integer(QStringLiteral("n"))});
    t.addIndex({QStringLiteral("PK"), {QStringLiteral("n")}, true, true});
    // 7 and 300 share no factor, so i * 7 % 300 takes each value from 0 to 299 once and no post
    // meets a duplicate key.
    for (int i = 0; i < 300; ++i) {
        t.append();
        t.setValue(QStringLiteral("n"), (i * 7) % 300); // not in key order
        t.post();
    }
    // The rows must stop counting as inserted before they are deleted. Otherwise removing them
    // would leave no trace in the log, and the count of 150 deleted rows at the end would fail.
    t.mergeChangeLog();
    t.setActiveIndex(QStringLiteral("PK"));
    // Delete the odd numbers while walking.
    for (t.first(); !t.eof();) {
        // Exactly one of the two calls may run per step: remove() already moves on to the next
        // row, and next() is for rows that stay.
        if (t.value(QStringLiteral("n")).toInt() % 2)
            t.remove();
        else
            t.next();
    }
    ASSERT_EQ(t.recordCount(), 150);
    t.append();
    // 298 is even and still there, so the key is refused. 299 was deleted, so its key is free
    // again, and the row still being inserted can take it without another append.
    t.setValue(QStringLiteral("n"), 298);
    EXPECT_THROW(t.post(), Error);
    t.setValue(QStringLiteral("n"), 299);
    t.post();

    DataTable back;
    loadBytes(back, saveBytes(t, DataTable::Encoding::Utf8, true));
    back.addIndex({QStringLiteral("PK"), {QStringLiteral("n")}, true, true});
    back.setActiveIndex(QStringLiteral("PK"));
    QStringList expected;
    for (int i = 0; i < 300; i += 2)
        expected << QString::number(i);
    expected << QStringLiteral("299");
    EXPECT_EQ(column(back, QStringLiteral("n")), expected);
    // The odd numbers up to 299 are 150 rows. Adding 299 again makes a new inserted row and does
    // not take back the deletion of the old one.
    EXPECT_EQ(saveBytes(t, DataTable::Encoding::Utf8, true).count("RowState=\"2\""), 150);
}

// Editing each row while walking must keep the cursor on that row, the first
// one included, so the walk visits every row once and ends.
TEST(DataTable, EditingEveryRowOfAWalkKeepsTheCursor)
{
    DataTable t(QStringLiteral("T"));
    t.setFields({FieldDef::string(QStringLiteral("p"), 10), FieldDef::string(QStringLiteral("id"), 10),
                 FieldDef::integer(QStringLiteral("n"))});
    t.addIndex({QStringLiteral("PK"), {QStringLiteral("p"), QStringLiteral("id")}, true, true});
    t.setActiveIndex(QStringLiteral("PK"));
    for (const QStringList &r : QList<QStringList>{{"a", "7"}, {"b", "7"}, {"b", "9"}, {"b", "10"}}) {
        t.append();
        t.setValue(QStringLiteral("p"), r[0]);
        t.setValue(QStringLiteral("id"), r[1]);
        t.post();
    }
    QStringList visited;
    // The guard ends the walk after ten steps if the cursor ever falls back, so a failure cannot
    // loop forever. It also numbers the visits, which is why n must read 0 to 3 afterwards.
    int guard = 0;
    for (t.first(); !t.eof() && guard < 10; t.next(), ++guard) {
        const int before = t.recNo();
        t.edit();
        t.setValue(QStringLiteral("n"), guard);
        t.post();
        EXPECT_EQ(t.recNo(), before);
        visited << t.text(QStringLiteral("p")) + t.text(QStringLiteral("id"));
    }
    // The ids are text, so "10" comes before "7" and "9".
    EXPECT_EQ(visited, QStringList({"a7", "b10", "b7", "b9"}));
    EXPECT_EQ(column(t, QStringLiteral("n")), QStringList({"0", "1", "2", "3"}));
}

// Field names beyond ASCII (a template's Thai column names, a character
// outside the basic plane) are written as they are, in both encodings, and
// read back by both readers.
TEST_P(Reading, NonAsciiFieldNamesSaveAndReload)
{
    const QString name = QStringLiteral("ชื่อผู้ป่วย");
    const QString date = QStringLiteral("วันที่_1");
    // These letters lie outside the basic plane and take two UTF-16 units each, so a check of a
    // name unit by unit would meet surrogates.
    const QString rare = QStringLiteral("𠀀𠀁_x");
    DataTable t;
    t.setFields({FieldDef::string(name, 20), FieldDef::dateTime(date), FieldDef::string(rare, 5)});
    t.append();
    t.setValue(name, QStringLiteral("สมชาย"));
    t.setValue(rare, QStringLiteral("𠀂"));
    t.setValue(date, QDateTime(QDate(2015, 1, 31), QTime(8, 5)));
    t.post();
    for (auto enc : {DataTable::Encoding::Plain, DataTable::Encoding::Utf8}) {
        SCOPED_TRACE(enc == DataTable::Encoding::Plain ? "plain" : "utf-8");
        const QByteArray bytes = saveBytes(t, enc);
        // The plain encoding writes the name as UTF-8 as well, because XML allows character
        // references in values but not in names.
        EXPECT_TRUE(bytes.contains("<ROW " + name.toUtf8() + "=\"")) << bytes.constData();
        DataTable back;
        loadBytes(back, bytes);
        ASSERT_EQ(back.recordCount(), 1);
        EXPECT_EQ(back.fields().at(0).name, name);
        EXPECT_EQ(back.text(name), QStringLiteral("สมชาย"));
        EXPECT_EQ(back.value(date).toDateTime(), QDateTime(QDate(2015, 1, 31), QTime(8, 5)));
        EXPECT_EQ(back.text(rare), QStringLiteral("𠀂"));
    }
}

// A name that cannot be an attribute name stops the save before anything is
// written: the file from the last good save stays as it was.
TEST(DataTable, AFieldNameThatCannotBeAnAttributeStopsTheSave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data_x.xml"));
    DataTable good;
    good.setFields({FieldDef::string(QStringLiteral("ok"), 5)});
    good.saveToFile(path, DataTable::Encoding::Plain);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    // Each of these becomes the second field after a valid one, so a check that looked only at the
    // first name would miss it. The last entry is the empty name.
    const QStringList bad = {
        QStringLiteral("first name"), QStringLiteral("1st"),
        QStringLiteral("-x"),
        QStringLiteral("a:b"),      // would need a namespace
        QStringLiteral("xmlns"),    // a namespace declaration, not an attribute
        QStringLiteral("RowState"), // taken by the change log
        QStringLiteral("a\u0001"),
        QStringLiteral("×"), // not a letter in XML names
        QStringLiteral("ชื่อ ผู้ป่วย"),    QString(),
    };
    for (const QString &name : bad) {
        SCOPED_TRACE(name.toStdString());
        for (auto enc : {DataTable::Encoding::Plain, DataTable::Encoding::Utf8}) {
            DataTable t;
            t.setFields({FieldDef::string(QStringLiteral("ok"), 5), FieldDef::string(name, 5)});
            try {
                t.saveToFile(path, enc);
                ADD_FAILURE() << "saved";
            } catch (const Error &e) {
                // The error must speak of the field name; a failure for some other reason, such as
                // the path, would not satisfy the test.
                EXPECT_TRUE(e.message().contains(QStringLiteral("field name"))) << e.message().toStdString();
            }
        }
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        f.close();
        // No partly written file may stay beside the old one.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"data_x.xml"}));
    }
}

// Table properties are kept by their plain names, the first of each name
// winning; what is written back reads again.
TEST_P(Reading, ParamsAreWrittenBackAsXmlThatReadsAgain)
{
    using Params = QList<std::pair<QString, QString>>;
    const QList<std::pair<const char *, Params>> cases = {
        {"fuzz/params_two_elements.xml",
         {{QStringLiteral("LCID"), QStringLiteral("1054")}, {QStringLiteral("AUTOINCVALUE"), QStringLiteral("3")}}},
        {"fuzz/params_prefixed.xml", {{QStringLiteral("MODE"), QStringLiteral("1")}}},
    };
    for (const auto &[file, params] : cases) {
        SCOPED_TRACE(file);
        DataTable t;
        t.loadFromFile(qvtest::fixturePath(QString::fromLatin1(file)));
        EXPECT_EQ(t.extraParams(), params);
        for (auto enc : {DataTable::Encoding::Utf8, DataTable::Encoding::Plain}) {
            DataTable back;
            // If the written packet did not load, the checks on back below would mean nothing, so
            // the test stops here.
            ASSERT_NO_THROW(loadBytes(back, saveBytes(t, enc)));
            EXPECT_EQ(back.extraParams(), params);
            EXPECT_EQ(column(back, QStringLiteral("id")), QStringList({"a"}));
        }
    }
}

// Characters XML 1.0 cannot carry at all are left out when writing, as
// control characters always were, so a saved file always loads again.
TEST_P(Reading, CharactersXmlCannotCarryAreDroppedOnWrite)
{
    const QString nonChars = QString(QChar(0xFFFE)) + QChar(0xFFFF);
    const QString value = QStringLiteral("a") + nonChars + QChar(0x0001) + QChar(0) + QStringLiteral("b\t")
        + QChar(0xFDD0) + QStringLiteral("😀");
    // U+FDD0 stays: Unicode calls it a non-character, but XML 1.0 allows it. U+FFFE, U+FFFF,
    // U+0001 and NUL go, while the tab is kept.
    const QString kept = QStringLiteral("ab\t") + QChar(0xFDD0) + QStringLiteral("😀");
    DataTable t;
    t.setFields({FieldDef::string(QStringLiteral("id"), 50), FieldDef::memo(QStringLiteral("m"))});
    t.append();
    t.setValue(QStringLiteral("id"), value);
    // This value consists only of characters that are dropped, so an empty text is all that is
    // left of it.
    t.setValue(QStringLiteral("m"), nonChars);
    t.post();
    for (auto enc : {DataTable::Encoding::Utf8, DataTable::Encoding::Plain}) {
        DataTable back;
        ASSERT_NO_THROW(loadBytes(back, saveBytes(t, enc)));
        EXPECT_EQ(back.text(QStringLiteral("id")), kept);
        EXPECT_EQ(back.text(QStringLiteral("m")), QString(""));
    }
    // Such a character in a file is refused, whichever reader meets it.
    DataTable raw;
    EXPECT_THROW(raw.loadFromFile(qvtest::fixturePath(QStringLiteral("fuzz/row_fffe.xml"))), Error);
}

namespace {

// The outcome of a load: the error, or the rows and params as written again.
QByteArray loadOutcome(const QByteArray &bytes, bool fast)
{
    // The reader is chosen by argument and not by a suite parameter, because the caller needs both
    // results for the same bytes. An Error is caught on the way, so the switch is set back after a
    // refused load too.
    DataTable::setFastRowReadingForTests(fast);
    DataTable t;
    bool loaded = true;
    try {
        loadBytes(t, bytes);
    } catch (const Error &) {
        loaded = false;
    }
    DataTable::setFastRowReadingForTests(true);
    // The log is kept in the output, so two readers that agree on the current rows but differ on
    // their states still give different results.
    return loaded ? saveBytes(t, DataTable::Encoding::Utf8, true) : QByteArray("error");
}

} // namespace

// Whether a file loads must not depend on which reader reads its rows: the
// fast one accepts exactly what the full one accepts, and reads the same rows.
TEST(DataTable, FastRowReaderAcceptsExactlyWhatTheFullReaderAccepts)
{
    QList<std::pair<QString, QByteArray>> inputs;
    QDirIterator it(QStringLiteral(QV_TEST_DATA_DIR), {QStringLiteral("*.xml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        inputs.append({f.fileName(), f.readAll()});
    }
    // One text and one integer field, so that both plain text and number conversion are reached.
    const QByteArray fields = "<FIELD attrname=\"id\" fieldtype=\"string\" WIDTH=\"10\"/>"
                              "<FIELD attrname=\"n\" fieldtype=\"i4\"/>";
    // Each row targets one rule of XML, UTF-8 or field matching. The list does not say which rows
    // should load; both readers only have to agree. The first literal is split after \x01 because
    // the b would otherwise be read as part of the hex number, and the row with a NUL passes its
    // length of 15 so that it is not cut short there.
    const QList<std::pair<const char *, QByteArray>> rows = {
        {"control character and duplicate attribute",
         "<ROW id=\"a\x01"
         "b\" x=\"1\" x=\"2\"/>"},
        {"duplicate attribute that is no field", "<ROW id=\"a\" x=\"1\" x=\"2\"/>"},
        {"duplicate RowState", "<ROW RowState=\"4\" RowState=\"4\" id=\"a\"/>"},
        {"NUL in a value", QByteArray("<ROW id=\"a\0b\"/>", 15)},
        {"U+FFFF in a value", "<ROW id=\"a\xef\xbf\xbf\"/>"},
        {"U+FFFE in a number", "<ROW n=\"1\xef\xbf\xbe\"/>"},
        {"surrogate in UTF-8", "<ROW id=\"a\xed\xa0\x80\"/>"},
        {"overlong UTF-8", "<ROW id=\"a\xc0\xaf\"/>"},
        {"malformed name", "<ROW id=\"a\" \xff=\"1\"/>"},
        {"control character in a name", "<ROW id=\"a\" x\x01=\"1\"/>"},
        {"prefix not declared", "<ROW id=\"a\" x:y=\"1\"/>"},
        {"name starting with a digit", "<ROW id=\"a\" 1x=\"1\"/>"},
        {"same field in two spellings", "<ROW id=\"a\" ID=\"b\"/>"},
        {"Thai attribute that is no field", "<ROW id=\"a\" \xe0\xb8\x81=\"1\"/>"},
        {"character reference to U+FFFE", "<ROW id=\"a&#65534;\"/>"},
        {"supplementary non-character", "<ROW id=\"a\xf0\x9f\xbf\xbe\"/>"},
    };
    for (const auto &[name, row] : rows)
        inputs.append({QString::fromLatin1(name), packet(fields, row)});
    // Every byte, and a few sequences, in each place of a row and between rows.
    QList<QByteArray> pieces;
    for (int b = 0; b < 256; ++b)
        pieces << QByteArray(1, char(b));
    // These add whole and cut-off UTF-8 sequences, code points at and beyond the upper limit, and
    // references that are valid, malformed or out of range.
    pieces << "\xe0\xb8\x81"
           << "\xef\xbf\xbe"
           << "\xef\xbf\xbd"
           << "\xc2\x85"
           << "\xf4\x8f\xbf\xbf"
           << "\xf4\x90\x80\x80"
           << "\xe0\xa4"
           << "&#1;"
           << "&#x9;"
           << "&#0;"
           << "&#xD800;"
           << "&unknown;"
           << "&#x1F600;"
           << "&#13;&#10;"
           << "&#X41;"
           << "&#0065;"
           << "&#x110000;"
           << "&#99999999999;"
           << "&#x;"
           << "\r\n";
    // Each of the 276 pieces goes into seven places, giving 1932 packets. The same byte can matter
    // in one place and not in another: the digit 5 inside the number makes a valid 15, but between
    // two rows it is stray text.
    for (const QByteArray &p : pieces) {
        // The label shows the piece in hex because many of the bytes cannot be printed.
        const QString hex = QString::fromLatin1(p.toHex());
        inputs.append({QStringLiteral("in a field value: ") + hex, packet(fields, "<ROW id=\"a" + p + "b\"/>")});
        inputs.append(
            {QStringLiteral("in another value: ") + hex, packet(fields, "<ROW id=\"a\" x=\"a" + p + "b\"/>")});
        inputs.append({QStringLiteral("in a name: ") + hex, packet(fields, "<ROW id=\"a\" x" + p + "y=\"1\"/>")});
        inputs.append({QStringLiteral("in a number: ") + hex, packet(fields, "<ROW n=\"1" + p + "\"/>")});
        inputs.append(
            {QStringLiteral("between attributes: ") + hex, packet(fields, "<ROW id=\"a\"" + p + " n=\"1\"/>")});
        inputs.append(
            {QStringLiteral("between rows: ") + hex, packet(fields, "<ROW id=\"a\"/>" + p + "<ROW id=\"b\"/>")});
        inputs.append({QStringLiteral("in a RowState: ") + hex,
                       packet(fields, "<ROW RowState=\"4" + p + "\" id=\"a\"/>", "<PARAMS CHANGE_LOG=\"1 0 4\"/>")});
    }
    for (const auto &[name, bytes] : inputs) {
        SCOPED_TRACE(name.toStdString());
        // The full reader sets the standard and the fast one is measured against it. A refusal is
        // reduced to "error", so the wording of the two messages may differ.
        const QByteArray full = loadOutcome(bytes, false);
        EXPECT_EQ(loadOutcome(bytes, true), full);
        // Agreement alone would also be met if both readers refused everything, so the fixtures
        // outside the fuzz folder must really load. They are known by their path, which served as
        // their name when they were collected.
        if (name.startsWith(QStringLiteral(QV_TEST_DATA_DIR)) && !name.contains(QStringLiteral("/fuzz/"))) {
            EXPECT_NE(full, "error") << "the stores' own fixtures load";
        }
    }
}
