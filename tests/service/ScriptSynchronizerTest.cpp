/*
 * Runs ScriptSynchronizer against small local HTTP servers and then compares the catalog tree, the
 * script rows in memory and on disk, the alerts, the logs and the timer. A synchronisation has
 * three steps: request() notes what the catalog holds, the static fetch() asks the services and
 * may run on another thread, and apply() changes the catalog and the store. syncAll() goes the
 * whole way synchronously, while checkService() handles one service and gives its outcome to the
 * caller. The fixture's service, stores, catalog and clock are the shared state, and a test stores
 * its rows and sets its answers before it runs a check. The last tests cover the random spread of
 * the timer intervals.
 */
#include "FlakyServer.h"
#include "ServiceFixture.h"
#include "support/QtPrinters.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <random>
#include <thread>

using namespace qv;
using namespace qvtest;

namespace {

const QString CRLF = QStringLiteral("\r\n");
// Rows are stored under this address to show that another service's scripts stay untouched; no
// test sends a request to it.
const QString Other = QStringLiteral("http://other.example/api");

// The synchroniser is built on the context of the base fixture. Base parts are constructed before
// members and destroyed after them, so ctx outlives sync.
class ScriptSynchronizerTest : public ServiceFixture
{
protected:
    ScriptSynchronizer sync{ctx};

    // Reads the script file as it is on disk, past the tables in memory. A file that cannot be
    // opened gives empty bytes, so two missing files would compare equal.
    QByteArray storedScripts() const
    {
        QFile f(QDir(appDir.path()).filePath(Stores::ScriptsFile));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// A second program core in miniature, to compare two ways to the same end.
struct OtherCore : ScriptSynchronizerTest
{
    // The test base class leaves TestBody() pure virtual; without this empty one no OtherCore
    // could be created as a plain object inside a test. An object made by hand gets no SetUp()
    // call from the framework, so it has only what its constructors prepare. The using lines open
    // the protected members to the test that holds it.
    void TestBody() override {}
    using ScriptSynchronizerTest::addStoredService;
    using ScriptSynchronizerTest::alerts;
    using ScriptSynchronizerTest::captions;
    using ScriptSynchronizerTest::catalog;
    using ScriptSynchronizerTest::log;
    using ScriptSynchronizerTest::memoLogs;
    using ScriptSynchronizerTest::storedScripts;
    using ScriptSynchronizerTest::sync;
};

// Runs fetch() on a thread of its own and waits for it in an event loop of
// the calling thread, which must keep turning: the fetch holds at its first
// progress report until the calling thread has answered a queued call.
SyncFetchResult fetchOnThread(const SyncRequest &request, const std::atomic<bool> &cancelled, bool *loopTurned)
{
    // Lives in the calling thread, so a call queued to it is delivered by that thread's event loop
    // and by nothing else.
    QObject receiver;
    QSemaphore answered;
    SyncFetchResult result;
    bool waited = false;
    // The lambda refers to locals of this function. That holds because the function waits for the
    // thread before it returns.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        result = ScriptSynchronizer::fetch(request, cancelled, [&](const QString &, int fetched, int) {
            // Progress starts with a report of 0, so the hold comes after the first script. The
            // flag keeps a later report of 1, from another service, from holding a second time.
            if (fetched != 1 || waited)
                return;
            waited = true;
            QMetaObject::invokeMethod(
                &receiver, [&] { answered.release(); }, Qt::QueuedConnection);
            *loopTurned = answered.tryAcquire(1, 20000);
        });
    }));
    QEventLoop loop;
    // Connected before the start so that an early end is not missed. The signal comes from the
    // other thread and reaches the loop as a queued call, so quit() takes effect even if the
    // thread ends before exec() begins.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // finished is emitted while the thread is still winding down. Only after wait() may the result
    // be read and the QThread object be destroyed.
    thread->wait();
    return result;
}

