/*
 * Tests the application core from stored files to uploads: start-up, selection, runs, batches,
 * schedules, input rows and synchronisation. A typical test writes stores into a scratch folder,
 * starts an AppCore on it, drives one of its controllers and then checks history rows, files, log
 * lines or signals. Time comes from a manual clock, so a schedule fires when a test sets the clock
 * and calls checkNow(). Uploads go to a local service. Tests of the fixture ask for the database
 * server first, because SetUp() prepares nothing without one.
 */
#include "app/AppCore.h"
#include "app/BatchRunner.h"
#include "app/ResultPageModel.h"
#include "app/RunController.h"
#include "app/ScheduleController.h"
#include "app/ScriptBrowser.h"
#include "app/ServiceController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include "catalog/InputDataset.h"
#include "run/JobQueue.h"
#include "run/ScriptQuery.h"
#include "schedule/EventList.h"
#include "schedule/ScheduledEvent.h"
#include "service/ScriptSynchronizer.h"
#include "support/AppFolder.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "util/Error.h"

using namespace qv;
using qvtest::AppFolder;
using qvtest::ScratchDatabase;

namespace {

// Both services get a script with the id 7, so code that looked a script up by its id alone would
// reach the wrong one.
const QString ServiceA = QStringLiteral("http://a.example/api/");
const QString ServiceB = QStringLiteral("b.example/api");

// A script with a section for each of two database products. The PostgreSQL one asks for a table
// the test database lacks and the MySQL one for two tables it has, so the check should settle on
// MySQL. That query is a count and gives one row.
QString twoProductScript()
{
    return QStringLiteral(
        "#SQL_OPTIONS#\nPROVIDERS=2\nPROVIDER1=PostgreSQL\nPROVIDER1_VALIDATE_TABLES=nosuch\n"
        "PROVIDER2=MySQL\nPROVIDER2_VALIDATE_TABLES=person,visit\n#SQL_OPTIONS#\n"
        "#PROVIDER1_SQL#\nSELECT 'pg' AS x\n#PROVIDER1_SQL#\n"
        "#PROVIDER2_SQL#\nSELECT COUNT(*) AS n FROM visit WHERE hoscode = :hoscode\n#PROVIDER2_SQL#\n");
}

// A core made by a test refers to the clock and the alert list kept here. It is a local of the
// test body, so it is destroyed before them.
class AppCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a server the setup ends here and db stays null, which is why the tests check for
        // the server before they touch it.
        server = qvtest::mysqlServer();
        if (!server.available())
            return;
        db = std::make_unique<ScratchDatabase>(ScratchDatabase::Kind::MySql);
        // Two of the three persons carry hoscode 10669. Script 7 of service A filters by that code
        // and gives two rows; script 7 of service B does not filter and counts all three in one
        // row.
        db->exec({QStringLiteral("CREATE TABLE person (pid INT PRIMARY KEY, hoscode VARCHAR(5), name VARCHAR(50))"),
                  QStringLiteral("CREATE TABLE visit (vn INT PRIMARY KEY, hoscode VARCHAR(5), vstdate DATE)"),
                  QStringLiteral("INSERT INTO person VALUES (1,'10669','สมชาย'),(2,'10669','มาลี'),(3,'99999','x')"),
                  QStringLiteral("INSERT INTO visit VALUES (1,'10669','2014-11-01'),(2,'10669','2014-11-02')")});
        folder.writeProfile(AppFolder::sampleProfile());
        // start() hands back an error text; an empty one means the service is up.
        const QString started = collector.start({QStringLiteral("--upload-path"), QStringLiteral("/upload")});
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        Stores stores;
        stores.setFolder(folder.path());
        folder.addService(stores, ServiceA, QStringLiteral("Service A"), server, db->name(), QStringLiteral("MySQL"),
                          collector.url(QStringLiteral("/upload")));
        folder.addService(stores, ServiceB, QStringLiteral("Service B"), server, db->name(), QStringLiteral("MySQL"),
                          collector.url(QStringLiteral("/upload")));
        // The four scripts cover the cases the tests need: one with a parameter, one plain count,
        // one that must fail on a missing table, and one with two product sections.
        AppFolder::addScript(stores, ServiceA, QStringLiteral("7"), QStringLiteral("A seven"),
                             QStringLiteral("SELECT name FROM person WHERE hoscode = :hoscode ORDER BY pid"));
        AppFolder::addScript(stores, ServiceB, QStringLiteral("7"), QStringLiteral("B seven"),
                             QStringLiteral("SELECT COUNT(*) AS n FROM person"));
        AppFolder::addScript(stores, ServiceB, QStringLiteral("9"), QStringLiteral("B nine"),
                             QStringLiteral("SELECT * FROM no_such_table"));
        AppFolder::addScript(stores, ServiceB, QStringLiteral("10"), QStringLiteral("B ten"), twoProductScript());
        // Saved to disk because the core under test loads stores of its own from this folder.
        stores.saveRegScripts();
        stores.saveScripts();
    }

    // Builds a core on the fixture's folder without starting it, so that a test can still prepare
    // files or connect signals. Alert titles are gathered in order; the core is the context
    // object, so the connection ends with it.
    std::unique_ptr<AppCore> makeCore()
    {
        AppCore::Options options;
        options.appDir = folder.path();
        options.keyFolder = folder.keyFolder();
        auto core = std::make_unique<AppCore>(clock, options);
        QObject::connect(&core->notifier(), &Notifier::alertRaised, core.get(),
                         [this](const QString &title, const QString &, int) { alerts << title; });
        return core;
    }

    qvtest::ServerInfo server;
    // History rows of one script, as the store holds them.
    static QStringList historyOf(Stores &stores, const ScriptKey &key)
    {
        DataTable &h = stores.historyTable;
        // Lifted first, so the walk is not limited to the rows of the script selected at the
        // moment. The loop then picks by both parts of the key, since the id alone is not unique.
        h.clearMasterRestriction();
        QStringList rows;
        for (h.first(); !h.eof(); h.next())
            if (h.text("parent_id") == key.parentId && h.text("id") == key.id)
                rows << h.text("file_id") + " " + h.text("file_status");
        return rows;
    }

    std::unique_ptr<ScratchDatabase> db;
    qvtest::LocalService collector;
    AppFolder folder;
    // Half an hour before the 9:30 plans that several tests store.
    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
    QStringList alerts;
};

} // namespace

// An empty folder is a valid start. The work folders appear, but a store file must not, neither at
// start-up nor at shutdown.
TEST(AppCoreStartup, EmptyFolderCreatesOnlyTheWorkFolders)
{
    AppFolder folder;
    ManualClock clock;
    AppCore::Options options;
    options.appDir = folder.path();
    options.keyFolder = folder.keyFolder();
    AppCore core(clock, options);
    core.start({});
    EXPECT_TRUE(core.catalog().services().empty());
    EXPECT_TRUE(QDir(folder.file("Tmp")).exists());
    EXPECT_TRUE(QDir(folder.file("Export")).exists());
    EXPECT_FALSE(QFile::exists(folder.file("scripts.xml")));
    // The synchronisation timer runs even though there is no service to ask yet.
    EXPECT_TRUE(core.services().syncTimer().isActive());
    EXPECT_EQ(core.services().syncTimer().interval(), 5000);
    EXPECT_EQ(core.params().years().first(), "2558");
    core.shutdown();
    EXPECT_FALSE(QFile::exists(folder.file("scripts.xml")));
}

