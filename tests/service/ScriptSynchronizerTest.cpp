#include "FlakyServer.h"
#include "ServiceFixture.h"
#include "support/QtPrinters.h"
#include "util/Error.h"

#include <QLocale>
#include <QSet>
#include <QThread>

using namespace qv;
using namespace qvtest;

namespace {

const QString CRLF = QStringLiteral("\r\n");
const QString Other = QStringLiteral("http://other.example/api");

class ScriptSynchronizerTest : public ServiceFixture
{
protected:
    ScriptSynchronizer sync{ctx};
};

TEST_F(ScriptSynchronizerTest, UpdatesAddsAndRemovesScriptsOfThisServiceOnly)
{
    startService();
    const QString s1 = serviceUrl();
    CatalogNode *node = addStoredService(s1, {{"10", "Outpatients", "2015-02-28 23:59:59", "select 1"},
                                              {"11", "Deaths", "2015-01-01", "select 2"},
                                              {"12", "Old, report", "2014-01-01", "select 3", true}});
    addStoredService(Other, {{"12", "Elsewhere", "2014-01-01", "select 99", true}});
    serveInfo(QStringLiteral("Unit reports"), {{"10", "Outpatients", "2015-03-01 10:00:00"},
                                               {"11", "Deaths", "2015-01-01"},
                                               {13, "New one", "2015-03-02"}});
    serveScript("10", "2015-03-01 10:00:00", "select 10\r\nfrom t", "Outpatients v2");
    serveScript("13", "2015-03-02", "select 13", "New one");

    EXPECT_TRUE(sync.CheckScriptsUpdate(s1, node));

    EXPECT_EQ(targets(), QStringList({"info", "script/id/10", "script/id/13"}));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients v2", "2. Deaths", "3. New one"}));
    for (const auto &c : node->children())
        EXPECT_NE(c->imageIndex(), CatalogTree::RemovedScriptImage);
    EXPECT_EQ(node->service()->ServerName, QStringLiteral("Unit reports"));
    EXPECT_EQ(node->service()->scriptCount(), 3);
    EXPECT_EQ(node->children()[1]->script()->SQL, QStringList({"select 10", "from t"}));
    EXPECT_EQ(catalog.tag(), CatalogTree::TagIdle);

    // This service's script 12 and its event are gone; the other service's stay.
    EXPECT_EQ(eventsNamed(s1, "12"), 0);
    EXPECT_EQ(eventsNamed(Other, "12"), 1);
    const auto files = reloaded();
    for (DataTable *t : {&stores.CDS_scripts_data, &files->CDS_scripts_data}) {
        EXPECT_EQ(rowOf(*t, s1, "10"), QStringLiteral("Outpatients v2|2015-03-01 10:00:00|select 10\r\nfrom t"));
        EXPECT_EQ(rowOf(*t, s1, "11"), QStringLiteral("Deaths|2015-01-01|select 2"));
        EXPECT_EQ(rowOf(*t, s1, "12"), QString());
        EXPECT_EQ(rowOf(*t, s1, "13"), QStringLiteral("New one|2015-03-02|select 13"));
        EXPECT_EQ(rowOf(*t, Other, "12"), QStringLiteral("Elsewhere|2014-01-01|select 99"));
    }

    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].title, QStringLiteral("2 script(s) has been updated!"));
    EXPECT_EQ(alerts[0].picture, 1);
    EXPECT_EQ(alerts[0].text, ScriptSynchronizer::UpdatedAlertHeader + CRLF + CRLF +
                                  "\"2015-03-01 10:00:00: Outpatients v2\"" + CRLF + "\"2015-03-02: New one\"");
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
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Outpatients", "2015-03-01", "select 1"},
                                                        {"11", "Deaths", "0", ""}});
    node->children()[2]->setText(QStringLiteral("stale caption"));

    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));

    EXPECT_EQ(targets(), QStringList({"info"}));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients", "2. Deaths"}));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(fileExists(Stores::ScriptsFile));
    EXPECT_EQ(memoLogs.lines(), QStringList({"Starting request to check an update script...", "Response: 200 - OK"}));
}

