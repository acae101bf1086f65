/*
 * Checks how the services, scripts and history tables are filled from their XML files, changed and
 * written back. The usual path is load() on a temporary folder, then append(), setValue() and
 * post() on a raw table, then a save, and last a second Stores that loads the same folder and so
 * knows only what reached the files. Several tests write a file by hand first, to see what load()
 * makes of narrower fields, cut ids or broken XML. The before-rename hook that one test uses to
 * make a save fail is shared state and must be reset before the next save.
 */
#include "data/Stores.h"
#include "data/AtomicSave.h"
#include "run/HistoryCommands.h"
#include "support/TestSupport.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qv;

namespace {

// A file that cannot be opened reads as empty. Two missing files would therefore compare equal, so
// a caller has to make sure that the expected side holds something.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void set(DataTable &t, const QString &field, const QVariant &v)
{
    t.setValue(field, v);
}

} // namespace

// Every table has its full set of fields even with no file to read them from, and load() by itself
// writes nothing: the folder is still empty afterwards.
TEST(Stores, FirstStartInAnEmptyFolderCreatesNothing)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    for (DataTable *t : {&stores.servicesTable, &stores.scriptsTable, &stores.historyTable})
        EXPECT_TRUE(t->isEmpty()) << t->name().toStdString();
    EXPECT_EQ(stores.servicesTable.fields().size(), 14);
    EXPECT_EQ(stores.scriptsTable.fields().size(), 29);
    EXPECT_EQ(stores.historyTable.fields().size(), 8);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(Stores, ScriptsFileMatchesTheFormatByteForByteAndKeysAreServicePlusId)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    DataTable &s = stores.scriptsTable;
    const QString title = QStringLiteral("รายงานผู้ป่วยนอก <OPD>");
    // Has no seconds on purpose: the fields set from it show how a whole minute is written, while
    // event_last_run, 7123 ms later, is 08:05:07.123 and shows the milliseconds.
    const QDateTime at(QDate(2015, 1, 31), QTime(8, 5));
    s.append();
    set(s, "id", "R01");
    set(s, "parent_id", "http://a.example/svc");
    set(s, "title", title);
    set(s, "lastupdate", "2015-01-31 08:05:00");
    set(s, "sql", "SELECT 'a\\b' AS x\r\n\tFROM person WHERE name = \"A & B\"");
    set(s, "ref_url", title);
    set(s, "lookup_sql", QString(""));
    set(s, "schedual_type", 0);
    set(s, "event_valid_from", QDateTime(QDate(2015, 1, 31), QTime(0, 0)));
    set(s, "event_valid_to", zeroDateTime());
    set(s, "event_1_day_loop", 1);
    set(s, "event_3_months", QString(""));
    set(s, "event_cron_string", "0 5 8 */1 * * *");
    set(s, "event_enable", true);
    set(s, "event_next_run", at.addDays(1));
    set(s, "event_last_run", at.addMSecs(7123));
    set(s, "event_last_status", "Uploaded");
    set(s, "event_start_datetime", at);
    s.post();
    // The same script id under another service is another row.
    s.append();
    set(s, "id", "R01");
    set(s, "parent_id", "https://b.example/svc");
    set(s, "title", "Same id, other service");
    set(s, "event_enable", false);
    s.post();
    s.append();
    set(s, "id", "R01");
    set(s, "parent_id", "https://b.example/svc");
    // The third row repeats both key parts of the second one, and it is post() that refuses it,
    // not the setting of the values.
    EXPECT_THROW(s.post(), Error);
    // Drops the refused row, so that the save below writes the two good ones only.
    s.cancel();

    stores.saveScripts();
    const QByteArray expected = readAll(qvtest::fixturePath("scripts_expected.xml"));
    // Without this a fixture that cannot be read would give an empty expectation, and the
    // comparison would no longer say anything about the format.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(readAll(QDir(dir.path()).filePath("scripts.xml")), expected);

    Stores again;
    again.load(dir.path());
    DataTable &r = again.scriptsTable;
    ASSERT_EQ(r.recordCount(), 2);
    // Both parts of the key are needed to look up a row here, since "R01" alone fits two rows.
    ASSERT_TRUE(r.locate({"parent_id", "id"}, {"https://b.example/svc", "R01"}));
    EXPECT_EQ(r.text("title"), QStringLiteral("Same id, other service"));
    ASSERT_TRUE(r.locate({"parent_id", "id"}, {"http://a.example/svc", "R01"}));
    EXPECT_EQ(r.text("title"), title);
    // The zero date-time is a value of its own and comes back as such, whereas event_4_date, which
    // was never set, comes back null.
    EXPECT_TRUE(isZeroDateTime(r.value("event_valid_to").toDateTime()));
    EXPECT_EQ(r.value("event_last_run").toDateTime(), at.addMSecs(7123));
    EXPECT_EQ(r.text("sql"), QStringLiteral("SELECT 'a\\b' AS x\r\n\tFROM person WHERE name = \"A & B\""));
    EXPECT_TRUE(r.isNull("event_4_date"));
}

