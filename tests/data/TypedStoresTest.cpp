/*
 * Checks the typed stores, which read and write the services, scripts and history tables as plain
 * row structs. Rows built by the helpers go in through insert() and update(), and come back
 * through find() and rows(), either at once or after a save and a load into a second Stores. The
 * typed stores share their data with the raw tables in the same Stores object, so some tests also
 * watch that the raw cursor and restriction stay as they were. Key errors are expected as
 * ErrorKind::Data, and failing saves are forced through the before-rename hook, which has to be
 * reset afterwards.
 */
#include "data/AtomicSave.h"
#include "data/StoreColumns.h"
#include "data/Stores.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace qv;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString ServiceA = QStringLiteral("http://a.example/svc");
const QString ServiceB = QStringLiteral("https://b.example/svc");
// Has both seconds and milliseconds, so a round trip that drops either of them shows up as a
// different row.
const QDateTime At(QDate(2015, 1, 31), QTime(8, 5, 7, 123));

// Fills all fourteen fields with values that are easy to damage: Thai text, markup characters, a
// CRLF, a tab, quotes, a 900-character password and an address list with empty entries. lastUpdate
// is "" and not null, which has to survive as well.
ServiceRow fullService()
{
    ServiceRow s;
    s.id = ServiceA;
    s.url = ServiceA;
    s.name = QStringLiteral("บริการรายงาน <A&B>");
    s.description = QStringLiteral("line 1\r\nline 2\t\"quoted\"");
    s.user = QStringLiteral("reporter");
    s.password = QString(900, QLatin1Char('p'));
    s.lastUpdate = QStringLiteral("");
    s.dbAddress = QStringLiteral("127.0.0.1");
    s.dbPort = QStringLiteral("3306");
    s.dbUser = QStringLiteral("unit");
    s.dbPassword = QStringLiteral("protected-form");
    s.dbName = QStringLiteral("unitdb");
    s.uploadUrls = QStringLiteral("https://u1.example/up,,https://u2.example/up,");
    s.provider = QStringLiteral("MySQL");
    return s;
}

// Sets every schedule value but leaves the schedule's own copy of the key empty, as a caller may
// do on insert. withScheduleKey() gives the form to expect when the row is read.
ScriptRow scheduledScript()
{
    ScriptRow r;
    r.serviceId = ServiceB;
    r.id = QStringLiteral("7");
    r.title = QStringLiteral("รายงานผู้ป่วยนอก");
    r.lastUpdate = QStringLiteral("2015-01-31 08:05:00");
    r.sql = QStringLiteral("SELECT 'a\\b' AS x\r\n\tFROM person WHERE name = \"A & B\"");
    r.refUrl = QStringLiteral("");
    r.recordCount = 0;
    r.status = QStringLiteral("Uploaded");
    r.statusDate = At;
    r.schedule.schedual_type = 2;
    r.schedule.event_start_datetime = At;
    r.schedule.event_valid_from = QDateTime(QDate(2015, 1, 1), QTime(0, 0));
    r.schedule.event_valid_to = zeroDateTime();
    r.schedule.event_1_day_loop = 1;
    r.schedule.event_2_day_of_week = QStringLiteral("1,3,5");
    r.schedule.event_2_week_loop = 2;
    r.schedule.event_3_task_type = QStringLiteral("D");
    r.schedule.event_3_day = 31;
    r.schedule.event_3_day_of_week = 6;
    r.schedule.event_3_week_quater = 4;
    r.schedule.event_3_months = QStringLiteral("1,2,12");
    r.schedule.event_4_date = At.addDays(3);
    r.schedule.event_cron_string = QStringLiteral("0 5 8 */1 * * *");
    r.schedule.event_enable = true;
    r.schedule.event_next_run = At.addDays(1);
    r.schedule.event_last_run = At.addSecs(-60);
    r.schedule.event_last_status = QStringLiteral("Uploaded");
    return r;
}