TEST_F(ScriptSynchronizerTest, NewScriptIdThatIsNoFileNameIsKeptAsDataAndEncodedInTheRequest)
{
    const QString id = QStringLiteral("CON?x*");
    serveInfo(QStringLiteral("Unit"), {{id.toStdString(), "Odd", "1"}});
    serveScript(id, "1", "select 1", "Odd");
    startService();
    CatalogNode *node = addStoredService(serviceUrl(), {});

    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));
    EXPECT_EQ(targets(), QStringList({"info", "script/id/CON%3Fx%2A"}));
    EXPECT_EQ(rowOf(reloaded()->CDS_scripts_data, serviceUrl(), id), QStringLiteral("Odd|1|select 1"));
    ASSERT_EQ(node->children().size(), 2u);
    EXPECT_EQ(node->children()[1]->script()->ID, id);
    EXPECT_EQ(node->children()[1]->text(), QStringLiteral("1. Odd"));
}

TEST_F(ScriptSynchronizerTest, ScriptAnsweredWith404KeepsItsTextAndIsFetchedNextTime)
{
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "2"}});
    startService();
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Outpatients", "1", "select old"}});

    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));
    EXPECT_EQ(rowOf(stores.CDS_scripts_data, serviceUrl(), "10"), QStringLiteral("Outpatients|1|select old"));
    ASSERT_EQ(node->children().size(), 2u) << "a script the service still lists is not removed";
    EXPECT_EQ(node->children()[1]->script()->LastUpdate, QStringLiteral("1"));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(memoLogs.lines().contains(QStringLiteral("Response: 404 - Not Found")));

    serveScript("10", "2", "select new", "Outpatients");
    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));
    EXPECT_EQ(targets(), QStringList({"info", "script/id/10", "info", "script/id/10"}));
    EXPECT_EQ(rowOf(reloaded()->CDS_scripts_data, serviceUrl(), "10"), QStringLiteral("Outpatients|2|select new"));
}

TEST_F(ScriptSynchronizerTest, OneCheckSendsAllItsRequestsOverOneConnection)
{
    // Script 11 is answered with 404 in the middle: the connection carries on.
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "2"}, {"11", "Deaths", "2"}, {"12", "New", "2"}});
    serveScript("10", "2", "select 10", "Outpatients");
    serveScript("12", "2", "select 12", "New");
    startService();
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Outpatients", "1", "select old"},
                                                        {"11", "Deaths", "1", "select 11"}});

    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));

    EXPECT_EQ(targets(), QStringList({"info", "script/id/10", "script/id/11", "script/id/12"}));
    QSet<int> ports;
    for (const QJsonObject &r : service.requests())
        ports.insert(r.value(QStringLiteral("remote_port")).toInt());
    EXPECT_EQ(ports.size(), 1) << "a connection per request";
    EXPECT_FALSE(ports.contains(0));
    EXPECT_EQ(rowOf(stores.CDS_scripts_data, serviceUrl(), "10"), QStringLiteral("Outpatients|2|select 10"));
    EXPECT_EQ(rowOf(stores.CDS_scripts_data, serviceUrl(), "11"), QStringLiteral("Deaths|1|select 11"));
    EXPECT_EQ(rowOf(stores.CDS_scripts_data, serviceUrl(), "12"), QStringLiteral("New|2|select 12"));
}

TEST_F(ScriptSynchronizerTest, TransportFailureOnSecondFetchKeepsTheFirstAndRemovesNothing)
{
    FlakyServer server;
    ASSERT_TRUE(server.start());
    const QString url = QStringLiteral("http://127.0.0.1:%1/api").arg(server.port());
    server.answers["/api/info"] = infoJson(QStringLiteral("Unit"), {{"1", "One", "b"}, {"2", "Two", "b"}, {"3", "Three", "b"}});
    server.answers["/api/script/id/1"] = scriptJson("b", "select one", "One v2");
    server.answers["/api/script/id/3"] = scriptJson("b", "select three", "Three v2");
    server.hangUp << "/api/script/id/2";
    CatalogNode *node = addStoredService(url, {{"1", "One", "a", ""}, {"2", "Two", "a", ""}, {"3", "Three", "a", ""},
                                               {"4", "Unlisted", "a", "", true}});

    EXPECT_TRUE(sync.CheckScriptsUpdate(url, node));

    EXPECT_EQ(server.paths(), QStringList({"/api/info", "/api/script/id/1", "/api/script/id/2"}));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. One v2", "2. Two", "3. Three", "4. Unlisted"}));
    for (const auto &c : node->children())
        EXPECT_NE(c->imageIndex(), CatalogTree::RemovedScriptImage);
    EXPECT_EQ(rowOf(stores.CDS_scripts_data, url, "1"), QStringLiteral("One v2|b|select one"));
    EXPECT_TRUE(stores.CDS_scripts_data.hasPendingChanges());
    EXPECT_EQ(rowOf(stores.CDS_scripts_data, url, "3"), QStringLiteral("Three|a|"));
    EXPECT_EQ(eventsNamed(url, "4"), 1);
    EXPECT_FALSE(fileExists(Stores::ScriptsFile));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(catalog.tag(), CatalogTree::TagIdle);
}