TEST(Stores, HistoryKeepsOneRowPerUploadAddressUnderTheSameKey)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    DataTable &h = stores.historyTable;
    // Rows two and three have the same script and service and even the same file id. Unlike
    // scripts, history accepts them both, because one run may send to several addresses.
    const QList<QStringList> rows = {{"S2", "svc", "f1", "Uploaded"},
                                     {"S1", "svc", "f1", "Uploaded"},
                                     {"S1", "svc", "f1", "502 Bad Gateway"},
                                     {"S1", "other", "f9", "Uploaded"}};
    for (const QStringList &r : rows) {
        h.append();
        set(h, "id", r[0]);
        set(h, "parent_id", r[1]);
        set(h, "file_id", r[2]);
        set(h, "file_status", r[3]);
        h.post();
    }
    stores.saveLogs();

    Stores again;
    again.load(dir.path());
    DataTable &l = again.historyTable;
    EXPECT_EQ(l.recordCount(), 4);
    // The current script's rows only, as the history view shows them.
    l.setMasterRestriction({"id", "parent_id"}, {"S1", "svc"});
    QStringList statuses;
    for (l.first(); !l.eof(); l.next())
        statuses << l.text("file_status");
    // Rows with equal keys keep the order they were appended in, also through the file: "Uploaded"
    // was appended before "502 Bad Gateway".
    EXPECT_EQ(statuses, QStringList({"Uploaded", "502 Bad Gateway"}));
    l.clearMasterRestriction();
    QStringList order;
    for (l.first(); !l.eof(); l.next())
        order << l.text("id") + "/" + l.text("parent_id");
    // Without the restriction the rows run by script id and then by service id, not in the order
    // they were appended: S2 was the first one in and is now the last.
    EXPECT_EQ(order, QStringList({"S1/other", "S1/svc", "S1/svc", "S2/svc"}));
}