// The XML breaks off inside its field list. start() has to throw, name the file so the user knows
// which one is damaged, and leave the timer off.
TEST(AppCoreStartup, UnreadableStoreStopsStartUpWithTheFileNamed)
{
    AppFolder folder;
    QFile f(folder.file("scripts.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    f.close();
    ManualClock clock;
    AppCore::Options options;
    options.appDir = folder.path();
    options.keyFolder = folder.keyFolder();
    AppCore core(clock, options);
    try {
        core.start({});
        FAIL() << "start-up went on with a broken store";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains("scripts.xml")) << e.message().toStdString();
    }
    EXPECT_FALSE(core.services().syncTimer().isActive());
}

// The catalog is built and the schedules registered while the history is
// still being read: a history that cannot be read still leaves the catalog,
// the schedules and their corrected next runs out.
TEST(AppCoreStartup, UnreadableHistoryLeavesTheCatalogAndTheSchedulesOut)
{
    AppFolder folder;
    {
        // These stores live in a scope of their own and are gone before a core opens the same
        // folder.
        Stores stores;
        stores.setFolder(folder.path());
        ServiceRow service;
        service.id = QStringLiteral("http://scripts.example/api");
        service.name = QStringLiteral("Service");
        stores.services().insert(service);
        AppFolder::addScript(stores, service.id, QStringLiteral("7"), QStringLiteral("Seven"),
                             QStringLiteral("SELECT 1"));
        ASSERT_TRUE(stores.scriptsTable.locate({"parent_id", "id"}, {service.id, "7"}));
        stores.scriptsTable.edit();
        // The first three fields are second, minute and hour, so this plan is due at 9:30:00 each
        // day.
        stores.scriptsTable.setValue("event_cron_string", "0 30 9 * * * *");
        stores.scriptsTable.setValue("event_enable", true);
        // A time long past. Start-up corrects it when it registers the schedule, so a changed row
        // shows that registration took place.
        stores.scriptsTable.setValue("event_next_run", QDateTime(QDate(2014, 1, 1), QTime(0, 0)));
        stores.scriptsTable.post();
        stores.saveRegScripts();
        stores.saveScripts();
    }
    QFile f(folder.file("history.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    f.close();
    ManualClock clock;
    AppCore::Options options;
    options.appDir = folder.path();
    options.keyFolder = folder.keyFolder();
    {
        // The failed core is destroyed at the end of this block, before a second one starts on the
        // same folder.
        AppCore core(clock, options);
        try {
            core.start({});
            FAIL() << "start-up went on with a broken history";
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains("history.xml")) << e.message().toStdString();
        }
        EXPECT_TRUE(core.catalog().services().empty());
        EXPECT_EQ(core.events().count(), 0);
        EXPECT_FALSE(core.stores().scriptsTable.hasPendingChanges()) << "a corrected next run was kept";
        EXPECT_FALSE(core.services().syncTimer().isActive());
    }
    // With the damaged file gone the same folder starts normally, which shows that the history
    // alone was in the way.
    ASSERT_TRUE(QFile::remove(folder.file("history.xml")));
    AppCore core(clock, options);
    core.start({});
    EXPECT_EQ(core.catalog().services().size(), 1u);
    EXPECT_EQ(core.events().count(), 1);
    // Pending means the correction is in the table but not in the file.
    EXPECT_TRUE(core.stores().scriptsTable.hasPendingChanges()) << "the stale next run is corrected in memory";
}

// Ids are ordered as text, so 10 comes before 7 and 9. The second half selects script 7 of each
// service in turn and checks that the browser and the current row of the table both follow the
// full key.
TEST_F(AppCoreTest, CatalogNumbersScriptsByIdTextAndKeepsServicesApart)
{
    QV_REQUIRE_SERVER(server);
    auto core = makeCore();
    core->start({});
    ASSERT_EQ(core->catalog().services().size(), 2u);
    const CatalogNode *b = core->catalog().findService(ServiceB);
    ASSERT_NE(b, nullptr);
    QStringList texts;
    // The node's first child is an entry of its own and takes no number; the numbering starts with
    // the scripts after it.
    for (const auto &child : b->children())
        texts << child->text();
    EXPECT_EQ(texts, (QStringList{"Optimize data", "1. B ten", "2. B seven", "3. B nine"}));

    ASSERT_TRUE(core->browser().select({ServiceB, QStringLiteral("7")}));
    EXPECT_EQ(core->browser().selectedService()->id, ServiceB);
    EXPECT_EQ(core->browser().view().title, "B seven");
    ASSERT_TRUE(core->browser().select({ServiceA, QStringLiteral("7")}));
    EXPECT_EQ(core->browser().selectedService()->id, ServiceA);
    EXPECT_EQ(core->stores().scriptsTable.text("parent_id"), ServiceA);
    // What a script without an options block reports as its product.
    EXPECT_EQ(core->browser().view().dbVender, "NOT_SPECIFIC");
}

// Follows one run from the selection through the result pages and the grid's model to the order of
// the log lines, then checks what is left after selecting away and back.
TEST_F(AppCoreTest, RunShowsResultAndLogsInOrder)
{
    QV_REQUIRE_SERVER(server);
    auto core = makeCore();
    core->start({});
    ASSERT_TRUE(core->browser().select({ServiceA, QStringLiteral("7")}));
    // There is nothing to submit before a run has produced a result.
    EXPECT_FALSE(core->browser().view().submitEnabled);
    ASSERT_TRUE(core->runs().run({ServiceA, QStringLiteral("7")}).succeeded());
    EXPECT_TRUE(core->browser().view().submitEnabled);
    EXPECT_EQ(core->browser().view().recordCountText, "2 record(s).");
    EXPECT_TRUE(core->browser().view().resultOpen);
    EXPECT_EQ(core->runs().columnsOf({ServiceA, "7"}), QStringList{"name"});
    // The grid asks for a page of the result held in the worker.
    QList<QVariantList> page;
    int pageStart = -1;
    QEventLoop wait;
    // Connected before the request, because the page arrives by signal and not as a return value.
    // Pages of other scripts are passed over.
    QObject::connect(&core->runs(), &RunController::pageReady, &wait,
                     [&](const ScriptKey &key, int first, const QList<QVariantList> &rows) {
                         if (key == ScriptKey{ServiceA, "7"}) {
                             pageStart = first;
                             page = rows;
                             wait.quit();
                         }
                     });
    // Rows count from 0. Starting at row 1 of 2 and asking for 10 leaves just the second row to
    // deliver.
    core->runs().fetchPage({ServiceA, "7"}, 1, 10);
    wait.exec();
    EXPECT_EQ(pageStart, 1);
    ASSERT_EQ(page.size(), 1) << "the page runs past the last row";
    EXPECT_EQ(page.first().value(0).toString(), "มาลี");
    // The grid's model: empty cells until the page arrives, then the values.
    ResultPageModel model(core->runs());
    model.setScript({ServiceA, "7"});
    // The row count is known at once from the finished run, before any cell has a value.
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "name");
    EXPECT_FALSE(model.data(model.index(1, 0)).isValid());
    QEventLoop arrived;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &arrived, &QEventLoop::quit);
    // Ends with the first dataChanged of the model, which tells that values have arrived.
    arrived.exec();
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "สมชาย");
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "มาลี");

    // A copy of the page. The checks below compare positions in it, and the same copy serves later
    // to test that the log is restored.
    const QStringList lines = core->log().lines();
    const auto start = std::find_if(lines.begin(), lines.end(),
                                    [](const QString &l) { return l.contains(" กำลังประมวลผล 7"); });
    const auto end = std::find_if(lines.begin(), lines.end(),
                                  [](const QString &l) { return l.contains("ประมวลผลเสร็จสิ้น"); });
    // Tested before the positions are compared, since an iterator at the end would still yield a
    // number and could pass the order checks by chance.
    ASSERT_NE(start, lines.end());
    ASSERT_NE(end, lines.end());
    EXPECT_LT(start - lines.begin(), end - lines.begin());
    // The trace of the connect and the probe comes before the start line, the
    // script statement's between the start and end lines.
    const auto probe = std::find_if(lines.begin(), lines.end(),
                                    [](const QString &l) { return l.contains("SELECT NOW() AS cur_datetime"); });
    const auto statement = std::find_if(lines.begin(), lines.end(),
                                        [](const QString &l) { return l.contains("SELECT name FROM person"); });
    ASSERT_NE(probe, lines.end());
    ASSERT_NE(statement, lines.end());
    EXPECT_LT(probe - lines.begin(), start - lines.begin());
    EXPECT_GT(statement - lines.begin(), start - lines.begin());
    EXPECT_LT(statement - lines.begin(), end - lines.begin());
    // The code is not in the script's text, which says :hoscode, so finding it in the log means
    // that bound values are traced.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &l) { return l.contains("10669"); }))
        << "the trace shows parameter values";
    EXPECT_FALSE(core->log().text().contains(server.password)) << "the password reached the log";
    // The script keeps its log copy; selecting another script and coming back restores it.
    ASSERT_TRUE(core->browser().select({ServiceB, QStringLiteral("7")}));
    ASSERT_TRUE(core->browser().select({ServiceA, QStringLiteral("7")}));
    // Equal to the copy taken earlier: selecting the other script in between has added no line to
    // this script's page.
    EXPECT_EQ(core->log().lines(), lines);
    EXPECT_EQ(core->browser().view().recordCountText, "2 record(s).");
    EXPECT_FALSE(core->browser().view().submitEnabled) << "a plain script must be run again before submitting";
}