// What a script row inserted with nothing but its key reads back as.
ScriptRow bareScript(const QString &serviceId, const QString &id)
{
    ScriptRow r;
    r.serviceId = serviceId;
    r.id = id;
    // Unset dates read back as the zero date-time and not as null, so the expected row has to
    // carry it in all six fields.
    for (QDateTime *d : {&r.schedule.event_start_datetime, &r.schedule.event_valid_from, &r.schedule.event_valid_to,
                         &r.schedule.event_4_date, &r.schedule.event_next_run, &r.schedule.event_last_run})
        *d = zeroDateTime();
    return r;
}

// Reading a script row fills parent_id and id in its schedule from the row's key. Rows that were
// inserted without them need this before they are compared with what was read.
ScriptRow withScheduleKey(ScriptRow r)
{
    r.schedule.parent_id = r.serviceId;
    r.schedule.id = r.id;
    return r;
}

// Two uploads of one script get the same file id, date and times and differ only in their status,
// so a lookup by key cannot tell them apart.
HistoryRow upload(const QString &serviceId, const QString &scriptId, const QString &status)
{
    HistoryRow h;
    h.serviceId = serviceId;
    h.scriptId = scriptId;
    h.fileId = QStringLiteral("10953_") + scriptId + QStringLiteral("_20150131080507");
    h.uploadDate = At;
    h.recordCount = 42;
    h.fileStatus = status;
    h.runTime = QStringLiteral("0:0:1:250");
    h.submitTime = QStringLiteral("0:0:0:80");
    return h;
}

// Fails both when nothing is thrown and when the error is of another kind. An exception of another
// type is not caught here and fails the test by itself.
void expectKind(const std::function<void()> &f, ErrorKind kind)
{
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), kind) << e.message().toStdString();
    }
}

} // namespace

// Rows written through the typed stores read back the same after a save and
// a fresh load; null and "" stay apart.
TEST(TypedStores, RowsRoundTripThroughTheFiles)
{
    // Only the id and an empty url are set; the other fields stay null. This is the row that shows
    // whether null and "" are still different after the file.
    ServiceRow bare;
    bare.id = ServiceB;
    bare.url = QStringLiteral("");
    const std::vector<ServiceRow> services = {fullService(), bare};
    // Each pair holds the row as written and the row expected back, which differ in the schedule's
    // key. Both scripts have id 7, under different services.
    const std::vector<std::pair<ScriptRow, ScriptRow>> scripts = {
        {scheduledScript(), withScheduleKey(scheduledScript())},
        {bareScript(ServiceA, QStringLiteral("7")), withScheduleKey(bareScript(ServiceA, QStringLiteral("7")))},
    };
    HistoryRow sparse;
    sparse.serviceId = ServiceA;
    sparse.scriptId = QStringLiteral("7");
    sparse.fileStatus = QStringLiteral("");
    const std::vector<HistoryRow> history = {upload(ServiceA, QStringLiteral("7"), QStringLiteral("ส่งไม่สำเร็จ")),
                                             upload(ServiceA, QStringLiteral("7"), QStringLiteral("Uploaded")), sparse};

    QTemporaryDir dir;
    {
        Stores stores;
        stores.load(dir.path());
        for (const ServiceRow &s : services)
            stores.services().insert(s);
        for (const auto &[written, read] : scripts)
            stores.scripts().insert(written);
        for (const HistoryRow &h : history)
            stores.history().insert(h);
        stores.services().save();
        stores.scripts().save();
        stores.history().save();
    }
    // A second object, so the rows can come only from the files and not from memory.
    Stores back;
    back.load(dir.path());
    for (const ServiceRow &s : services) {
        SCOPED_TRACE(s.id.toStdString());
        EXPECT_EQ(back.services().find(s.id), std::optional<ServiceRow>(s));
    }
    EXPECT_TRUE(back.services().find(ServiceB)->name.isNull());
    EXPECT_FALSE(back.services().find(ServiceB)->url.isNull());
    EXPECT_EQ(back.services().findByUrl(ServiceA)->id, ServiceA);
    EXPECT_EQ(back.services().rows().size(), 2u);
    for (const auto &[written, read] : scripts) {
        SCOPED_TRACE((written.serviceId + QLatin1Char('/') + written.id).toStdString());
        EXPECT_EQ(back.scripts().find(written.serviceId, written.id), std::optional<ScriptRow>(read));
    }
    const std::vector<HistoryRow> of = back.history().historyOf(ServiceA, QStringLiteral("7"));
    ASSERT_EQ(of.size(), 3u);
    // Looks for each whole row without relying on the order. With the count of three checked above
    // and all three rows different, this means that none is missing and none is extra.
    for (const HistoryRow &h : history)
        EXPECT_NE(std::find(of.begin(), of.end(), h), of.end()) << h.fileStatus.toStdString();
    // Service B does have a script 7, but no uploads: the history of service A's script 7 must not
    // turn up under it.
    EXPECT_TRUE(back.history().historyOf(ServiceB, QStringLiteral("7")).empty());
}