TEST_F(ScriptSynchronizerTest, UpdatesAddsAndRemovesScriptsOfThisServiceOnly)
{
    startService();
    const QString s1 = serviceUrl();
    // The trailing true gives a script an event. Script 12 is stored under both services with the
    // same id, so a removal that went by the id alone would hit the wrong row or event as well.
    CatalogNode *node = addStoredService(s1,
                                         {{"10", "Outpatients", "2015-02-28 23:59:59", "select 1"},
                                          {"11", "Deaths", "2015-01-01", "select 2"},
                                          {"12", "Old, report", "2014-01-01", "select 3", true}});
    addStoredService(Other, {{"12", "Elsewhere", "2014-01-01", "select 99", true}});
    serveInfo(
        QStringLiteral("Unit reports"),
        {{"10", "Outpatients", "2015-03-01 10:00:00"}, {"11", "Deaths", "2015-01-01"}, {13, "New one", "2015-03-02"}});
    serveScript("10", "2015-03-01 10:00:00", "select 10\r\nfrom t", "Outpatients v2");
    serveScript("13", "2015-03-02", "select 13", "New one");

    EXPECT_TRUE(sync.checkService(node, s1));

    // Script 10 has a newer stamp and 13 is unknown, so both are fetched. Script 11 has an equal
    // stamp and costs no request, and 12 is no longer listed.
    EXPECT_EQ(targets(), QStringList({"info", "script/id/10", "script/id/13"}));
    // The first child is not a script, so script number n is child n. Script 10 shows "Outpatients
    // v2", the title of the script answer, which wins over the title in the list.
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients v2", "2. Deaths", "3. New one"}));
    for (const auto &c : node->children())
        EXPECT_NE(c->imageIndex(), CatalogTree::RemovedScriptImage);
    EXPECT_EQ(node->service()->name, QStringLiteral("Unit reports"));
    EXPECT_EQ(node->service()->scriptCount(), 3);
    // The node holds the SQL split into lines, while the row below keeps the text with its CR LF.
    EXPECT_EQ(node->children()[1]->script()->sqlLines, QStringList({"select 10", "from t"}));
    EXPECT_EQ(catalog.tag(), CatalogTree::TagIdle);

    // This service's script 12 and its event are gone; the other service's stay.
    EXPECT_EQ(eventsNamed(s1, "12"), 0);
    EXPECT_EQ(eventsNamed(Other, "12"), 1);
    const auto files = reloaded();
    // The same checks run on the table in memory and on one read again from the files; memory
    // alone would also pass if the write were left out.
    for (DataTable *t : {&stores.scriptsTable, &files->scriptsTable}) {
        EXPECT_EQ(rowOf(*t, s1, "10"), QStringLiteral("Outpatients v2|2015-03-01 10:00:00|select 10\r\nfrom t"));
        EXPECT_EQ(rowOf(*t, s1, "11"), QStringLiteral("Deaths|2015-01-01|select 2"));
        EXPECT_EQ(rowOf(*t, s1, "12"), QString());
        EXPECT_EQ(rowOf(*t, s1, "13"), QStringLiteral("New one|2015-03-02|select 13"));
        EXPECT_EQ(rowOf(*t, Other, "12"), QStringLiteral("Elsewhere|2014-01-01|select 99"));
    }

    ASSERT_EQ(alerts.size(), 2);
    // A changed script and a new one count together as updated, which makes two. The text lists
    // the stamp and new title of each, in the order of the service's list.
    EXPECT_EQ(alerts[0].title, QStringLiteral("2 script(s) has been updated!"));
    EXPECT_EQ(alerts[0].picture, 1);
    EXPECT_EQ(alerts[0].text,
              ScriptSynchronizer::UpdatedAlertHeader + CRLF + CRLF + "\"2015-03-01 10:00:00: Outpatients v2\"" + CRLF
                  + "\"2015-03-02: New one\"");
    // The deleted script is named by the caption it had before the removal, number included. It
    // was "3." then, a number that "New one" holds by now.
    EXPECT_EQ(alerts[1].title, QStringLiteral("1 script(s) has been deleted!"));
    EXPECT_EQ(alerts[1].picture, 6);
    // The comma inside the former caption becomes a line break as well.
    EXPECT_EQ(alerts[1].text, ScriptSynchronizer::DeletedAlertHeader + CRLF + CRLF + "\"3. Old" + CRLF + " report\"");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ScriptSynchronizerTest, UnchangedServiceCostsOneRequestAndNoWrite)
{
    // An empty stamp is never newer, not even than "0".
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "2015-03-01"}, {"11", "Deaths", ""}});
    startService();
    CatalogNode *node = addStoredService(serviceUrl(),
                                         {{"10", "Outpatients", "2015-03-01", "select 1"}, {"11", "Deaths", "0", ""}});
    // The caption is spoilt on purpose: a check that finds nothing to fetch must still put the
    // captions right.
    node->children()[2]->setText(QStringLiteral("stale caption"));

    EXPECT_TRUE(sync.checkService(node, serviceUrl()));

    EXPECT_EQ(targets(), QStringList({"info"}));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients", "2. Deaths"}));
    EXPECT_TRUE(alerts.isEmpty());
    // Storing the rows in the fixture writes no file, so a file here could only come from the
    // check itself.
    EXPECT_FALSE(fileExists(Stores::ScriptsFile));
    EXPECT_EQ(memoLogs.lines(), QStringList({"Starting request to check an update script...", "Response: 200 - OK"}));
}

TEST_F(ScriptSynchronizerTest, NewScriptIdThatIsNoFileNameIsKeptAsDataAndEncodedInTheRequest)
{
    // CON is a reserved device name on Windows, and ? and * are not allowed in file names there.
    // In a URL an unescaped ? would start the query. The row and the node must hold the id as it
    // is, and only the request path its escaped form.
    const QString id = QStringLiteral("CON?x*");
    serveInfo(QStringLiteral("Unit"), {{id.toStdString(), "Odd", "1"}});
    serveScript(id, "1", "select 1", "Odd");
    startService();
    CatalogNode *node = addStoredService(serviceUrl(), {});

    EXPECT_TRUE(sync.checkService(node, serviceUrl()));
    EXPECT_EQ(targets(), QStringList({"info", "script/id/CON%3Fx%2A"}));
    EXPECT_EQ(rowOf(reloaded()->scriptsTable, serviceUrl(), id), QStringLiteral("Odd|1|select 1"));
    ASSERT_EQ(node->children().size(), 2u);
    EXPECT_EQ(node->children()[1]->script()->id, id);
    EXPECT_EQ(node->children()[1]->text(), QStringLiteral("1. Odd"));
}

TEST_F(ScriptSynchronizerTest, ScriptAnsweredWith404KeepsItsTextAndIsFetchedNextTime)
{
    // No script 10 is served yet, so its request gets a 404 although the list names it with the
    // newer stamp 2.
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "2"}});
    startService();
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Outpatients", "1", "select old"}});

    // The result is true: the service answered, and a single script that it cannot deliver does
    // not make the check fail.
    EXPECT_TRUE(sync.checkService(node, serviceUrl()));
    EXPECT_EQ(rowOf(stores.scriptsTable, serviceUrl(), "10"), QStringLiteral("Outpatients|1|select old"));
    ASSERT_EQ(node->children().size(), 2u) << "a script the service still lists is not removed";
    // The old stamp must stay with the old text. If the listed "2" were stored here, the next
    // check would find equal stamps and the new text would not be fetched.
    EXPECT_EQ(node->children()[1]->script()->lastUpdate, QStringLiteral("1"));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(memoLogs.lines().contains(QStringLiteral("Response: 404 - Not Found")));

    serveScript("10", "2", "select new", "Outpatients");
    EXPECT_TRUE(sync.checkService(node, serviceUrl()));
    EXPECT_EQ(targets(), QStringList({"info", "script/id/10", "info", "script/id/10"}));
    EXPECT_EQ(rowOf(reloaded()->scriptsTable, serviceUrl(), "10"), QStringLiteral("Outpatients|2|select new"));
}