TEST(Stores, OlderServiceFileGetsWidePasswordFields)
{
    QTemporaryDir dir;
    QFile f(QDir(dir.path()).filePath("reg_scripts.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file declares script_password with a width of 20 and has no db_password at all, so
    // load() has to widen the one field and add the other.
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA>"
            "<FIELDS><FIELD attrname=\"id\" fieldtype=\"string\" WIDTH=\"120\"/>"
            "<FIELD attrname=\"script_password\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS><PARAMS/></METADATA>"
            "<ROWDATA><ROW id=\"http://a\" script_password=\"c2VjcmV0\"/></ROWDATA></DATAPACKET>");
    f.close();
    Stores stores;
    stores.load(dir.path());
    DataTable &t = stores.servicesTable;
    EXPECT_EQ(t.field("script_password").width, Stores::PasswordWidth);
    EXPECT_EQ(t.field("db_password").width, Stores::PasswordWidth) << "a missing field is added";
    ASSERT_TRUE(t.locate({"id"}, {"http://a"}));
    // At 300 characters this is far beyond the old width of 20. Text too long for its field is
    // cut, so reading it back whole proves that the new width is really in force.
    const QString protectedForm = QString(300, QLatin1Char('x'));
    t.edit();
    t.setValue("script_password", protectedForm);
    t.setValue("db_password", protectedForm);
    t.post();
    EXPECT_EQ(t.text("script_password"), protectedForm);
    EXPECT_EQ(t.text("db_password"), protectedForm);
}

// Service addresses are often longer than 50 characters and share a long
// beginning; their history rows must stay apart, also in a history file
// written when parent_id was 50 wide.
TEST(Stores, HistoryOfServicesSharingALongBeginningStaysApart)
{
    QTemporaryDir dir;
    QFile f(QDir(dir.path()).filePath("history.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA>"
            "<FIELDS><FIELD attrname=\"id\" fieldtype=\"string\" WIDTH=\"50\"/>"
            "<FIELD attrname=\"parent_id\" fieldtype=\"string\" WIDTH=\"50\"/>"
            "<FIELD attrname=\"file_status\" fieldtype=\"string\" WIDTH=\"200\"/></FIELDS><PARAMS/></METADATA>"
            "<ROWDATA><ROW id=\"R1\" parent_id=\"http://short.example/svc\" file_status=\"Uploaded\"/></ROWDATA>"
            "</DATAPACKET>");
    f.close();

    const QString common = QStringLiteral("https://reports.province-offices.example/services/");
    // The shared beginning is exactly as long as the old parent_id field. Cut to 50 characters,
    // the alpha and beta ids would both become this string and their rows would mix, which is the
    // case under test.
    ASSERT_EQ(common.size(), 50);
    const QString alpha = common + QStringLiteral("district-alpha/");
    const QString beta = common + QStringLiteral("district-beta/");
    Stores stores;
    stores.load(dir.path());
    DataTable &h = stores.historyTable;
    // The table's own width wins over the 50 that the file declares, and it does so before new
    // rows are added.
    EXPECT_EQ(h.field("parent_id").width, 120);
    for (const QStringList &r : QList<QStringList>{{alpha, "a1"}, {beta, "b1"}, {alpha, "a2"}, {beta, "b2"}}) {
        h.append();
        set(h, "id", "R1");
        set(h, "parent_id", r[0]);
        set(h, "file_id", r[1]);
        h.post();
    }
    stores.saveLogs();
    // The save also writes the new width into the file's field list, so the next load starts from
    // 120.
    EXPECT_TRUE(readAll(QDir(dir.path()).filePath("history.xml"))
                    .contains("<FIELD attrname=\"parent_id\" fieldtype=\"string\" WIDTH=\"120\"/>"));

    Stores again;
    again.load(dir.path());
    DataTable &l = again.historyTable;
    // Collects the file ids of script R1 under one service. The restriction is cleared again
    // before returning, so each call and each clearHistory() starts from the whole table.
    auto listed = [&](const QString &service) {
        l.setMasterRestriction({"id", "parent_id"}, {"R1", service});
        QStringList ids;
        for (l.first(); !l.eof(); l.next())
            ids << l.text("file_id");
        l.clearMasterRestriction();
        return ids;
    };
    EXPECT_EQ(listed(alpha), QStringList({"a1", "a2"}));
    EXPECT_EQ(listed(beta), QStringList({"b1", "b2"}));
    // A clear whose save fails keeps the rows, in memory and in the file.
    const QByteArray saved = readAll(QDir(dir.path()).filePath("history.xml"));
    // Throws at the moment before the new file would take the old one's name, so the old
    // history.xml is still in place when the save gives up.
    setBeforeRenameHookForTests([](const QString &) { throw Error(QStringLiteral("disk full"), ErrorKind::Io); });
    EXPECT_THROW(HistoryCommands::clearHistory(again, HistoryCommands::Scope::AllScripts, alpha, "R1"), Error);
    // The hook stays set until it is replaced; left in place it would also make the next clear
    // fail.
    setBeforeRenameHookForTests({});
    EXPECT_EQ(listed(alpha), QStringList({"a1", "a2"}));
    EXPECT_EQ(readAll(QDir(dir.path()).filePath("history.xml")), saved);

    // Returns the number of rows removed, here a1 and a2. All the services in this table use
    // script id R1, so the lines below check that the service part of the key kept the other rows
    // out of it.
    EXPECT_EQ(HistoryCommands::clearHistory(again, HistoryCommands::Scope::Script, alpha, "R1"), 2);
    EXPECT_EQ(listed(alpha), QStringList());
    EXPECT_EQ(listed(beta), QStringList({"b1", "b2"}));
    EXPECT_EQ(listed("http://short.example/svc").size(), 1);
}

// A key never loses its end: a value longer than a key field is refused when
// the row is posted, and a longer look-up value finds nothing. Other text
// fields (titles, statuses) are still cut to their width.
TEST(Stores, KeysLongerThanTheirFieldAreRefusedNotCut)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    // One key field with its width in characters. The cases use exactly this length and one more,
    // so a changed width has to be changed here as well.
    struct Case
    {
        DataTable *table;
        const char *field;
        int width;
    };
    const QList<Case> cases = {{&stores.scriptsTable, "id", 50},
                               {&stores.scriptsTable, "parent_id", 200},
                               {&stores.historyTable, "parent_id", 120},
                               {&stores.historyTable, "file_id", 200},
                               {&stores.servicesTable, "id", 120}};
    for (const Case &c : cases) {
        DataTable &t = *c.table;
        SCOPED_TRACE(t.name().toStdString() + "." + c.field);
        t.append();
        // Gives every key field a short valid value first. The field under test is overwritten
        // afterwards, so it is the only one that can make post() fail.
        for (const char *key : {"id", "parent_id"})
            if (t.hasField(key))
                set(t, key, "k");
        set(t, c.field, QString(c.width + 1, QLatin1Char('x')));
        try {
            t.post();
            ADD_FAILURE() << "posted";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("'%1'").arg(c.field))) << e.message().toStdString();
            EXPECT_FALSE(e.message().contains(QStringLiteral("xxxxxxxx"))) << "the value stays out of the message";
        }
        // A refused post() leaves the row open for correction. It has to be cancelled before
        // another one is appended.
        EXPECT_EQ(t.state(), DataTable::State::Insert);
        t.cancel();
        EXPECT_TRUE(t.isEmpty());
        // The full width is fine, and an edit that leaves the key alone passes.
        t.append();
        for (const char *key : {"id", "parent_id"})
            if (t.hasField(key))
                set(t, key, "k");
        set(t, c.field, QString(c.width, QLatin1Char('x')));
        t.post();
        // For a width of 50 the table holds fifty x and the search asks for fifty-one. If the
        // searched value were cut to the width, it would wrongly match this row.
        EXPECT_FALSE(t.locate({c.field}, {QString(c.width + 1, QLatin1Char('x'))}));
        ASSERT_TRUE(t.locate({c.field}, {QString(c.width, QLatin1Char('x'))}));
        // A restriction compares in the same way: a value that is too long shows no rows, instead
        // of those of the shorter key.
        t.setMasterRestriction({c.field}, {QString(c.width + 1, QLatin1Char('x'))});
        EXPECT_TRUE(t.isEmpty());
        t.clearMasterRestriction();
        // Puts the cursor on the one row left and removes it, because the next case may use the
        // same table and expects it to be empty after its cancel().
        t.first();
        t.remove();
    }

    DataTable &s = stores.scriptsTable;
    s.append();
    set(s, "id", "R1");
    set(s, "parent_id", "svc");
    set(s, "title", QString(300, QLatin1Char('t')));
    s.post();
    // The title is no key, so its 300 characters are cut to 255 and the post goes through.
    EXPECT_EQ(s.text("title").size(), 255);
}