// Two services may both have a script "7": each key finds, changes and
// removes only its own row.
TEST(TypedStores, ScriptKeysAreServicePlusId)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    ScriptStore &scripts = stores.scripts();
    ScriptRow a = bareScript(ServiceA, QStringLiteral("7"));
    a.title = QStringLiteral("A's seven");
    ScriptRow b = bareScript(ServiceB, QStringLiteral("7"));
    b.title = QStringLiteral("B's seven");
    scripts.insert(a);
    scripts.insert(b);
    scripts.insert(bareScript(ServiceB, QStringLiteral("8")));
    // The same service and id a second time is refused, and the row already there keeps its
    // values, as the next checks show.
    expectKind([&] { scripts.insert(b); }, ErrorKind::Data);

    EXPECT_EQ(scripts.find(ServiceA, QStringLiteral("7"))->title, QStringLiteral("A's seven"));
    EXPECT_EQ(scripts.find(ServiceB, QStringLiteral("7"))->title, QStringLiteral("B's seven"));
    EXPECT_FALSE(scripts.find(ServiceA, QStringLiteral("8")));
    EXPECT_EQ(scripts.rowsOf(ServiceB).size(), 2u);
    EXPECT_EQ(scripts.rows().size(), 3u);

    // This is a copy: changing it leaves the table alone until update() writes it back to the row
    // with the same key.
    ScriptRow changed = *scripts.find(ServiceB, QStringLiteral("7"));
    changed.title = QStringLiteral("renamed");
    changed.schedule.event_enable = true;
    scripts.update(changed);
    EXPECT_EQ(scripts.find(ServiceA, QStringLiteral("7"))->title, QStringLiteral("A's seven"));
    EXPECT_EQ(scripts.find(ServiceB, QStringLiteral("7"))->title, QStringLiteral("renamed"));
    EXPECT_TRUE(scripts.find(ServiceB, QStringLiteral("7"))->schedule.event_enable);

    EXPECT_TRUE(scripts.remove(ServiceA, QStringLiteral("7")));
    // Removing a row that is already gone is no error; it only returns false. Updating one, tried
    // further down, is an error and does not insert it.
    EXPECT_FALSE(scripts.remove(ServiceA, QStringLiteral("7")));
    EXPECT_TRUE(scripts.find(ServiceB, QStringLiteral("7")));
    expectKind([&] { scripts.update(bareScript(ServiceA, QStringLiteral("7"))); }, ErrorKind::Data);
    // Returns how many rows went: scripts 7 and 8 of service B. Service A's only row was removed
    // above, so the table is empty after this.
    EXPECT_EQ(scripts.removeOf(ServiceB), 2);
    EXPECT_TRUE(scripts.rows().empty());
}