TEST_F(ScriptSynchronizerTest, OneCheckSendsAllItsRequestsOverOneConnection)
{
    // Script 11 is answered with 404 in the middle: the connection carries on.
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "2"}, {"11", "Deaths", "2"}, {"12", "New", "2"}});
    serveScript("10", "2", "select 10", "Outpatients");
    serveScript("12", "2", "select 12", "New");
    startService();
    CatalogNode *node = addStoredService(
        serviceUrl(), {{"10", "Outpatients", "1", "select old"}, {"11", "Deaths", "1", "select 11"}});

    EXPECT_TRUE(sync.checkService(node, serviceUrl()));

    EXPECT_EQ(targets(), QStringList({"info", "script/id/10", "script/id/11", "script/id/12"}));
    // A new TCP connection comes from another client port, so the number of distinct ports is the
    // number of connections. A missing value would read as 0, which the check further down rules
    // out.
    QSet<int> ports;
    for (const QJsonObject &r : service.requests())
        ports.insert(r.value(QStringLiteral("remote_port")).toInt());
    EXPECT_EQ(ports.size(), 1) << "a connection per request";
    EXPECT_FALSE(ports.contains(0));
    EXPECT_EQ(rowOf(stores.scriptsTable, serviceUrl(), "10"), QStringLiteral("Outpatients|2|select 10"));
    EXPECT_EQ(rowOf(stores.scriptsTable, serviceUrl(), "11"), QStringLiteral("Deaths|1|select 11"));
    EXPECT_EQ(rowOf(stores.scriptsTable, serviceUrl(), "12"), QStringLiteral("New|2|select 12"));
}

TEST_F(ScriptSynchronizerTest, TransportFailureOnSecondFetchKeepsTheFirstAndRemovesNothing)
{
    FlakyServer server;
    ASSERT_TRUE(server.start());
    const QString url = QStringLiteral("http://127.0.0.1:%1/api").arg(server.port());
    server.answers["/api/info"] = infoJson(QStringLiteral("Unit"),
                                           {{"1", "One", "b"}, {"2", "Two", "b"}, {"3", "Three", "b"}});
    server.answers["/api/script/id/1"] = scriptJson("b", "select one", "One v2");
    server.answers["/api/script/id/3"] = scriptJson("b", "select three", "Three v2");
    // Unlike a 404, a broken connection is no answer of the service, so the check stops here and
    // does not ask for script 3.
    server.hangUp << "/api/script/id/2";
    CatalogNode *node = addStoredService(
        url, {{"1", "One", "a", ""}, {"2", "Two", "a", ""}, {"3", "Three", "a", ""}, {"4", "Unlisted", "a", "", true}});

    EXPECT_TRUE(sync.checkService(node, url));

    EXPECT_EQ(server.paths(), QStringList({"/api/info", "/api/script/id/1", "/api/script/id/2"}));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. One v2", "2. Two", "3. Three", "4. Unlisted"}));
    for (const auto &c : node->children())
        EXPECT_NE(c->imageIndex(), CatalogTree::RemovedScriptImage);
    EXPECT_EQ(rowOf(stores.scriptsTable, url, "1"), QStringLiteral("One v2|b|select one"));
    // The new text of script 1 is kept in memory and still waits to be written. A check that
    // breaks off writes no file itself, raises no alert and removes nothing, which is why the
    // unlisted script 4 and its event stay.
    EXPECT_TRUE(stores.scriptsTable.hasPendingChanges());
    EXPECT_EQ(rowOf(stores.scriptsTable, url, "3"), QStringLiteral("Three|a|"));
    EXPECT_EQ(eventsNamed(url, "4"), 1);
    EXPECT_FALSE(fileExists(Stores::ScriptsFile));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(catalog.tag(), CatalogTree::TagIdle);
}

TEST_F(ScriptSynchronizerTest, UnreadableAnswersChangeNothingAndCountAsFailures)
{
    startService();
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Outpatients", "1", "select 1"}});
    // Some bodies are no JSON that can be read, the others are JSON of the wrong shape. In the one
    // that starts with "scripts" the fourth member is totalscript; a reader that looked for the
    // list by name would find stamp 9 for script 10 and change the stored one.
    const QList<QByteArray> bodies = {
        "this is not JSON",
        "<html><body><h1>Down for maintenance</h1></body></html>",
        R"({"title":"t","desc":"d","totalscript":1e400,"scripts":[]})",
        "1e400",
        R"({"title": "Unit", "desc": "", "totalscript": 1, "scripts": "none"})",
        R"({"scripts": [{"id": "10", "title": "X", "las_update": "9"}], "title": "Unit", "desc": "", "totalscript": 1})",
        R"([1, 2, 3])",
    };
    for (const QByteArray &body : bodies) {
        SCOPED_TRACE(body.toStdString());
        service.writeFile(QStringLiteral("root/info.json"), body);
        // Called directly, the check passes the Error on to its caller. The syncAll() further down
        // catches the same failure and turns it into a result text and a retry interval.
        EXPECT_THROW(sync.checkService(node, serviceUrl()), Error);
        EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients"}));
        EXPECT_EQ(node->children()[1]->imageIndex(), CatalogTree::ScriptImage);
        EXPECT_EQ(rowOf(stores.scriptsTable, serviceUrl(), "10"), QStringLiteral("Outpatients|1|select 1"));
        EXPECT_EQ(catalog.tag(), CatalogTree::TagIdle);

        // Not the service's answer: a failed synchronisation, backing off
        // like a failed request rather than asking again every 5 seconds.
        sync.syncAll();
        EXPECT_EQ(sync.resultText(), QStringLiteral("Failed"));
        // Each body adds one run, so the interval is worked out from the run count instead of
        // being a constant. With seven bodies the last two runs already fall into the second stage
        // of the back-off.
        EXPECT_EQ(sync.syncTimer().interval(), ScriptSynchronizer::retryIntervalMs(sync.runCount()));
        EXPECT_NE(sync.syncTimer().interval(), ScriptSynchronizer::FirstSyncMs);
        const QStringList lines = memoLogs.lines();
        ASSERT_GE(lines.size(), 2);
        // The log records the failure under this fixed name, although the C++ exception is an
        // Error. Another log line follows it.
        EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Exception class name = EJSONException"));
    }
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(fileExists(Stores::ScriptsFile));

    // An empty title is an invalid answer, but the service did answer.
    serveInfo(QString(), {{"11", "New", "9"}});
    EXPECT_TRUE(sync.checkService(node, serviceUrl()));
    // The single line shows that the unreadable answers before it went to the memo log and not to
    // this one. Script 11 is not fetched, although the invalid answer lists it.
    EXPECT_EQ(log.lines(), QStringList({"Invalid RESTFul respond!"}));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients"}));
    EXPECT_EQ(targets().count(QStringLiteral("info")), targets().size()) << "no script was requested";
}