TEST_F(ScriptSynchronizerTest, UnreadableAnswersChangeNothingAndCountAsFailures)
{
    startService();
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Outpatients", "1", "select 1"}});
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
        EXPECT_THROW(sync.CheckScriptsUpdate(serviceUrl(), node), Error);
        EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients"}));
        EXPECT_EQ(node->children()[1]->imageIndex(), CatalogTree::ScriptImage);
        EXPECT_EQ(rowOf(stores.CDS_scripts_data, serviceUrl(), "10"), QStringLiteral("Outpatients|1|select 1"));
        EXPECT_EQ(catalog.tag(), CatalogTree::TagIdle);

        // Not the service's answer: a failed synchronisation, backing off
        // like a failed request rather than asking again every 5 seconds.
        sync.btnSyncClick();
        EXPECT_EQ(sync.resultText(), QStringLiteral("Failed"));
        EXPECT_EQ(sync.Timer1().interval(), ScriptSynchronizer::retryIntervalMs(sync.runCount()));
        EXPECT_NE(sync.Timer1().interval(), ScriptSynchronizer::FirstSyncMs);
        const QStringList lines = memoLogs.lines();
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Exception class name = EJSONException"));
    }
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(fileExists(Stores::ScriptsFile));

    // An empty title is an invalid answer, but the service did answer.
    serveInfo(QString(), {{"11", "New", "9"}});
    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));
    EXPECT_EQ(log.lines(), QStringList({"Invalid RESTFul respond!"}));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients"}));
    EXPECT_EQ(targets().count(QStringLiteral("info")), targets().size()) << "no script was requested";
}

TEST_F(ScriptSynchronizerTest, IdTooLongForTheStoreIsRefusedAndTheRestGoesOn)
{
    const QString longId = QString(51, QLatin1Char('x'));
    const QString cutId = longId.left(50); // as an earlier version kept it
    serveInfo(QStringLiteral("Unit"), {{longId.toStdString(), "Too long", "2"}, {"10", "Outpatients", "2"},
                                       {"12", "New", "2"}});
    serveScript(longId, "2", "select long", "Too long");
    serveScript("10", "2", "select 10", "Outpatients v2");
    serveScript("12", "2", "select 12", "New");
    startService();
    CatalogNode *node = addStoredService(serviceUrl(), {{cutId, "Too long", "1", "select cut"},
                                                        {"10", "Outpatients", "1", "select old"},
                                                        {"11", "Unlisted", "1", "select 11"}});

    sync.btnSyncClick();

    EXPECT_EQ(sync.resultText(), QStringLiteral("Successed"));
    EXPECT_EQ(targets(), QStringList({"info", "script/id/10", "script/id/12"}));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains(longId)) << log.lines()[0].toStdString();
    EXPECT_TRUE(log.lines()[0].contains(QStringLiteral("Too long")));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients v2", "2. New"}));
    const auto files = reloaded();
    DataTable &rows = files->CDS_scripts_data;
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
    sync.btnSyncClick();
    EXPECT_EQ(targets().mid(3), QStringList({"info"}));
    EXPECT_EQ(log.lines().size(), 2);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ScriptSynchronizerTest, UnchangedLongStampIsNeverSeenAsNew)
{
    // A stamp with a zone offset, and one longer than the store keeps at all.
    const QString zoned = QStringLiteral("2015-03-01T10:00:00+07:00");
    const QString overlong = QStringLiteral("2015-03-01T10:00:00.123456789+07:00 build 4711 of the unit reports");
    ASSERT_GT(overlong.size(), stores.CDS_scripts_data.field("lastupdate").width);
    serveInfo(QStringLiteral("Unit"), {{"10", "Zoned", zoned}, {"11", "Overlong", overlong}, {"12", "New", overlong}});
    serveScript("12", overlong, "select 12", "New");
    startService();
    // As a later start of the program finds them in the store.
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Zoned", zoned, "select 10"},
                                                        {"11", "Overlong", overlong.left(50), "select 11"}});

    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));
    EXPECT_EQ(targets(), QStringList({"info", "script/id/12"}));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(rowOf(reloaded()->CDS_scripts_data, serviceUrl(), "10"), QStringLiteral("Zoned|") + zoned + "|select 10");

    // The new script's stamp, kept as the store keeps it, is not new next time either.
    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));
    EXPECT_EQ(targets().mid(2), QStringList({"info"}));
    EXPECT_EQ(alerts.size(), 1);
}