// An older history file holds service ids cut to 50 characters. Where the
// cut id begins exactly one registered service's id, the row belongs to that
// service again; where it cannot be told (two services alike in their first
// 50 characters, or a service whose whole id it is) it stays as it was.
TEST(Stores, CutServiceIdsOfAnOlderHistoryFileAreRestoredWhereUnambiguous)
{
    const QString common = QStringLiteral("https://reports.province-offices.example/services/");
    // This is the common address without its last slash, 49 characters long. With the "x" added
    // below it makes a service id of exactly 50, which looks just like a cut one.
    const QString whole50 = QStringLiteral("https://reports.province-offices.example/services");
    ASSERT_EQ(common.size(), 50);
    ASSERT_EQ(whole50.size() + 1, 50);
    const QString unique = QStringLiteral("https://collector.health-unit.example/api/v2/unit-reports/upload");
    const QString whole = whole50 + QStringLiteral("x");
    const QStringList services = {unique, common + "district-alpha/", common + "district-beta/", whole,
                                  whole + "/more"};
    // Builds a whole data file from field definitions and finished row elements. Values go in
    // unescaped, so they must not hold characters that are special in XML.
    auto xml = [](const QString &fields, const QStringList &rows) {
        QString r = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\">"
                    "<METADATA><FIELDS>"
            + fields + "</FIELDS><PARAMS/></METADATA><ROWDATA>";
        for (const QString &row : rows)
            r += row;
        return (r + "</ROWDATA></DATAPACKET>").toUtf8();
    };
    QStringList serviceRows, historyRows;
    for (const QString &s : services)
        serviceRows << "<ROW id=\"" + s + "\"/>";
    // Four cases in order: a beginning that fits one service, one that fits both district
    // services, an id that is itself a registered service although a longer id starts with it, and
    // a short id that begins none. Only the first may change on loading.
    const QStringList stored = {unique.left(50), common, whole, "http://short.example/svc"};
    const QStringList expected = {unique, common, whole, "http://short.example/svc"};
    for (int i = 0; i < stored.size(); ++i)
        historyRows << QStringLiteral("<ROW id=\"R1\" parent_id=\"%1\" file_id=\"f%2\"/>").arg(stored[i]).arg(i);

    QTemporaryDir dir;
    // ASSERT_TRUE works only in a function that returns nothing, and a failure leaves just this
    // lambda, not the test.
    auto write = [&](const char *name, const QByteArray &bytes) {
        QFile f(QDir(dir.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The services have to be in the folder too, since their ids are what a cut one is matched
    // against.
    write("reg_scripts.xml", xml("<FIELD attrname=\"id\" fieldtype=\"string\" WIDTH=\"120\"/>", serviceRows));
    write("history.xml",
          xml("<FIELD attrname=\"id\" fieldtype=\"string\" WIDTH=\"50\"/>"
              "<FIELD attrname=\"parent_id\" fieldtype=\"string\" WIDTH=\"50\"/>"
              "<FIELD attrname=\"file_id\" fieldtype=\"string\" WIDTH=\"200\"/>",
              historyRows));
    Stores stores;
    stores.load(dir.path());
    DataTable &h = stores.historyTable;
    // Restored ids do not count as edits: after load() the table has no pending changes, although
    // the first row's parent_id is no longer what the file says.
    EXPECT_FALSE(h.hasPendingChanges());
    for (int i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        // The file ids f0 to f3 find each row whatever has become of its parent_id.
        ASSERT_TRUE(h.locate({"file_id"}, {QStringLiteral("f%1").arg(i)}));
        EXPECT_EQ(h.text("parent_id"), expected[i]);
    }
}

namespace {

// Only the id tells loaded rows from earlier ones; the name is filler.
ServiceRow serviceRow(const QString &id)
{
    ServiceRow r;
    r.id = id;
    r.name = QStringLiteral("Service");
    return r;
}

ScriptRow scriptRow(const QString &serviceId, const QString &id)
{
    ScriptRow r;
    r.serviceId = serviceId;
    r.id = id;
    r.title = QStringLiteral("Report");
    return r;
}

HistoryRow historyRow(const QString &serviceId, const QString &scriptId, const QString &fileId)
{
    HistoryRow r;
    r.serviceId = serviceId;
    r.scriptId = scriptId;
    r.fileId = fileId;
    return r;
}

} // namespace

// The three files are read in the order services, scripts, history; a file
// that cannot be read stops the load there. The tables before it hold their
// file, the one that failed and those after it keep what they held, whatever
// reads the files side by side.
TEST(Stores, AnUnreadableFileStopsTheLoadThereAndLeavesTheLaterTablesAsTheyWere)
{
    QTemporaryDir dir;
    {
        Stores stores;
        // Sets the place for the saves without reading anything, so the rows inserted next are all
        // that the files hold.
        stores.setFolder(dir.path());
        stores.services().insert(serviceRow("http://h/svc"));
        stores.scripts().insert(scriptRow("http://h/svc", "7"));
        stores.history().insert(historyRow("http://h/svc", "7", "f1"));
        stores.saveRegScripts();
        stores.saveScripts();
        stores.saveLogs();
    }
    // Listed in the order in which they are loaded; the comparison at the end of the loop relies
    // on it.
    const QStringList files = {Stores::RegScriptsFile, Stores::ScriptsFile, Stores::LogsFile};
    for (int broken = 0; broken < files.size(); ++broken) {
        SCOPED_TRACE(files[broken].toStdString());
        // A new copy each round, so that exactly one of the three files is broken at a time.
        QTemporaryDir copy;
        for (const QString &f : files)
            ASSERT_TRUE(QFile::copy(QDir(dir.path()).filePath(f), QDir(copy.path()).filePath(f)));
        {
            QFile f(QDir(copy.path()).filePath(files[broken]));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The XML ends inside METADATA with its elements still open, so it cannot be parsed to
            // the end.
            f.write("<?xml version=\"1.0\"?><DATAPACKET><METADATA>");
        }
        // What the tables held before: one row each that no file has.
        Stores stores;
        stores.services().insert(serviceRow("before"));
        stores.scripts().insert(scriptRow("before", "1"));
        stores.history().insert(historyRow("before", "1", "f0"));
        try {
            stores.load(copy.path());
            ADD_FAILURE() << "the load went through";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(files[broken])) << e.message().toStdString();
        }
        // The service id in the first row tells whether a table holds its file or the row from
        // before. With broken = 1 the services come from the file, while scripts and history still
        // say "before". A table left empty by the failure would make at(0) throw, and so fail the
        // test.
        const QString loaded[] = {stores.services().rows().at(0).id, stores.scripts().rows().at(0).serviceId,
                                  stores.history().rows().at(0).serviceId};
        for (int i = 0; i < files.size(); ++i)
            EXPECT_EQ(loaded[i], i < broken ? "http://h/svc" : "before") << files[i].toStdString();
    }
}

// A folder without a history file leaves the history table as it is.
TEST(Stores, AMissingHistoryFileLeavesTheHistoryTableAsItWas)
{
    QTemporaryDir dir;
    Stores stores;
    stores.history().insert(historyRow("http://h/svc", "7", "f1"));
    stores.load(dir.path());
    // Still one row: the load neither emptied the table nor added to it.
    ASSERT_EQ(stores.history().rows().size(), 1u);
    EXPECT_EQ(stores.history().rows().at(0).fileId, "f1");
}