TEST_F(ScriptSynchronizerTest, IdTooLongForTheStoreIsRefusedAndTheRestGoesOn)
{
    // One character longer than the 50 to which cutId is shortened, so the two ids differ only by
    // the part that is cut off.
    const QString longId = QString(51, QLatin1Char('x'));
    const QString cutId = longId.left(50); // as an earlier version kept it
    serveInfo(QStringLiteral("Unit"),
              {{longId.toStdString(), "Too long", "2"}, {"10", "Outpatients", "2"}, {"12", "New", "2"}});
    // The overlong script is served all the same, so the missing request below comes from the
    // refusal of its id and not from a 404.
    serveScript(longId, "2", "select long", "Too long");
    serveScript("10", "2", "select 10", "Outpatients v2");
    serveScript("12", "2", "select 12", "New");
    startService();
    // Two of these rows have to go: script 11 is not listed, and the shortened id matches no
    // listed id exactly. Together they make the 2 in the alert on deleted scripts.
    CatalogNode *node = addStoredService(serviceUrl(),
                                         {{cutId, "Too long", "1", "select cut"},
                                          {"10", "Outpatients", "1", "select old"},
                                          {"11", "Unlisted", "1", "select 11"}});

    sync.syncAll();

    EXPECT_EQ(sync.resultText(), QStringLiteral("Successed"));
    EXPECT_EQ(targets(), QStringList({"info", "script/id/10", "script/id/12"}));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains(longId)) << log.lines()[0].toStdString();
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("Too long")));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients v2", "2. New"}));
    const auto files = reloaded();
    DataTable &rows = files->scriptsTable;
    EXPECT_EQ(rowOf(rows, serviceUrl(), "10"), QStringLiteral("Outpatients v2|2|select 10"));
    EXPECT_EQ(rowOf(rows, serviceUrl(), "12"), QStringLiteral("New|2|select 12"));
    EXPECT_EQ(rowOf(rows, serviceUrl(), "11"), QString());
    EXPECT_EQ(rowOf(rows, serviceUrl(), cutId), QString()) << "the service lists no script of that id";
    EXPECT_EQ(rows.recordCount(), 2);
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].title, QStringLiteral("2 script(s) has been updated!"));
    EXPECT_EQ(alerts[1].title, QStringLiteral("2 script(s) has been deleted!"));

    // The next synchronisation refuses it again and changes nothing else.
    alerts.clear();
    sync.syncAll();
    // The first three requests belong to the run before. The refused id is logged once more in
    // this run, which is why the log then holds two lines.
    EXPECT_EQ(targets().mid(3), QStringList({"info"}));
    EXPECT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ScriptSynchronizerTest, UnchangedLongStampIsNeverSeenAsNew)
{
    // A stamp with a zone offset, and one longer than the store keeps at all.
    const QString zoned = QStringLiteral("2015-03-01T10:00:00+07:00");
    const QString overlong = QStringLiteral("2015-03-01T10:00:00.123456789+07:00 build 4711 of the unit reports");
    // Without this guard a wider column would hold the whole stamp, and the test would pass
    // without trying the shortened case.
    ASSERT_GT(overlong.size(), stores.scriptsTable.field("lastupdate").width);
    serveInfo(QStringLiteral("Unit"), {{"10", "Zoned", zoned}, {"11", "Overlong", overlong}, {"12", "New", overlong}});
    serveScript("12", overlong, "select 12", "New");
    startService();
    // As a later start of the program finds them in the store.
    CatalogNode *node = addStoredService(
        serviceUrl(), {{"10", "Zoned", zoned, "select 10"}, {"11", "Overlong", overlong.left(50), "select 11"}});

    EXPECT_TRUE(sync.checkService(node, serviceUrl()));
    // Script 11 holds the first 50 characters of the listed stamp. Compared as plain text the full
    // stamp is newer than its own beginning, as "abc" is newer than "ab", so the listed stamp must
    // be compared in the form the store can hold. Otherwise the script would be fetched at every
    // check.
    EXPECT_EQ(targets(), QStringList({"info", "script/id/12"}));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(rowOf(reloaded()->scriptsTable, serviceUrl(), "10"), QStringLiteral("Zoned|") + zoned + "|select 10");

    // The new script's stamp, kept as the store keeps it, is not new next time either.
    EXPECT_TRUE(sync.checkService(node, serviceUrl()));
    // The first two requests are those of the check before. An unchanged alert count means that
    // the second check found nothing new.
    EXPECT_EQ(targets().mid(2), QStringList({"info"}));
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(ScriptSynchronizerTest, NewTextDropsTheStoredCheckResult)
{
    serveInfo(QStringLiteral("Unit"), {{"10", "Changed", "2"}, {"11", "Same text", "2"}, {"12", "Bad", "2"}});
    serveScript("10", "2", "#SQL_OPTIONS#\nPROVIDERS=2000000000\n#SQL_OPTIONS#", "Changed");
    serveScript("11", "2", "select 11", "Same text");
    // Written by hand because the number has to be one that the JSON reader refuses: 1e400 is too
    // large for a double.
    service.writeFile(QStringLiteral("root/scripts/12.json"), R"({"las_update":"2","sql":1e400,"title":"Bad"})");
    startService();
    CatalogNode *node = addStoredService(
        serviceUrl(),
        {{"10", "Changed", "1", "select 10"}, {"11", "Same text", "1", "select 11"}, {"12", "Bad", "1", "select 12"}});
    // Child 0 is no script, so the three scripts are children 1 to 3.
    for (int i = 1; i <= 3; ++i)
        node->children()[size_t(i)]->script()->checkResult = QStringLiteral("MySQL");

    EXPECT_TRUE(sync.checkService(node, serviceUrl()));

    EXPECT_EQ(node->children()[1]->script()->checkResult, QString()) << "worked out again on the next selection";
    // Script 11 arrived with a new stamp but with the same SQL, and its check result stays. What
    // counts is a change of the text, not of the stamp.
    EXPECT_EQ(node->children()[2]->script()->checkResult, QStringLiteral("MySQL"));
    // An answer the JSON reader refuses leaves that script as it was.
    EXPECT_EQ(node->children()[3]->script()->checkResult, QStringLiteral("MySQL"));
    EXPECT_EQ(rowOf(stores.scriptsTable, serviceUrl(), "12"), QStringLiteral("Bad|1|select 12"));
    EXPECT_TRUE(memoLogs.lines().contains(QStringLiteral("Exception class name = EJSONException")));
}

TEST_F(ScriptSynchronizerTest, SendsDefaultOrOwnCredentialsAndReportsA401)
{
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "2"}});
    serveScript("10", "2", "select 2", "Outpatients");
    startService({"--user", "qvuser", "--password", "pw:1"});
    settings.defaultUser = QStringLiteral("qvuser");
    // Settings and service nodes hold passwords in protected form, and the synchroniser has to
    // unprotect them before it builds the header. The colon in this one is deliberate: Basic
    // authentication splits at the first colon, so a password may contain more.
    settings.defaultPassword = secrets->protect(QStringLiteral("pw:1"));
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Outpatients", "1", ""}});

    EXPECT_TRUE(sync.checkService(node, serviceUrl()));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const QJsonObject &r : requests)
        EXPECT_EQ(LocalService::header(r, "Authorization"), QStringLiteral("Basic cXZ1c2VyOnB3OjE="));
    // The two requests identify themselves differently: the one for a script carries the
    // RESTClient name, and the one for the list must not.
    EXPECT_NE(LocalService::header(requests[0], "User-Agent"), QStringLiteral("Quorvalindex RESTClient/1.0"));
    EXPECT_EQ(LocalService::header(requests[1], "User-Agent"), QStringLiteral("Quorvalindex RESTClient/1.0"));

    // A service with its own user name sends its own credentials.
    node->service()->userName = QStringLiteral("own");
    node->service()->password = secrets->protect(QStringLiteral("wrong-secret"));
    // A 401 on the list request makes the check return false and shows a message, whereas a 404
    // for one script or a broken script request still returned true.
    EXPECT_FALSE(sync.checkService(node, serviceUrl()));
    EXPECT_EQ(LocalService::header(service.requests().last(), "Authorization"),
              QStringLiteral("Basic ") + QByteArray("own:wrong-secret").toBase64());
    EXPECT_EQ(messages, QStringList({"Unauthorized"}));
    EXPECT_EQ(memoLogs.lines().last(), QStringLiteral("Response: 401 - Unauthorized"));
    // Gathers what the user or a log reader can see, to make sure that neither password appears
    // there in clear text.
    const QString everything = messages.join('\n') + memoLogs.text() + log.text();
    EXPECT_FALSE(everything.contains("wrong-secret"));
    EXPECT_FALSE(everything.contains("pw:1"));
}