TEST_F(ScriptSynchronizerTest, NewTextDropsTheStoredCheckResult)
{
    serveInfo(QStringLiteral("Unit"), {{"10", "Changed", "2"}, {"11", "Same text", "2"}, {"12", "Bad", "2"}});
    serveScript("10", "2", "#SQL_OPTIONS#\nPROVIDERS=2000000000\n#SQL_OPTIONS#", "Changed");
    serveScript("11", "2", "select 11", "Same text");
    service.writeFile(QStringLiteral("root/scripts/12.json"), R"({"las_update":"2","sql":1e400,"title":"Bad"})");
    startService();
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Changed", "1", "select 10"},
                                                        {"11", "Same text", "1", "select 11"},
                                                        {"12", "Bad", "1", "select 12"}});
    for (int i = 1; i <= 3; ++i)
        node->children()[size_t(i)]->script()->VenderName = QStringLiteral("MySQL");

    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));

    EXPECT_EQ(node->children()[1]->script()->VenderName, QString()) << "worked out again on the next selection";
    EXPECT_EQ(node->children()[2]->script()->VenderName, QStringLiteral("MySQL"));
    // An answer the JSON reader refuses leaves that script as it was.
    EXPECT_EQ(node->children()[3]->script()->VenderName, QStringLiteral("MySQL"));
    EXPECT_EQ(rowOf(stores.CDS_scripts_data, serviceUrl(), "12"), QStringLiteral("Bad|1|select 12"));
    EXPECT_TRUE(memoLogs.lines().contains(QStringLiteral("Exception class name = EJSONException")));
}

TEST_F(ScriptSynchronizerTest, SendsDefaultOrOwnCredentialsAndReportsA401)
{
    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "2"}});
    serveScript("10", "2", "select 2", "Outpatients");
    startService({"--user", "qvuser", "--password", "pw:1"});
    settings.defaultUser = QStringLiteral("qvuser");
    settings.defaultPassword = secrets->protect(QStringLiteral("pw:1"));
    CatalogNode *node = addStoredService(serviceUrl(), {{"10", "Outpatients", "1", ""}});

    EXPECT_TRUE(sync.CheckScriptsUpdate(serviceUrl(), node));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2);
    for (const QJsonObject &r : requests)
        EXPECT_EQ(LocalService::header(r, "Authorization"), QStringLiteral("Basic cXZ1c2VyOnB3OjE="));
    EXPECT_NE(LocalService::header(requests[0], "User-Agent"), QStringLiteral("Quorvalindex RESTClient/1.0"));
    EXPECT_EQ(LocalService::header(requests[1], "User-Agent"), QStringLiteral("Quorvalindex RESTClient/1.0"));

    // A service with its own user name sends its own credentials.
    node->service()->UserName = QStringLiteral("own");
    node->service()->Password = secrets->protect(QStringLiteral("wrong-secret"));
    EXPECT_FALSE(sync.CheckScriptsUpdate(serviceUrl(), node));
    EXPECT_EQ(LocalService::header(service.requests().last(), "Authorization"),
              QStringLiteral("Basic ") + QByteArray("own:wrong-secret").toBase64());
    EXPECT_EQ(messages, QStringList({"Unauthorized"}));
    EXPECT_EQ(memoLogs.lines().last(), QStringLiteral("Response: 401 - Unauthorized"));
    const QString everything = messages.join('\n') + memoLogs.text() + log.text();
    EXPECT_FALSE(everything.contains("wrong-secret"));
    EXPECT_FALSE(everything.contains("pw:1"));
}