// Selecting the script is enough to run the check. The first section drops out for want of its
// table, so the editor shows the second, and the run afterwards uses that one and gets the single
// row of its count.
TEST_F(AppCoreTest, OptionsBlockPicksTheMatchingProduct)
{
    QV_REQUIRE_SERVER(server);
    auto core = makeCore();
    core->start({});
    ASSERT_TRUE(core->browser().select({ServiceB, QStringLiteral("10")}));
    EXPECT_EQ(core->browser().view().dbVender, "MySQL");
    EXPECT_TRUE(core->browser().view().editorText.contains("FROM visit"));
    ASSERT_TRUE(core->runs().run({ServiceB, QStringLiteral("10")}).succeeded());
    EXPECT_EQ(core->browser().view().recordCountText, "1 record(s).");
}

// A batch goes on after a script that fails and after a key that no service has. Of the four keys
// two are sent, script 9 fails in the database, and the unknown one raises no alert.
TEST_F(AppCoreTest, BatchRunsEachScriptAndSubmitsOnlyOpenResults)
{
    QV_REQUIRE_SERVER(server);
    auto core = makeCore();
    core->start({});
    core->batch().runAndSubmit({{ServiceA, "7"}, {ServiceB, "9"}, {ServiceB, "7"}, {ServiceB, "missing"}});
    // Two services with a script 7: each is run and submitted once; 9 fails to run.
    EXPECT_EQ(historyOf(core->stores(), {ServiceA, "7"}).size(), 1);
    EXPECT_EQ(historyOf(core->stores(), {ServiceB, "7"}).size(), 1);
    EXPECT_TRUE(historyOf(core->stores(), {ServiceB, "9"}).isEmpty());
    EXPECT_EQ(collector.uploads().size(), 2);
    // The alerts follow the order of the keys, so the failure stands between the two uploads.
    EXPECT_EQ(alerts, (QStringList{"Uploaded!", "Error:", "Uploaded!"}));
    // The file id is built from the script id, the hospital code and the year, in this order.
    EXPECT_TRUE(historyOf(core->stores(), {ServiceA, "7"}).first().startsWith("7_10669_2014_"))
        << historyOf(core->stores(), {ServiceA, "7"}).first().toStdString();
    // Read back from disk, which shows that the history was saved and not just changed in memory.
    Stores reloaded;
    reloaded.load(folder.path());
    EXPECT_EQ(historyOf(reloaded, {ServiceB, "7"}), historyOf(core->stores(), {ServiceB, "7"}));
}