TEST_F(ScriptSynchronizerTest, BacksOffAfterFailuresAndWaitsSixHoursAfterSuccess)
{
    // Nothing listens on port 1: every run fails at once.
    CatalogNode *node = addStoredService(QStringLiteral("http://127.0.0.1:1/api"), {{"10", "Outpatients", "1", ""}});
    // With a script selected, each run must select it anew; after the loop the fixture has to have
    // counted 12 of these.
    catalog.setSelected(node->children()[1].get());
    QStringList statuses;
    QObject::connect(&sync, &ScriptSynchronizer::statusTextChanged, [&](const QString &s) { statuses << s; });
    EXPECT_FALSE(sync.syncTimer().isActive());
    EXPECT_EQ(sync.syncTimer().interval(), 5000);

    // In milliseconds by run: five retries after 30 seconds, five after 30 minutes, then one hour.
    const int expected[] = {30000,   30000,   30000,   30000,   30000,   1800000,
                            1800000, 1800000, 1800000, 1800000, 3600000, 3600000};
    for (int run = 1; run <= 12; ++run) {
        SCOPED_TRACE(run);
        sync.syncAll();
        EXPECT_TRUE(sync.syncTimer().isActive());
        EXPECT_EQ(sync.runCount(), run);
        EXPECT_EQ(sync.resultText(), QStringLiteral("Failed"));
        EXPECT_EQ(sync.syncTimer().interval(), expected[run - 1]);
        if (run == 1) {
            EXPECT_EQ(statuses.last(),
                      QStringLiteral("Last script sync: ") + QLocale().toString(clock.now(), QLocale::ShortFormat)
                          + " [Failed] [Retry count:1]");
            // The same interval again must not restart the countdown.
            QThread::msleep(400);
        }
        if (run == 2) {
            // After the pause of 400 ms about 29600 ms are left of the 30000. Had run 2 set the
            // equal interval again, the timer would have restarted and shown nearly the full time.
            EXPECT_LT(sync.syncTimer().remainingTime(), 29700);
        }
        if (run == 6) {
            EXPECT_GT(sync.syncTimer().remainingTime(), 1800000 - 2000) << "a new interval restarts it";
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << "a transport failure shows no message";
    EXPECT_EQ(reselections, 12);

    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "1"}});
    startService();
    // The same node now points at a service that answers, so run 13 succeeds. The interval becomes
    // six hours, but the run count goes on instead of starting over, as the status text shows.
    node->service()->address = serviceUrl();
    // The clock belongs to the test, so the time in the status text can be compared exactly.
    // Moving it on shows that a run takes the time anew.
    clock.advanceSecs(3600);
    sync.syncAll();
    EXPECT_EQ(sync.syncTimer().interval(), 6 * 3600 * 1000);
    EXPECT_EQ(statuses.last(),
              QStringLiteral("Last script sync: ") + QLocale().toString(clock.now(), QLocale::ShortFormat)
                  + " [Successed] [Retry count:13]");
}