TEST_F(ScriptSynchronizerTest, BacksOffAfterFailuresAndWaitsSixHoursAfterSuccess)
{
    // Nothing listens on port 1: every run fails at once.
    CatalogNode *node = addStoredService(QStringLiteral("http://127.0.0.1:1/api"), {{"10", "Outpatients", "1", ""}});
    catalog.setSelected(node->children()[1].get());
    QStringList statuses;
    QObject::connect(&sync, &ScriptSynchronizer::statusTextChanged, [&](const QString &s) { statuses << s; });
    EXPECT_FALSE(sync.Timer1().isActive());
    EXPECT_EQ(sync.Timer1().interval(), 5000);

    const int expected[] = {30000, 30000, 30000, 30000, 30000, 1800000, 1800000, 1800000, 1800000, 1800000,
                            3600000, 3600000};
    for (int run = 1; run <= 12; ++run) {
        SCOPED_TRACE(run);
        sync.btnSyncClick();
        EXPECT_TRUE(sync.Timer1().isActive());
        EXPECT_EQ(sync.runCount(), run);
        EXPECT_EQ(sync.resultText(), QStringLiteral("Failed"));
        EXPECT_EQ(sync.Timer1().interval(), expected[run - 1]);
        if (run == 1) {
            EXPECT_EQ(statuses.last(), QStringLiteral("Last script sync: ") +
                                           QLocale().toString(clock.now(), QLocale::ShortFormat) +
                                           " [Failed] [Retry count:1]");
            // The same interval again must not restart the countdown.
            QThread::msleep(400);
        }
        if (run == 2) {
            EXPECT_LT(sync.Timer1().remainingTime(), 29700);
        }
        if (run == 6) {
            EXPECT_GT(sync.Timer1().remainingTime(), 1800000 - 2000) << "a new interval restarts it";
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << "a transport failure shows no message";
    EXPECT_EQ(reselections, 12);

    serveInfo(QStringLiteral("Unit"), {{"10", "Outpatients", "1"}});
    startService();
    node->service()->BaseURL = serviceUrl();
    clock.advanceSecs(3600);
    sync.btnSyncClick();
    EXPECT_EQ(sync.Timer1().interval(), 6 * 3600 * 1000);
    EXPECT_EQ(statuses.last(), QStringLiteral("Last script sync: ") +
                                   QLocale().toString(clock.now(), QLocale::ShortFormat) +
                                   " [Successed] [Retry count:13]");
}

TEST_F(ScriptSynchronizerTest, EmptyCatalogMissingRowAndNestedTicks)
{
    sync.Timer1().start();
    sync.btnSyncClick();
    EXPECT_FALSE(sync.Timer1().isActive());
    EXPECT_EQ(sync.runCount(), 0);
    EXPECT_EQ(sync.statusText(), QString());

    // A service node without its row; a tick arriving while the message is
    // up must not start a second synchronisation inside the first.
    catalog.addServiceNode(QStringLiteral("ghost"))->service()->ID = QStringLiteral("ghost");
    QObject::connect(&notifier, &Notifier::messageShown, [this] { sync.btnSyncClick(); });
    sync.btnSyncClick();
    EXPECT_EQ(messages, QStringList({"Internal data not found!"}));
    EXPECT_EQ(sync.runCount(), 1);
    EXPECT_EQ(sync.resultText(), QString());
    EXPECT_EQ(sync.statusText(), QStringLiteral("Last script sync: ") +
                                     QLocale().toString(clock.now(), QLocale::ShortFormat) + " [] [Retry count:1]");
    EXPECT_EQ(sync.Timer1().interval(), 5000);
    EXPECT_TRUE(sync.Timer1().isActive());
}

} // namespace