// Follows a schedule from the stored file to the upload: it is registered at start-up, fires once
// when its time comes, runs the script of its own service, moves on to the next day and is gone
// from the file after clearAll().
TEST_F(AppCoreTest, StoredScheduleIsRegisteredAndFiresRunAndSubmit)
{
    QV_REQUIRE_SERVER(server);
    {
        Stores stores;
        // load() is used because the scripts written by SetUp() have to stay in the file.
        stores.load(folder.path());
        ASSERT_TRUE(stores.scriptsTable.locate({"parent_id", "id"}, {ServiceB, "7"}));
        stores.scriptsTable.edit();
        stores.scriptsTable.setValue("event_cron_string", "0 30 9 * * * *");
        stores.scriptsTable.setValue("event_enable", true);
        stores.scriptsTable.setValue("event_valid_from", QDateTime(QDate(2014, 11, 1), QTime(0, 0)));
        // Ten months before the clock's time, so start-up has to work out a new one.
        stores.scriptsTable.setValue("event_next_run", QDateTime(QDate(2014, 1, 1), QTime(0, 0)));
        stores.scriptsTable.post();
        stores.saveScripts();
    }
    // The file as it is before the start, to be compared byte for byte afterwards.
    const QByteArray before = [&] {
        QFile f(folder.file("scripts.xml"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    auto core = makeCore();
    core->start({});
    // An event is named by a "t" followed by the service id and the script id.
    ScheduledEvent *event = core->events().find("t" + ServiceB + "7");
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(event->isRunning());
    // The clock stands at 9:00, so the next time the plan is due is 9:30 of the same day.
    EXPECT_EQ(event->nextEvent(), QDateTime(QDate(2014, 11, 5), QTime(9, 30)));
    ASSERT_TRUE(core->browser().locateScriptRow({ServiceB, "7"}));
    EXPECT_EQ(core->stores().scriptsTable.value("event_next_run").toDateTime(),
              QDateTime(QDate(2014, 11, 5), QTime(9, 30)));
    QFile f(folder.file("scripts.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before) << "start-up must not write the corrected next run";
    f.close();

    QStringList logLines; // watch lines as they come
    QObject::connect(&core->log(), &LogPage::lineAdded, core.get(), [&](const QString &l) { logLines << l; });
    // Exactly the planned moment. checkNow() fires what is due by this clock without any real
    // waiting.
    clock.set(QDateTime(QDate(2014, 11, 5), QTime(9, 30, 0)));
    core->events().checkNow();
    ASSERT_EQ(historyOf(core->stores(), {ServiceB, "7"}).size(), 1);
    EXPECT_TRUE(historyOf(core->stores(), {ServiceB, "7"}).first().endsWith(" Uploaded"));
    EXPECT_TRUE(historyOf(core->stores(), {ServiceA, "7"}).isEmpty()) << "the other service's script 7 ran";
    EXPECT_TRUE(logLines.join('\n').contains("Event one was trigered at : "));
    EXPECT_TRUE(alerts.isEmpty()) << "a scheduled submission raised an alert";
    ASSERT_TRUE(core->browser().locateScriptRow({ServiceB, "7"}));
    EXPECT_EQ(core->stores().scriptsTable.text("event_last_status"), "Uploaded");
    // The same time one day later, because today's moment has now been used.
    EXPECT_EQ(core->stores().scriptsTable.value("event_next_run").toDateTime(),
              QDateTime(QDate(2014, 11, 6), QTime(9, 30)));
    // The clock has not moved, and the moment already handled must not count as due again.
    core->events().checkNow();
    EXPECT_EQ(historyOf(core->stores(), {ServiceB, "7"}).size(), 1) << "one moment fired twice";

    core->schedules().clearAll();
    EXPECT_EQ(core->events().count(), 0);
    // clearAll() has to reach the file too, or the schedule would be back at the next start.
    Stores reloaded;
    reloaded.load(folder.path());
    ASSERT_TRUE(reloaded.scriptsTable.locate({"parent_id", "id"}, {ServiceB, "7"}));
    EXPECT_EQ(reloaded.scriptsTable.text("event_cron_string"), "");
    EXPECT_FALSE(reloaded.scriptsTable.value("event_enable").toBool());
}

// Event names are joined from two ids, so different scripts can end up with the same name. Both
// plans must be registered all the same, and a firing may touch only the history and next run of
// its own script.
TEST_F(AppCoreTest, ScriptsWhoseEventNamesClashRunOnTheirOwnPlans)
{
    QV_REQUIRE_SERVER(server);
    // "t" + "http://c.example/a" + "12" is also "t" + "http://c.example/a1" + "2".
    const ScriptKey twelve{"http://c.example/a", "12"};
    const ScriptKey two{"http://c.example/a1", "2"};
    const QDateTime today930(QDate(2014, 11, 5), QTime(9, 30));
    const QDateTime today945(QDate(2014, 11, 5), QTime(9, 45));
    {
        Stores stores;
        stores.load(folder.path());
        const QString upload = collector.url(QStringLiteral("/upload"));
        folder.addService(stores, twelve.parentId, "Service C", server, db->name(), "MySQL", upload);
        folder.addService(stores, two.parentId, "Service C1", server, db->name(), "MySQL", upload);
        AppFolder::addScript(stores, twelve.parentId, twelve.id, "C twelve", "SELECT 12 AS n");
        AppFolder::addScript(stores, two.parentId, two.id, "C1 two", "SELECT 2 AS n");
        // Fifteen minutes lie between the two plans, so the clock can be set to a moment at which
        // just one of them is due.
        for (const auto &[key, plan] : {std::pair{twelve, "0 30 9 * * * *"}, std::pair{two, "0 45 9 * * * *"}}) {
            ASSERT_TRUE(stores.scriptsTable.locate({"parent_id", "id"}, {key.parentId, key.id}));
            stores.scriptsTable.edit();
            stores.scriptsTable.setValue("event_cron_string", plan);
            stores.scriptsTable.setValue("event_enable", true);
            stores.scriptsTable.setValue("event_valid_from", QDateTime(QDate(2014, 11, 1), QTime(0, 0)));
            stores.scriptsTable.post();
        }
        stores.saveRegScripts();
        stores.saveScripts();
    }
    auto core = makeCore();
    core->start({});
    ASSERT_EQ(core->events().count(), 2);
    // Moves the table to the script's row and reads it at once. EXPECT is used because ASSERT
    // returns without a value and does not compile in a function that returns one.
    auto nextRun = [&](const ScriptKey &key) {
        EXPECT_TRUE(core->browser().locateScriptRow(key));
        return core->stores().scriptsTable.value("event_next_run").toDateTime();
    };
    EXPECT_EQ(nextRun(twelve), today930);
    EXPECT_EQ(nextRun(two), today945);

    // Only the first plan is due. The second script must keep both its empty history and its time
    // of 9:45.
    clock.set(today930);
    core->events().checkNow();
    EXPECT_EQ(historyOf(core->stores(), twelve).size(), 1);
    EXPECT_TRUE(historyOf(core->stores(), two).isEmpty()) << "the other script ran on this plan";
    EXPECT_EQ(nextRun(twelve), today930.addDays(1));
    EXPECT_EQ(nextRun(two), today945) << "the other script's next run was overwritten";

    // Now the second plan is due. The first script already stands at tomorrow and must not run
    // again.
    clock.set(today945);
    core->events().checkNow();
    EXPECT_EQ(historyOf(core->stores(), twelve).size(), 1);
    EXPECT_EQ(historyOf(core->stores(), two).size(), 1);
    EXPECT_EQ(nextRun(twelve), today930.addDays(1));
    EXPECT_EQ(nextRun(two), today945.addDays(1));
}

// A user can still be typing into a form when its script is taken away. The pending row then has
// no script to belong to, and post() must refuse it with a message that names the script.
TEST_F(AppCoreTest, InputRowOfARemovedScriptIsRefusedNotSaved)
{
    QV_REQUIRE_SERVER(server);
    // The demo form from the source tree. Its rows are stored in Data/data_demo_vaccine.xml, the
    // file the test looks for.
    QFile form(QStringLiteral(QV_SOURCE_DIR "/examples/demo/scripts/input_form.txt"));
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    {
        Stores stores;
        stores.load(folder.path());
        AppFolder::addScript(stores, ServiceA, "20", "A form", QString::fromUtf8(form.readAll()));
        stores.saveScripts();
    }
    auto core = makeCore();
    core->start({});
    ASSERT_TRUE(core->browser().select({ServiceA, "20"}));
    ASSERT_EQ(core->browser().view().dbVender, "FORM_INPUT");
    // Opens a new row and fills one field, but does not post it, so the edit is still pending when
    // the service goes.
    core->input().append();
    core->input().setValue("note", "typed while the script went away");

    core->services().removeService(ServiceA); // frees the script's record, as a synchronisation does
    try {
        core->input().post();
        ADD_FAILURE() << "the row of a removed script was saved";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains("\"A form\" (id 20) no longer exists")) << e.message().toStdString();
    }
    // The refusal has to come before anything is written.
    EXPECT_FALSE(QFile::exists(folder.file("Data/data_demo_vaccine.xml")));
    // The browser must remain usable after the error, with the other service's scripts still in
    // place.
    ASSERT_TRUE(core->browser().select({ServiceB, "7"}));
    EXPECT_EQ(core->browser().view().title, "B seven");
}

// The resident agent's unattended work: a script whose database is out of
// reach fails its scheduled run and then the selection handling after a
// synchronisation; neither may stop the timers or the other schedules.
TEST(AppCoreUnattended, FailuresInTimersAndSchedulesAreLoggedAndTheAgentGoesOn)
{
    const QString service = QStringLiteral("http://127.0.0.1:1/api");
    AppFolder folder;
    folder.writeProfile(AppFolder::sampleProfile());
    {
        Stores stores;
        stores.setFolder(folder.path());
        // The database named here does not answer.
        qvtest::ServerInfo nowhere;
        nowhere.host = QStringLiteral("127.0.0.1");
        // Nothing is expected to listen on port 1 of the local machine, so the connection fails
        // without a server or a network being needed.
        nowhere.port = 1;
        nowhere.user = QStringLiteral("nobody");
        folder.addService(stores, service, QStringLiteral("Service"), nowhere, QStringLiteral("nodb"),
                          QStringLiteral("MySQL"), QStringLiteral("http://127.0.0.1:1/upload"));
        // Both scripts have product sections that ask for tables, so a check of either one needs
        // the database that does not answer.
        AppFolder::addScript(stores, service, QStringLiteral("3"), QStringLiteral("Three"), twoProductScript());
        AppFolder::addScript(stores, service, QStringLiteral("4"), QStringLiteral("Four"), twoProductScript());
        // Script 3 is due at 9:30 and script 4 at 10:00, which lets the first fail before the
        // second has its turn.
        const QStringList plans = {QStringLiteral("0 30 9 * * * *"), QStringLiteral("0 0 10 * * * *")};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(stores.scriptsTable.locate({"parent_id", "id"}, {service, QString::number(3 + i)}));
            stores.scriptsTable.edit();
            stores.scriptsTable.setValue("event_cron_string", plans[i]);
            stores.scriptsTable.setValue("event_enable", true);
            stores.scriptsTable.post();
        }
        stores.saveRegScripts();
        stores.saveScripts();
    }
    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
    AppCore::Options options;
    options.appDir = folder.path();
    options.keyFolder = folder.keyFolder();
    AppCore core(clock, options);
    QStringList logLines;
    // Gathered by signal, so the test can clear its own list between the steps and look at new
    // lines alone.
    QObject::connect(&core.log(), &LogPage::lineAdded, &core, [&](const QString &l) { logLines << l; });
    core.start({});

    clock.set(QDateTime(QDate(2014, 11, 5), QTime(9, 30)));
    // Has to return normally: the failure of an unattended run goes to the log and is not thrown
    // to the caller.
    core.events().checkNow();
    EXPECT_TRUE(logLines.join('\n').contains("Exception class name = EDatabaseError"));
    EXPECT_EQ(core.browser().selectedScript(), nullptr) << "the scheduled run selected its script";
    // Someone looks at script 3: its check fails, and the selection stays on it.
    EXPECT_THROW(core.browser().select({service, "3"}), Error);
    ASSERT_NE(core.browser().selectedScript(), nullptr);
    EXPECT_EQ(core.browser().selectedScript()->id, "3");

    // The synchronisation timer's tick, as the event loop delivers it.
    logLines.clear();
    // An interval of 0 makes the timer due at once, so the test goes through the real timeout and
    // not through a direct call.
    core.services().syncTimer().start(0);
    // The number of rounds is bounded, so a tick that does not come fails the assertion below
    // instead of hanging the test.
    for (int i = 0; i < 200 && core.services().synchronizer().runCount() == 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(core.services().synchronizer().runCount(), 1);
    EXPECT_TRUE(core.statusPanel(3).contains("[Failed]")) << core.statusPanel(3).toStdString();
    EXPECT_TRUE(logLines.join('\n').contains("Exception class name = EDatabaseError"))
        << logLines.join('\n').toStdString();
    // The timer must be running again after the failed round, or the agent would synchronise no
    // more.
    EXPECT_TRUE(core.services().syncTimer().isActive());

    // The other schedule still fires.
    ScheduledEvent *four = core.events().find("t" + service + "4");
    ASSERT_NE(four, nullptr);
    clock.set(QDateTime(QDate(2014, 11, 5), QTime(10, 0)));
    core.events().checkNow();
    // This run has no database either and leaves no upload, so the moment of firing is what can be
    // checked.
    EXPECT_EQ(four->lastFired(), QDateTime(QDate(2014, 11, 5), QTime(10, 0)));
    EXPECT_EQ(core.browser().selectedScript()->id, "3") << "the firing moved the selection";
    core.shutdown();
}

// A schedule fires while the user works on another script: the firing runs
// its own script by key and leaves the user's view, pending row, log page
// and scratch files as they were.
TEST_F(AppCoreTest, ScheduleFiringLeavesTheUsersViewAlone)
{
    QV_REQUIRE_SERVER(server);
    QFile form(QStringLiteral(QV_SOURCE_DIR "/examples/demo/scripts/input_form.txt"));
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    {
        Stores stores;
        stores.load(folder.path());
        AppFolder::addScript(stores, ServiceA, "20", "A form", QString::fromUtf8(form.readAll()));
        // Script 10 is the one scheduled because it needs a product check before it runs, which
        // gives the firing more chances to disturb the view.
        ASSERT_TRUE(stores.scriptsTable.locate({"parent_id", "id"}, {ServiceB, "10"}));
        stores.scriptsTable.edit();
        stores.scriptsTable.setValue("event_cron_string", "0 30 9 * * * *");
        stores.scriptsTable.setValue("event_enable", true);
        stores.scriptsTable.setValue("event_valid_from", QDateTime(QDate(2014, 11, 1), QTime(0, 0)));
        stores.scriptsTable.post();
        stores.saveScripts();
    }
    auto core = makeCore();
    core->start({});
    ASSERT_TRUE(core->browser().select({ServiceA, "20"}));
    ASSERT_EQ(core->browser().view().dbVender, "FORM_INPUT");
    core->input().append();
    // Left unposted on purpose: a pending row is what a change of selection would post or lose.
    core->input().setValue("note", "half typed");
    core->log().add("a line the user is reading");

    // The files the shown form works with in the program folder. Their content is taken before the
    // firing and compared after it.
    const QStringList scratchFiles = {"tmp.xml", "tmp.ini", "tmp_template.xml", "tmp_gridlayout.ini"};
    // Base64 makes any bytes comparable as text, and a missing file has an entry of its own, so a
    // file that appears or vanishes counts as a difference.
    auto scratch = [&] {
        QStringList contents;
        for (const QString &name : scratchFiles) {
            QFile f(folder.file(name));
            contents << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().toBase64()) : "(none)");
        }
        return contents;
    }();
    // Makes sure there is something to compare; without it two missing files would pass as
    // unchanged.
    ASSERT_NE(scratch.first(), "(none)") << "showing the form wrote no scratch file";
    const QStringList pageBefore = core->log().lines();
    int viewChanges = 0;
    // Connected after the form has been shown, so the count starts at 0 and holds just what the
    // firing causes.
    QObject::connect(&core->browser(), &ScriptBrowser::viewChanged, core.get(), [&] { ++viewChanges; });
    QList<ScriptKey> fired;
    QObject::connect(&core->schedules(), &ScheduleController::fired, core.get(),
                     [&](const ScriptKey &key) { fired << key; });

    clock.set(QDateTime(QDate(2014, 11, 5), QTime(9, 30)));
    core->events().checkNow();

    // The fired script was checked against the database (its product block asks for tables), ran
    // its own MySQL section (one row) and was sent.
    ASSERT_EQ(fired, (QList<ScriptKey>{{ServiceB, "10"}}));
    ASSERT_EQ(historyOf(core->stores(), {ServiceB, "10"}).size(), 1);
    // The file id ends in the number of rows, seven digits wide: one row gives 0000001.
    EXPECT_TRUE(historyOf(core->stores(), {ServiceB, "10"}).first().endsWith("_0000001 Uploaded"))
        << historyOf(core->stores(), {ServiceB, "10"}).first().toStdString();
    EXPECT_EQ(collector.uploads().size(), 1);
    // The log lines of the firing are looked for on the script's own record, since the page on
    // screen belongs to the user's script.
    const CatalogNode *firedNode = core->catalog().findScript(ServiceB, "10");
    EXPECT_TRUE(firedNode->script()->log.join('\n').contains("Event one was trigered at : "))
        << "the firing is on the fired script's own log";

    // The user's side is untouched.
    EXPECT_EQ(core->browser().shownKey(), (ScriptKey{ServiceA, "20"}));
    EXPECT_EQ(core->browser().view().dbVender, "FORM_INPUT");
    // Not even a change that leads back to the same view is accepted.
    EXPECT_EQ(viewChanges, 0);
    EXPECT_EQ(core->log().lines(), pageBefore);
    EXPECT_TRUE(core->input().isEditing()) << "the pending row was posted or dropped";
    EXPECT_EQ(core->input().cds().value("note").toString(), "half typed");
    EXPECT_FALSE(QFile::exists(folder.file("Data/data_demo_vaccine.xml"))) << "the pending row was saved";
    // Read in the same way and order as before, so the two lists can be compared whole.
    const QStringList scratchAfter = [&] {
        QStringList contents;
        for (const QString &name : scratchFiles) {
            QFile f(folder.file(name));
            contents << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().toBase64()) : "(none)");
        }
        return contents;
    }();
    EXPECT_EQ(scratchAfter, scratch);
}