TEST_F(ScriptSynchronizerTest, EmptyCatalogMissingRowAndNestedTicks)
{
    // The timer is started by hand to show that a run over an empty catalog stops it and is not
    // counted.
    sync.syncTimer().start();
    sync.syncAll();
    EXPECT_FALSE(sync.syncTimer().isActive());
    EXPECT_EQ(sync.runCount(), 0);
    EXPECT_EQ(sync.statusText(), QString());

    // A service node without its row; a tick arriving while the message is
    // up must not start a second synchronisation inside the first.
    catalog.addServiceNode(QStringLiteral("ghost"))->service()->id = QStringLiteral("ghost");
    // The handler calls syncAll() from within the running one. Unless the inner call returns at
    // once, it would show the message again and call itself without end; one message and a run
    // count of 1 show that it does.
    QObject::connect(&notifier, &Notifier::messageShown, [this] { sync.syncAll(); });
    sync.syncAll();
    EXPECT_EQ(messages, QStringList({"Internal data not found!"}));
    EXPECT_EQ(sync.runCount(), 1);
    // Missing local data is neither success nor failure of a service: the result stays empty and
    // the interval remains at its first value instead of moving to a retry.
    EXPECT_EQ(sync.resultText(), QString());
    EXPECT_EQ(sync.statusText(),
              QStringLiteral("Last script sync: ") + QLocale().toString(clock.now(), QLocale::ShortFormat)
                  + " [] [Retry count:1]");
    EXPECT_EQ(sync.syncTimer().interval(), 5000);
    EXPECT_TRUE(sync.syncTimer().isActive());
}

// The fetch runs on another thread while this one's event loop turns, and
// touches nothing; its apply leaves the same catalog, store file, logs and
// alerts as the synchronous path.
TEST_F(ScriptSynchronizerTest, FetchOnAnotherThreadThenApplyEqualsTheSynchronousPath)
{
    // The list covers the different outcomes in one run: 10 changed, 11 unchanged, 13 and 15 new,
    // 14 listed but answered with 404, and the stored 12 gone.
    serveInfo(QStringLiteral("Unit"),
              {{"10", "Outpatients", "2"},
               {"11", "Deaths", "1"},
               {"13", "New one", "3"},
               {"14", "Missing", "3"},
               {"15", "Second new", "3"}});
    serveScript("10", "2", "select 10\r\nfrom t", "Outpatients v2");
    serveScript("13", "3", "select 13", "New one");
    serveScript("15", "3", "select 15", "Second new");
    startService();
    const QList<StoredScript> stored = {{"10", "Outpatients", "1", "select old"},
                                        {"11", "Deaths", "1", "select 11"},
                                        {"12", "Gone", "1", "select 12", true}};
    CatalogNode *node = addStoredService(serviceUrl(), stored);

    // The second core has its own store and catalog and takes the synchronous way first. Its
    // requests only read from the service, so the fetch below gets the same answers.
    OtherCore other;
    other.addStoredService(serviceUrl(), stored);
    other.sync.syncAll();
    ASSERT_EQ(other.sync.resultText(), QStringLiteral("Successed"));

    // Taken on the calling thread, where the catalog lives. The fetch then works from this value
    // and does not look at the catalog.
    const SyncRequest request = sync.request();
    std::atomic<bool> cancelled{false};
    bool loopTurned = false;
    const SyncFetchResult result = fetchOnThread(request, cancelled, &loopTurned);
    EXPECT_TRUE(loopTurned) << "the event loop stood still during the fetch";
    ASSERT_FALSE(result.cancelled);
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients", "2. Deaths", "3. Gone"}));
    EXPECT_FALSE(fileExists(Stores::ScriptsFile));
    EXPECT_TRUE(memoLogs.lines().isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(eventsNamed(serviceUrl(), "12"), 1);

    sync.apply(result);

    EXPECT_EQ(sync.resultText(), QStringLiteral("Successed"));
    EXPECT_EQ(sync.runCount(), 1);
    EXPECT_EQ(captions(node), other.captions(other.catalog.services()[0].get()));
    EXPECT_EQ(captions(node),
              QStringList({"Optimize data", "1. Outpatients v2", "2. Deaths", "3. New one", "4. Second new"}));
    const QByteArray bytes = storedScripts();
    // Two missing files would also be equal, so the bytes must be shown to exist before they are
    // compared.
    EXPECT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes, other.storedScripts());
    EXPECT_EQ(memoLogs.lines(), other.memoLogs.lines());
    EXPECT_EQ(log.lines(), other.log.lines());
    ASSERT_EQ(alerts.size(), other.alerts.size());
    for (qsizetype i = 0; i < alerts.size(); ++i)
        EXPECT_EQ(alerts[i].title + alerts[i].text, other.alerts[i].title + other.alerts[i].text);
    EXPECT_EQ(eventsNamed(serviceUrl(), "12"), 0);
}