// A key longer than its field is refused, never cut to match (or become)
// another row's key.
TEST(TypedStores, AKeyTooLongIsRefusedNotCut)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    // Taken from the store and not written as a number, so the test follows the field if its width
    // changes.
    const int width = stores.scripts().width(ScriptColumn::Id);
    ASSERT_GT(width, 0);
    const QString full = QString(width, QChar(0x0E01)); // Thai: characters, not bytes, count
    const QString longer = full + QLatin1Char('x');
    stores.scripts().insert(bareScript(ServiceA, full));

    // A search for an over-long key just finds nothing, while insert, update and remove report it
    // as an error.
    EXPECT_FALSE(stores.scripts().find(ServiceA, longer));
    expectKind([&] { stores.scripts().insert(bareScript(ServiceA, longer)); }, ErrorKind::Data);
    ScriptRow r = bareScript(ServiceA, longer);
    r.title = QStringLiteral("must not land on the shorter key");
    expectKind([&] { stores.scripts().update(r); }, ErrorKind::Data);
    expectKind([&] { stores.scripts().remove(ServiceA, longer); }, ErrorKind::Data);
    ASSERT_EQ(stores.scripts().rows().size(), 1u);
    // If the key had been cut, update() would have hit the row with the full-width key and set its
    // title. A title that is still null shows that it did not.
    EXPECT_TRUE(stores.scripts().find(ServiceA, full)->title.isNull());

    ServiceRow s;
    s.id = QString(stores.services().width(ServiceColumn::Id) + 1, QLatin1Char('h'));
    expectKind([&] { stores.services().insert(s); }, ErrorKind::Data);
    EXPECT_TRUE(stores.services().rows().empty());
}

// Updating through the typed store writes only what changed: the rest of
// the file stays byte for byte as it was.
TEST(TypedStores, AnUpdateChangesOnlyItsCellsInTheFile)
{
    QTemporaryDir dir;
    const QByteArray fixture = readAll(qvtest::fixturePath(QStringLiteral("scripts_expected.xml")));
    ASSERT_FALSE(fixture.isEmpty());
    const QString path = QDir(dir.path()).filePath(Stores::ScriptsFile);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fixture);
    }
    Stores stores;
    stores.load(dir.path());
    // Writes each row back exactly as it was read. If the trip through the struct changed
    // anything, such as a null turned into "", the saved file would differ from the fixture.
    for (const ScriptRow &r : stores.scripts().rows())
        stores.scripts().update(r);
    stores.scripts().save();
    EXPECT_EQ(readAll(path), fixture);

    // R01 exists under both services in the fixture, so this also shows that only service B's row
    // is touched.
    ScriptRow other = *stores.scripts().find(ServiceB, QStringLiteral("R01"));
    other.title = QStringLiteral("Renamed");
    stores.scripts().update(other);
    stores.scripts().save();
    QByteArray expected = fixture;
    expected.replace("title=\"Same id, other service\"", "title=\"Renamed\"");
    // Makes sure that the replacement found its text. Otherwise the expectation would still be the
    // plain fixture.
    ASSERT_NE(expected, fixture);
    EXPECT_EQ(readAll(path), expected);
}