// A slow query runs in the worker: the main thread's event loop keeps
// turning, a person's second run is refused as busy, and a run asked by a
// caller that waits (command line, batch, schedule) runs after it.
TEST_F(AppCoreTest, SlowQueryLeavesTheEventLoopFreeAndASecondRunWaitsOrIsRefused)
{
    QV_REQUIRE_SERVER(server);
    {
        Stores stores;
        stores.load(folder.path());
        // Keeps the worker busy for three seconds.
        AppFolder::addScript(stores, ServiceB, "11", "B slow", "SELECT SLEEP(3) AS s");
        stores.saveScripts();
    }
    auto core = makeCore();
    core->start({});
    // Stopped so that a synchronisation cannot come due in the middle and mix its work with the
    // two runs.
    core->services().syncTimer().stop();
    QStringList finished;
    QObject::connect(&core->runs(), &RunController::runFinished, core.get(),
                     [&](const ScriptKey &key, const RunResult &) { finished << key.id; });
    int ticks = 0;
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // Counting ends with the first finished run, so ticks during the second one do not hide a
        // stall in the first.
        if (finished.isEmpty()) // counted only while the slow job runs
            ++ticks;
    });
    tick.start();

    // start() returns while the job is still running. run() further down returns with the result
    // of its own job.
    ASSERT_TRUE(core->runs().start({ServiceB, "11"}).ok);
    // Asked while the slow query is still running; the answer is an error value at once, not a
    // wait and not an exception.
    const CommandOutcome second = core->runs().start({ServiceA, "7"});
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.kind, ErrorKind::Busy);
    EXPECT_EQ(second.message, "Another job is running; try again when it has finished.");

    // The same script, now through the call that waits: it is not refused but runs after the slow
    // one.
    const RunResult queued = core->runs().run({ServiceA, "7"});
    EXPECT_TRUE(queued.succeeded());
    EXPECT_EQ(queued.recordCount, 2);
    EXPECT_EQ(finished, (QStringList{"11", "7"})) << "the runs interleaved or changed order";
    // Three seconds at 100 ms allow about 30 ticks; asking for half of them leaves room for a busy
    // machine.
    EXPECT_GE(ticks, 15) << "the main thread's timer stalled while the query ran";
    // The later run of another script has not closed this result.
    EXPECT_TRUE(core->runs().hasOpenResult({ServiceB, "11"}));
}