// Apply goes by the catalog as it is then, not as the request saw it.
TEST_F(ScriptSynchronizerTest, ApplyTakesTheCatalogAsItIsNow)
{
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "2"}, {"11", "Deaths", "2"}, {"13", "New", "2"}});
    serveScript("10", "2", "select 10", "Outpatients v2");
    serveScript("11", "2", "select 11", "Deaths v2");
    serveScript("13", "2", "select 13", "New");
    startService();
    CatalogNode *node = addStoredService(
        serviceUrl(), {{"10", "Outpatients", "1", "select old"}, {"11", "Deaths", "1", "select old"}});
    const std::atomic<bool> cancelled{false};
    const SyncFetchResult result = ScriptSynchronizer::fetch(sync.request(), cancelled);
    ASSERT_EQ(result.services.size(), 1);
    // The fetch has brought scripts 10, 11 and 13, so a text for 10 is at hand when apply runs and
    // must be dropped on purpose.
    EXPECT_EQ(result.services[0].scripts.size(), 3);

    // Meanwhile script 10 goes away on the main thread, with its row.
    ASSERT_TRUE(stores.scriptsTable.locate({"parent_id", "id"}, {serviceUrl(), "10"}));
    // remove() takes the row on which locate() has just placed the table, so the two belong
    // together in this order.
    stores.scriptsTable.remove();
    node->deleteChild(node->children()[1].get());
    catalog.renumber(node);

    sync.apply(result);

    // At this point neither 10 nor 13 had a node, and both were fetched. The difference is that 10
    // had one when the request was taken, so it counts as deleted meanwhile, while 13 is new and
    // is added.
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Deaths v2", "2. New"})) << "10 came back";
    EXPECT_EQ(rowOf(stores.scriptsTable, serviceUrl(), "10"), QString());
    const auto files = reloaded();
    EXPECT_EQ(rowOf(files->scriptsTable, serviceUrl(), "10"), QString());
    EXPECT_EQ(rowOf(files->scriptsTable, serviceUrl(), "11"), QStringLiteral("Deaths v2|2|select 11"));
    EXPECT_EQ(rowOf(files->scriptsTable, serviceUrl(), "13"), QStringLiteral("New|2|select 13"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("2 script(s) has been updated!"));

    // A service removed between fetch and apply is left alone.
    const SyncFetchResult again = ScriptSynchronizer::fetch(sync.request(), cancelled);
    // The node is gone after this call, and the pointer must not be used again.
    catalog.deleteServiceNode(node);
    alerts.clear();
    // Another service keeps the catalog from being empty, since an empty catalog is a case of its
    // own that ends a run early.
    catalog.addServiceNode(QStringLiteral("later"))->service()->id = QStringLiteral("later");
    EXPECT_TRUE(sync.apply(again));
    // Applied singly, the result of a vanished service is an Error. apply() skips such a service
    // instead, so it leaves neither a failure nor an alert behind.
    EXPECT_THROW(sync.applyCheck(again.services[0]), Error);
    EXPECT_TRUE(sync.serviceResults().isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(messages.isEmpty());
}

// Cancelled halfway through many scripts: nothing changes, not even the
// synchronisation's count or status.
TEST_F(ScriptSynchronizerTest, CancelledFetchChangesNothing)
{
    QList<ListedScript> listed;
    for (int i = 1; i <= 40; ++i) {
        listed.append({QString::number(i).toStdString(), QStringLiteral("Report %1").arg(i), "2"});
        serveScript(QString::number(i), "2", QStringLiteral("select %1").arg(i), QStringLiteral("Report %1").arg(i));
    }
    serveInfo(QStringLiteral("Unit"), listed);
    startService();
    // Script 1 is out of date and the unlisted 99 has an event, so even a partly applied result
    // would show in a row, a caption or the event count.
    CatalogNode *node = addStoredService(
        serviceUrl(), {{"1", "Report 1", "1", "select old"}, {"99", "Unlisted", "1", "select 99", true}});

    std::atomic<bool> cancelled{false};
    QList<int> progress;
    // The callback runs within the fetch and sets the flag at the fifth script. The fetch looks at
    // it before the next request, so six requests go out: the list and five scripts.
    const SyncFetchResult result = ScriptSynchronizer::fetch(sync.request(), cancelled,
                                                             [&](const QString &, int fetched, int total) {
                                                                 progress << fetched;
                                                                 EXPECT_EQ(total, 40);
                                                                 if (fetched == 5)
                                                                     cancelled = true;
                                                             });
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(progress, QList<int>({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(targets().size(), 6) << "requests went on after the cancel";

    // apply() refuses a cancelled result as a whole and returns false. It does not start the timer
    // either, so the run leaves no trace in the schedule.
    EXPECT_FALSE(sync.apply(result));

    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Report 1", "2. Unlisted"}));
    EXPECT_EQ(rowOf(stores.scriptsTable, serviceUrl(), "1"), QStringLiteral("Report 1|1|select old"));
    EXPECT_EQ(stores.scriptsTable.recordCount(), 2);
    EXPECT_FALSE(fileExists(Stores::ScriptsFile));
    EXPECT_EQ(eventsNamed(serviceUrl(), "99"), 1);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(memoLogs.lines().isEmpty());
    EXPECT_EQ(sync.runCount(), 0);
    EXPECT_EQ(sync.statusText(), QString());
    EXPECT_FALSE(sync.syncTimer().isActive());
}

// A request that gets no answer stops when cancelled, rather than at its
// read time-out half a minute later.
TEST_F(ScriptSynchronizerTest, CancelStopsARequestInFlight)
{
    FlakyServer server;
    server.silent << "/api/info";
    ASSERT_TRUE(server.start());
    const QString url = QStringLiteral("http://127.0.0.1:%1/api").arg(server.port());
    CatalogNode *node = addStoredService(url, {{"1", "One", "a", ""}});
    node->service()->address = url;

    const SyncRequest request = sync.request();
    std::atomic<bool> cancelled{false};
    SyncFetchResult result;
    std::thread worker([&] { result = ScriptSynchronizer::fetch(request, cancelled); });
    // Waits up to ten seconds, 1000 times 10 ms, until the server has seen the request. Cancelling
    // earlier could stop the fetch before it sends anything and would not try the case meant here.
    for (int i = 0; i < 1000 && server.paths().isEmpty(); ++i)
        QThread::msleep(10);
    // Copied before the cancel, so the comparison below shows that the request was already under
    // way by then.
    const QStringList asked = server.paths();
    cancelled = true;
    // The worker writes to the local result, so it must have ended before that is read. Joining
    // ahead of the checks also keeps an early return from destroying a running std::thread, which
    // would end the program.
    worker.join();

    EXPECT_EQ(asked, QStringList({"/api/info"}));
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(sync.apply(result));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. One"}));
    EXPECT_TRUE(memoLogs.lines().isEmpty());
    EXPECT_EQ(sync.runCount(), 0);
}

// When the write of a check's changes fails, the check has failed: no alert
// announces changes the file does not hold, and the next write holds them.
TEST_F(ScriptSynchronizerTest, AFailedWriteIsAFailedSynchronisation)
{
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "2"}, {"13", "New", "2"}});
    serveScript("10", "2", "select 10", "Outpatients v2");
    serveScript("13", "2", "select 13", "New");
    startService();
    CatalogNode *node = addStoredService(
        serviceUrl(), {{"10", "Outpatients", "1", "select old"}, {"11", "Unlisted", "1", "select 11"}});
    node->service()->address = serviceUrl();
    // A folder where the file should be: no rename can put the file there.
    ASSERT_TRUE(QDir(appDir.path()).mkdir(Stores::ScriptsFile));

    sync.syncAll();

    EXPECT_EQ(sync.resultText(), QStringLiteral("Failed"));
    ASSERT_EQ(sync.serviceResults().size(), 1);
    EXPECT_FALSE(sync.serviceResults()[0].succeeded);
    // The reason must name the file that could not be written, so that the user can tell a local
    // fault from one of the service.
    EXPECT_TRUE(sync.serviceResults()[0].reason.contains(Stores::ScriptsFile))
        << sync.serviceResults()[0].reason.toStdString();
    EXPECT_EQ(sync.syncTimer().interval(), ScriptSynchronizer::ShortRetryMs);
    EXPECT_TRUE(alerts.isEmpty());

    // With the way clear, the next changes are written together with them.
    ASSERT_TRUE(QDir(appDir.path()).rmdir(Stores::ScriptsFile));
    // The failed run has left script 10 at stamp 2, the new 13 and the removal of 11 in memory.
    // Only 10 with stamp 3 and the new 14 therefore count as updated, and no alert tells of 11 any
    // more. The file checked below must hold the earlier changes as well.
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "3"}, {"13", "New", "2"}, {"14", "Newer", "3"}});
    serveScript("10", "3", "select 10 v3", "Outpatients v3");
    serveScript("14", "3", "select 14", "Newer");
    sync.syncAll();
    EXPECT_EQ(sync.resultText(), QStringLiteral("Successed"));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("2 script(s) has been updated!"));
    const auto files = reloaded();
    EXPECT_EQ(rowOf(files->scriptsTable, serviceUrl(), "10"), QStringLiteral("Outpatients v3|3|select 10 v3"));
    EXPECT_EQ(rowOf(files->scriptsTable, serviceUrl(), "11"), QString());
    EXPECT_EQ(rowOf(files->scriptsTable, serviceUrl(), "13"), QStringLiteral("New|2|select 13"));
    EXPECT_EQ(rowOf(files->scriptsTable, serviceUrl(), "14"), QStringLiteral("Newer|3|select 14"));
}

} // namespace