// A save that fails half-way through a group of changes leaves both files
// and the rows in memory as they were before the group.
TEST(TypedStores, AFailedSaveRollsTheGroupBack)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    // These rows are saved first, so the rollback has a known state to return to, both in the
    // files and in memory.
    stores.services().insert(fullService());
    stores.scripts().insert(bareScript(ServiceA, QStringLiteral("1")));
    stores.services().save();
    stores.scripts().save();
    const QByteArray servicesBefore = readAll(QDir(dir.path()).filePath(Stores::RegScriptsFile));
    const QByteArray scriptsBefore = readAll(QDir(dir.path()).filePath(Stores::ScriptsFile));

    // Someone still walks the raw scripts table: its cursor stays put.
    stores.scriptsTable.setMasterRestriction({ScriptColumn::ServiceId}, {ServiceA});
    stores.scriptsTable.first();

    // Throws for the scripts file alone and lets the services file pass, so the group fails with
    // one of its two saves still able to succeed. Neither file may show a change afterwards.
    setBeforeRenameHookForTests([](const QString &path) {
        if (QFileInfo(path).fileName() == Stores::ScriptsFile)
            throw Error(QStringLiteral("disk full"), ErrorKind::Io);
    });
    EXPECT_THROW(stores.changeTogether({Stores::File::Services, Stores::File::Scripts},
                                       [&] {
                                           // The group mixes an insert, an update and a remove
                                           // over two tables, so each kind of change has to be
                                           // undone, not just added rows.
                                           ServiceRow b = fullService();
                                           b.id = ServiceB;
                                           stores.services().insert(b);
                                           ServiceRow a = *stores.services().find(ServiceA);
                                           a.dbName = QStringLiteral("other");
                                           stores.services().update(a);
                                           stores.scripts().remove(ServiceA, QStringLiteral("1"));
                                           stores.scripts().insert(bareScript(ServiceB, QStringLiteral("2")));
                                       }),
                 Error);
    // Reset before the second group, whose save is meant to succeed.
    setBeforeRenameHookForTests({});

    EXPECT_EQ(readAll(QDir(dir.path()).filePath(Stores::RegScriptsFile)), servicesBefore);
    EXPECT_EQ(readAll(QDir(dir.path()).filePath(Stores::ScriptsFile)), scriptsBefore);
    EXPECT_EQ(stores.services().rows(), std::vector<ServiceRow>{fullService()});
    // Script 1, which the group removed, is back, and script 2, which it inserted, is gone. The
    // whole lists are compared, so a leftover row would show.
    EXPECT_EQ(stores.scripts().rows(), std::vector<ScriptRow>{withScheduleKey(bareScript(ServiceA, "1"))});
    EXPECT_TRUE(stores.scriptsTable.hasMasterRestriction());
    // The cursor stood on the very row that was removed and put back, and it still reads that row
    // through the restriction.
    EXPECT_EQ(stores.scriptsTable.text(ScriptColumn::Id), QStringLiteral("1"));

    // The same group without the failure lands in both files.
    stores.changeTogether({Stores::File::Services, Stores::File::Scripts},
                          [&] { stores.scripts().insert(bareScript(ServiceA, QStringLiteral("2"))); });
    Stores back;
    back.load(dir.path());
    EXPECT_EQ(back.scripts().rowsOf(ServiceA).size(), 2u);
}

// The typed stores never move the cursor, order or restriction of the raw
// table that older code walks.
TEST(TypedStores, LookUpsLeaveTheRawCursorAlone)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    for (const char *id : {"1", "2", "3"})
        stores.history().insert(upload(ServiceA, QString::fromLatin1(id), QStringLiteral("Uploaded")));
    stores.history().insert(upload(ServiceB, QStringLiteral("2"), QStringLiteral("Uploaded")));
    // The restriction leaves one of the four rows in view, script 2 of service A. Script 2 of
    // service B and the other scripts of service A are hidden from the raw table, but not from the
    // typed store.
    DataTable &raw = stores.historyTable;
    raw.setMasterRestriction({HistoryColumn::ScriptId, HistoryColumn::ServiceId}, {QStringLiteral("2"), ServiceA});
    raw.first();
    ASSERT_EQ(raw.recordCount(), 1);

    // The typed store counts all four rows although the raw table shows one.
    EXPECT_EQ(stores.history().rows().size(), 4u);
    EXPECT_EQ(stores.history().historyOf(ServiceB, QStringLiteral("2")).size(), 1u);
    // This row fits the raw restriction, so it joins the view; the one removed next was outside
    // it.
    stores.history().insert(upload(ServiceA, QStringLiteral("2"), QStringLiteral("again")));
    EXPECT_EQ(stores.history().removeOf(ServiceA, QStringLiteral("3")), 1);

    EXPECT_TRUE(raw.hasMasterRestriction());
    // Now two rows are in view, the first one and the one just inserted, without the restriction
    // being set again.
    EXPECT_EQ(raw.recordCount(), 2);
    EXPECT_EQ(raw.text(HistoryColumn::ServiceId), ServiceA);
    EXPECT_EQ(raw.text(HistoryColumn::ScriptId), QStringLiteral("2"));
    // Clears the hidden rows too. There were four, one was added and one removed, so four are
    // deleted, though the raw table showed only two of them.
    EXPECT_EQ(stores.history().clear(), 4);
    EXPECT_TRUE(raw.isEmpty());
}