// A run keeps its rows in the scratch folder while the result is open: the
// grid's pages, the export and the submission read them from there, and the
// file goes with the result. A cancel while the rows come in leaves no
// result and no file.
TEST_F(AppCoreTest, RunKeepsItsRowsInTmpWhileTheResultIsOpen)
{
    QV_REQUIRE_SERVER(server);
    {
        Stores stores;
        stores.load(folder.path());
        // The sequence table of MariaDB supplies 5000 rows without filling a table first, and the
        // Thai text checks that the encoding survives on the way to disk and back.
        AppFolder::addScript(stores, ServiceA, "12", "A twelve",
                             "SELECT seq AS n, CONCAT('ชื่อ ', seq) AS name FROM seq_1_to_5000 "
                             "WHERE :hoscode <> '' ORDER BY seq");
        // Every pair of the two sequences is a row, 3000 times 1000, each with 100 characters of
        // padding. That is long enough for a cancel to arrive while rows are still coming in.
        AppFolder::addScript(stores, ServiceA, "13", "A thirteen",
                             "SELECT a.seq, REPEAT('z', 100) AS pad FROM seq_1_to_3000 a, seq_1_to_1000 b "
                             "WHERE :hoscode <> ''");
        stores.saveRegScripts();
        stores.saveScripts();
    }
    auto core = makeCore();
    core->start({});
    const ScriptKey key{ServiceA, "12"};
    // Lists the row files in Tmp. One open result has one file, so the count tells whether results
    // were closed and cleaned up.
    auto spillFiles = [&] { return QDir(folder.file("Tmp")).entryList({"*.spill"}, QDir::Files); };
    ASSERT_TRUE(core->runs().run(key).succeeded());
    EXPECT_EQ(core->runs().recordCountOf(key), 5000);
    EXPECT_EQ(spillFiles().size(), 1);

    QList<QVariantList> page;
    QEventLoop wait;
    QObject::connect(&core->runs(), &RunController::pageReady, &wait,
                     [&](const ScriptKey &k, int, const QList<QVariantList> &rows) {
                         if (k == key) {
                             page = rows;
                             wait.quit();
                         }
                     });
    // Rows 4990 to 4999 are left, so a request for 200 brings 10. The first of them has the number
    // 4991, because the sequence starts at 1 and the rows at 0.
    core->runs().fetchPage(key, 4990, 200);
    wait.exec();
    ASSERT_EQ(page.size(), 10);
    EXPECT_EQ(page.first().value(0).toInt(), 4991);
    EXPECT_EQ(page.last().value(1).toString(), "ชื่อ 5000");

    const QString csv = core->runs().exportCsv(key, folder.file("a12.csv"));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // One line of column names and 5000 rows.
    EXPECT_EQ(bytes.count("\r\n"), 5001);
    EXPECT_TRUE(bytes.endsWith("\"5000\",\"ชื่อ 5000\"\r\n"));

    const SubmitResult sent = core->runs().submit(key, SubmitTrigger::CommandLine);
    EXPECT_EQ(sent.succeeded, 1);
    // The row count is part of the file id.
    EXPECT_TRUE(sent.fileId.contains("5000")) << sent.fileId.toStdString();
    EXPECT_TRUE(spillFiles().isEmpty()) << "the submission closed the result but left its rows";

    // Three million rows, cancelled as they come in.
    const ScriptKey big{ServiceA, "13"};
    // The cancel is given from the progress signal once rows have been reported, so it hits a run
    // that is under way and not one still waiting to start.
    QObject::connect(&core->runs(), &RunController::progress, core.get(),
                     [&](const ScriptKey &k, const QString &stage, qint64 rows, qint64) {
                         if (k == big && stage == "run" && rows > 0)
                             core->runs().cancel();
                     });
    const RunResult cancelled = core->runs().run(big);
    // A cancelled run gives back a result without success, and the rows that had already arrived
    // are removed with it.
    EXPECT_FALSE(cancelled.succeeded());
    EXPECT_FALSE(core->runs().hasOpenResult(big));
    EXPECT_TRUE(spillFiles().isEmpty());
    EXPECT_FALSE(alerts.contains("Error:")) << "a cancel is not a failure of the script";
    // The next run of the script works on a fresh connection; a run again
    // replaces the rows of the one before.
    ASSERT_TRUE(core->runs().run(key).succeeded());
    EXPECT_EQ(core->runs().recordCountOf(key), 5000);
    // Two runs in a row without closing the first result: still one file, not two.
    ASSERT_TRUE(core->runs().run(key).succeeded());
    EXPECT_EQ(spillFiles().size(), 1);
}