TEST(SyncSpread, DrawsStayWithinTheirBoundsAndSpreadOverTheWindow)
{
    // The first wait is 5000 + r * 600000 ms, so 0.5 gives 305000. A later interval varies by a
    // tenth either way, its factor being 0.9 + 0.2 * r: six hours are 21600000 ms, which gives
    // 19440000 for 0 and 23760000 for 1. At 0.999999 the product is 23759995.68 and is rounded up.
    // Values outside 0 to 1 are taken as the nearer end.
    const struct
    {
        double r;
        int first;
        int sixHours;
    } cases[] = {
        {0.0, 5000, 19440000},   {0.5, 5000 + 300000, 21600000}, {0.999999, 5000 + 599999, 23759996},
        {-1.0, 5000, 19440000}, // a faulty source never leaves the window
        {7.0, 605000, 23760000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.r);
        EXPECT_EQ(ScriptSynchronizer::firstSyncMs(c.r), c.first);
        EXPECT_EQ(ScriptSynchronizer::spreadIntervalMs(ScriptSynchronizer::SuccessMs, c.r), c.sixHours);
        EXPECT_EQ(ScriptSynchronizer::firstSyncMs(c.r, 0), 5000) << "a closed window: at once";
    }

    // 10,000 agents started in the same second: no second of the window
    // gets more than a small share of their first synchronisations.
    std::mt19937_64 engine(20141105);
    // The engine has a fixed seed, so the counts below are the same at each run of the same build
    // and the limits cannot fail by chance.
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::map<int, int> perSecond;
    // Dividing by 1000 sorts the waits into whole seconds. The window of 600 seconds shares 10000
    // draws, which gives the average of about 17.
    for (int i = 0; i < 10000; ++i)
        ++perSecond[ScriptSynchronizer::firstSyncMs(uniform(engine)) / 1000];
    int busiest = 0;
    for (const auto &[second, count] : perSecond)
        busiest = std::max(busiest, count);
    // Nearly each second of the window has to be used; a source with coarse steps would leave gaps
    // and crowd the rest.
    EXPECT_GE(perSecond.size(), 590u);
    EXPECT_LE(busiest, 40) << "about 17 a second on average";
}

TEST_F(ScriptSynchronizerTest, SpreadDrawsTheFirstSyncAndEveryIntervalAnew)
{
    CatalogNode *node = addStoredService(QStringLiteral("http://127.0.0.1:1/api"), {{"10", "Outpatients", "1", ""}});
    catalog.setSelected(node->children()[1].get());
    // Handed out in this order: the first wait, then one for each of the three runs. Past the end
    // the source gives 0.5 instead of reading from an empty list.
    QList<double> draws{0.25, 0.0, 1.0 - 1e-9, 0.5};
    sync.setSpread([&] { return draws.isEmpty() ? 0.5 : draws.takeFirst(); });
    // Setting the source draws at once, without a run: 0.25 of the 600000 ms window is 150000.
    EXPECT_EQ(sync.syncTimer().interval(), 5000 + 150000);

    sync.syncAll(); // fails: the 30-second retry, drawn low
    EXPECT_EQ(sync.syncTimer().interval(), 27000);
    sync.syncAll(); // the same nominal interval, drawn again (high)
    // The second run has the same 30-second retry as the first, yet a new draw is made: 30000 *
    // 1.1 is 33000, reached by rounding because the draw lies just below 1.
    EXPECT_EQ(sync.syncTimer().interval(), 33000);
    sync.syncAll();
    EXPECT_EQ(sync.syncTimer().interval(), 30000);
    // An empty list shows that the source was asked at least four times, so no run has reused an
    // earlier draw.
    EXPECT_TRUE(draws.isEmpty());
}