// Once a result's rows are in Tmp its connection is let go: a run of every
// script must not hold a server connection per script (the server's limit
// is soon reached), while each result stays readable and can be sent.
TEST_F(AppCoreTest, RunAllKeepsEveryResultButNoConnection)
{
    QV_REQUIRE_SERVER(server);
    auto core = makeCore();
    core->start({});
    // Script 9 fails in here too, and the others must have their results all the same.
    core->batch().runAll();
    // Asked on the test's own connection, which CONNECTION_ID() leaves out of the count. The
    // scratch database is used by this test alone, so anything else found would belong to the
    // core.
    QSqlQuery count(QSqlDatabase::database(db->connectionName()));
    count.prepare("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND ID <> CONNECTION_ID()");
    count.addBindValue(db->name());
    ASSERT_TRUE(count.exec() && count.next()) << count.lastError().text().toStdString();
    EXPECT_EQ(count.value(0).toInt(), 0) << "open results hold their connections";
    // The three scripts that can succeed. Script 9 is checked separately to have left no open
    // result.
    for (const ScriptKey &key : {ScriptKey{ServiceA, "7"}, ScriptKey{ServiceB, "7"}, ScriptKey{ServiceB, "10"}})
        EXPECT_TRUE(core->runs().hasOpenResult(key)) << key.parentId.toStdString() << " " << key.id.toStdString();
    EXPECT_FALSE(core->runs().hasOpenResult({ServiceB, "9"}));
    EXPECT_EQ(core->runs().recordCountOf({ServiceA, "7"}), 2);
    // With no connection left, the rows in this export can come only from the file in Tmp.
    const QString csv = core->runs().exportCsv({ServiceA, "7"}, folder.file("a7.csv"));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().endsWith("\"สมชาย\"\r\n\"มาลี\"\r\n"));
    EXPECT_EQ(core->runs().submit({ServiceB, "7"}, SubmitTrigger::CommandLine).succeeded, 1);
}

// The rows of a result left in Tmp by a holder that was killed are removed
// by the next process that holds the folder, never by one that only reads
// it (the holder's open results would go); other files in Tmp stay.
TEST_F(AppCoreTest, LeftoverResultRowsGoOnlyWithTheFolderHeld)
{
    // The reading core comes first and must leave the file alone; the holding core follows on the
    // same folder and removes it. Both files are written anew in each round, so the rounds do not
    // depend on each other.
    for (const bool holds : {false, true}) {
        SCOPED_TRACE(holds ? "holds the folder" : "reads only");
        QDir().mkpath(folder.file("Tmp"));
        // One name follows the pattern of result rows and the other does not, which shows that the
        // clean-up goes by name and does not empty the folder.
        for (const char *name : {"Tmp/result-Ab12Cd.spill", "Tmp/1.csv"}) {
            QFile f(folder.file(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("rows");
        }
        AppCore::Options options;
        options.appDir = folder.path();
        options.keyFolder = folder.keyFolder();
        options.holdsFolder = holds;
        AppCore core(clock, options);
        core.start({});
        // Still there after the reader, gone after the holder.
        EXPECT_EQ(QFile::exists(folder.file("Tmp/result-Ab12Cd.spill")), !holds);
        EXPECT_TRUE(QFile::exists(folder.file("Tmp/1.csv")));
    }
}

// Cancelling a submission while its upload is on the way: the archive stays
// in Export and the history says the upload was cancelled, not uploaded.
TEST_F(AppCoreTest, CancelledUploadKeepsTheArchiveAndRecordsTheCancel)
{
    QV_REQUIRE_SERVER(server);
    qvtest::LocalService slow;
    // The delay of five seconds leaves time to cancel before the upload has its answer.
    const QString started = slow.start({QStringLiteral("--upload-path"), QStringLiteral("/upload"),
                                        QStringLiteral("--delay-ms"), QStringLiteral("5000")});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString serviceC = QStringLiteral("http://c.example/api/");
    {
        Stores stores;
        stores.load(folder.path());
        // Two addresses: the first is cut short, the second is never tried.
        folder.addService(stores, serviceC, "Service C", server, db->name(), "MySQL",
                          slow.url("/upload") + "," + slow.url("/upload"));
        AppFolder::addScript(stores, serviceC, "5", "C five", "SELECT name FROM person ORDER BY pid");
        stores.saveRegScripts();
        stores.saveScripts();
    }
    auto core = makeCore();
    core->start({});
    const ScriptKey key{serviceC, "5"};
    // The addresses were stored as one text with a comma between them; here they must have become
    // two.
    ASSERT_EQ(core->catalog().findService(serviceC)->service()->uploadUrls.size(), 2);
    ASSERT_TRUE(core->runs().run(key).succeeded());

    // Timed from the start of the submission's own job: half a second later the upload is on its
    // way and the service's delay is far from over.
    QObject::connect(&core->jobs(), &JobQueue::jobStarted, core.get(), [&](quint64, const QString &name) {
        if (name.startsWith("submit"))
            QTimer::singleShot(500, core.get(), [&] { core->runs().cancel(); });
    });
    QStringList stages;
    QObject::connect(&core->runs(), &RunController::progress, core.get(),
                     [&](const ScriptKey &k, const QString &stage, qint64, qint64 bytes) {
                         // The upload stage is noted only once bytes have been sent, so its
                         // presence proves that the cancel cut off a transfer and did not come
                         // before it.
                         if (k == key && (stage != "upload" || bytes > 0))
                             stages << stage;
                     });
    const SubmitResult result = core->runs().submit(key, SubmitTrigger::Button);
    EXPECT_TRUE(stages.contains("export"));
    EXPECT_TRUE(stages.contains("upload")) << "no bytes were reported sent";

    EXPECT_EQ(result.succeeded, 0);
    // One row for each address under the same file id. The address that was not tried is recorded
    // as cancelled too.
    EXPECT_EQ(historyOf(core->stores(), key),
              (QStringList{result.fileId + " Cancelled", result.fileId + " Cancelled"}));
    // The archive is named after the file id and stays, so the data can still be sent later.
    EXPECT_TRUE(QFile::exists(folder.file("Export/" + result.fileId + ".zip"))) << "the archive was removed";
    EXPECT_FALSE(alerts.contains("Uploaded!"));
    ASSERT_TRUE(core->browser().locateScriptRow(key));
    EXPECT_EQ(core->stores().scriptsTable.text("event_last_status"), "Cancelled");
}

// A batch submits an input script that is not the one shown: its stored
// rows are read on the side, with scratch files of their own, and the view
// of the script shown keeps its scratch files.
TEST_F(AppCoreTest, BatchSubmitsTheStoredRowsOfAnInputScriptNotShown)
{
    QV_REQUIRE_SERVER(server);
    QFile form(QStringLiteral(QV_SOURCE_DIR "/examples/demo/scripts/input_form.txt"));
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    const QString formText = QString::fromUtf8(form.readAll());
    {
        Stores stores;
        stores.load(folder.path());
        // The same form under two services. Both work on one table, so the second form can be
        // shown while rows entered through the first are sent.
        AppFolder::addScript(stores, ServiceA, "20", "A form", formText);
        AppFolder::addScript(stores, ServiceB, "21", "B form", formText);
        stores.saveScripts();
    }
    auto core = makeCore();
    core->start({});
    ASSERT_TRUE(core->browser().select({ServiceA, "20"}));
    core->input().append();
    core->input().setValue("note", "entered and saved");
    core->input().post();
    ASSERT_TRUE(QFile::exists(folder.file("Data/data_demo_vaccine.xml")));
    // Counted here and not assumed, because the file id of the submission has to end in this
    // number.
    const int storedRows = core->input().cds().recordCount();
    // The user moves on to the other form, which shares the table.
    ASSERT_TRUE(core->browser().select({ServiceB, "21"}));
    QFile fieldList(folder.file("tmp.xml"));
    ASSERT_TRUE(fieldList.open(QIODevice::ReadOnly));
    // The scratch file now describes the second form. Reading the first form's rows in the batch
    // must not overwrite it.
    const QByteArray shownFieldList = fieldList.readAll();
    fieldList.close();
    const QStringList pageBefore = core->log().lines();

    core->batch().runAndSubmit({{ServiceA, "20"}});

    ASSERT_EQ(historyOf(core->stores(), {ServiceA, "20"}).size(), 1);
    // The stored count padded to seven digits, followed by the status.
    EXPECT_TRUE(historyOf(core->stores(), {ServiceA, "20"})
                    .first()
                    .endsWith(QStringLiteral("_%1 Uploaded").arg(storedRows, 7, 10, QLatin1Char('0'))))
        << historyOf(core->stores(), {ServiceA, "20"}).first().toStdString() << " rows " << storedRows;
    EXPECT_EQ(core->browser().shownKey(), (ScriptKey{ServiceB, "21"}));
    EXPECT_EQ(core->log().lines(), pageBefore);
    // Opened again after the close above, so the bytes come from the file as it is after the
    // batch.
    ASSERT_TRUE(fieldList.open(QIODevice::ReadOnly));
    EXPECT_EQ(fieldList.readAll(), shownFieldList);
    // The unattended read keeps its scratch files in a folder of its own, apart from those of the
    // shown form.
    EXPECT_TRUE(QFile::exists(folder.file("Tmp/unattended/tmp.xml")));
}

// The synchronisation asks its services from the worker: a service that
// takes its time leaves the main thread's event loop turning, and the
// answer is applied on the main thread when it comes.
TEST(AppCoreSync, ASlowServiceLeavesTheEventLoopFree)
{
    qvtest::LocalService slow;
    const QString started = slow.start(
        {QStringLiteral("--base"), QStringLiteral("/api"), QStringLiteral("--delay-ms"), QStringLiteral("1500")});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    AppFolder folder;
    folder.writeProfile(AppFolder::sampleProfile());
    {
        Stores stores;
        stores.setFolder(folder.path());
        // No database is named, since the test only asks the service for its scripts and runs none
        // of them.
        folder.addService(stores, slow.url(QStringLiteral("/api/")), QStringLiteral("Slow"), {}, QString(), QString(),
                          QStringLiteral("http://127.0.0.1:1/upload"));
        stores.saveRegScripts();
        stores.saveScripts();
    }
    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
    AppCore::Options options;
    options.appDir = folder.path();
    options.keyFolder = folder.keyFolder();
    AppCore core(clock, options);
    core.start({});
    // Stopped so that the one synchronisation is the one started by hand. It also gives the last
    // check its meaning: the timer can be active again only if the synchronisation restarted it.
    core.services().syncTimer().stop();

    int ticks = 0;
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    core.services().startSync();
    // startSync() has returned with no round finished, so the answer is still to come.
    EXPECT_EQ(core.services().synchronizer().runCount(), 0) << "the services were asked on the main thread";
    QElapsedTimer waited;
    waited.start();
    // WaitForMoreEvents lets the loop sleep between events instead of spinning. After 20 seconds
    // it gives up, and the assertion below reports the missing round.
    while (core.services().synchronizer().runCount() == 0 && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    ASSERT_EQ(core.services().synchronizer().runCount(), 1);
    // 1500 ms of delay allow about 15 ticks; 10 leaves some room for a slow machine.
    EXPECT_GE(ticks, 10) << "the main thread's timer stalled while the service was asked";
    EXPECT_TRUE(core.services().syncTimer().isActive()) << "the next synchronisation was not planned";
    core.shutdown();
}
