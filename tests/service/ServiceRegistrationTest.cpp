/*
 * Takes a service through registration against a live local HTTP service. next() fetches the info
 * answer and, if it is valid, keeps it pending; finish() adds the database entries, saves both
 * store files and fetches the scripts. finish() needs that pending answer and returns NotReady
 * without it. Outcomes are checked in the return value, the texts in messages, the tables in
 * memory, the files on disk and the catalog tree.
 */
#include "service/ServiceRegistration.h"
#include "ServiceFixture.h"
#include "data/AtomicSave.h"
#include "support/QtPrinters.h"
#include "util/Error.h"

#include <QFile>
#include <QFileInfo>

using namespace qv;
using namespace qvtest;

namespace {

class ServiceRegistrationTest : public ServiceFixture
{
protected:
    // Members are built in the order they are declared, and wizard takes sync as a constructor
    // argument, so sync has to come first.
    ScriptSynchronizer sync{ctx};
    ServiceRegistration wizard{ctx, sync};

    // The values all differ, so a swapped column shows up in the comparisons. Port 3307 is not the
    // usual MySQL 3306, so a default filled in by mistake would be noticed.
    static DatabaseEntries mysql()
    {
        DatabaseEntries db;
        db.provider = QStringLiteral("MySQL");
        db.address = QStringLiteral("db.local");
        db.port = QStringLiteral("3307");
        db.user = QStringLiteral("dbuser");
        db.password = QStringLiteral("db:pw");
        db.database = QStringLiteral("unitdb");
        return db;
    }

    // Covers disk, memory and the tree together, because a failed finish() could leave traces in
    // just one of them. It fits tests that start with empty stores; a test that adds a stored
    // service has to count rows instead.
    bool nothingWritten() const
    {
        return !fileExists(Stores::RegScriptsFile) && !fileExists(Stores::ScriptsFile) && stores.servicesTable.isEmpty()
            && stores.scriptsTable.isEmpty() && catalog.services().empty();
    }
};

TEST_F(ServiceRegistrationTest, WritesServiceAndScriptRowsWithProtectedPasswordsThenFetchesTheScripts)
{
    // One id is given as text and the other as a number, and both must end up as text ids. The
    // order 10, 9 is not numeric, so the later checks also show that the service's own order is
    // kept.
    serveInfo(QStringLiteral("Unit reports"), {{"10", "Outpatients", "2015-03-01"}, {9, "Deaths", "2015-02-01"}});
    serveScript("10", "2015-03-01", "select 10", "Outpatients");
    serveScript("9", "2015-02-01", "select 9", "Deaths");
    startService({"--user", "rest", "--password", "r:pw"});
    // The trailing slash stays in the stored id and script_url, while the address used for
    // requests drops it.
    const QString typed = serviceUrl() + QStringLiteral("/");

    // The credentials must be set before next(), which already sends an authorized request.
    wizard.setRestCredentials(QStringLiteral("rest"), QStringLiteral("r:pw"));
    wizard.uploadUrls = QStringList{"http://up.example/a", "http://up.example/b"};
    ASSERT_EQ(wizard.next(typed), ServiceRegistration::NextResult::Accepted) << messages.join(' ').toStdString();
    EXPECT_EQ(wizard.detailLines(),
              QStringList({"Server name: Unit reports", "Description: Reports of the unit", "Total scripts: 2",
                           "1. Script name: Outpatients , Last update: 2015-03-01",
                           "2. Script name: Deaths , Last update: 2015-02-01"}));
    EXPECT_TRUE(memoLogs.text().contains(QStringLiteral("\"las_update\":\"2015-02-01\"")));

    ASSERT_EQ(wizard.finish(mysql()), ServiceRegistration::FinishResult::Registered)
        << messages.join(' ').toStdString();
    EXPECT_TRUE(messages.isEmpty());

    const auto files = reloaded();
    // reg refers to a table inside files, so files has to stay alive as long as reg is used.
    DataTable &reg = files->servicesTable;
    ASSERT_EQ(reg.recordCount(), 1);
    reg.first();
    EXPECT_EQ(reg.text("id"), typed);
    EXPECT_EQ(reg.text("script_url"), typed);
    EXPECT_EQ(reg.text("script_name"), QStringLiteral("Unit reports"));
    EXPECT_EQ(reg.text("script_desc"), QStringLiteral("Reports of the unit"));
    EXPECT_EQ(reg.text("script_user"), QStringLiteral("rest"));
    EXPECT_EQ(reg.text("validate_tables"), QStringLiteral("MySQL"));
    // Four fields are checked in one comparison: db.local, 3307, dbuser and unitdb joined without
    // separators.
    EXPECT_EQ(reg.text("db_address") + reg.text("db_port") + reg.text("db_user") + reg.text("db_name"),
              QStringLiteral("db.local3307dbuserunitdb"));
    EXPECT_EQ(reg.text("obtimize_script"), QStringLiteral("http://up.example/a,http://up.example/b"));
    // The clear passwords hold ':', which Base64 never does, so a match is a leak, not chance.
    const std::pair<const char *, const char *> stored[] = {{"script_password", "r:pw"}, {"db_password", "db:pw"}};
    for (const auto &[field, clear] : stored) {
        EXPECT_TRUE(SecretProtector::isProtectedForm(reg.text(field))) << field;
        EXPECT_FALSE(reg.text(field).contains(QString::fromLatin1(clear))) << field;
    }
    // Looking protected is not enough: the stored value must also turn back into the password that
    // was entered.
    EXPECT_EQ(secrets->unprotect(reg.text("script_password")), QStringLiteral("r:pw"));
    EXPECT_EQ(secrets->unprotect(reg.text("db_password")), QStringLiteral("db:pw"));
    QFile regFile(QDir(appDir.path()).filePath(Stores::RegScriptsFile));
    ASSERT_TRUE(regFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(regFile.readAll().contains("RowState")) << "the connection dialog keeps the change log";

    // Rows were written with stamp "0"; the first check fetched both scripts.
    EXPECT_EQ(rowOf(files->scriptsTable, typed, "10"), QStringLiteral("Outpatients|2015-03-01|select 10"));
    EXPECT_EQ(rowOf(files->scriptsTable, typed, "9"), QStringLiteral("Deaths|2015-02-01|select 9"));
    // The first info request comes from next(), the second from the check that finish() runs,
    // which then fetches the scripts in list order.
    EXPECT_EQ(targets(), QStringList({"info", "info", "script/id/10", "script/id/9"}));
    // In Basic authentication the user name ends at the first colon, so rest:r:pw still reads as
    // user rest with password r:pw.
    for (const QJsonObject &r : service.requests())
        EXPECT_EQ(LocalService::header(r, "Authorization"),
                  QStringLiteral("Basic ") + QByteArray("rest:r:pw").toBase64());
    EXPECT_EQ(LocalService::header(service.requests()[0], "User-Agent"), QStringLiteral("Quorvalindex RESTClient/1.0"));

    ASSERT_EQ(catalog.services().size(), 1u);
    CatalogNode *node = catalog.services()[0].get();
    // The tree owns the node, and the wizard must point at that very object, not at an equal one.
    EXPECT_EQ(node, wizard.registeredNode());
    EXPECT_EQ(node->text(), QStringLiteral("Unit reports"));
    EXPECT_EQ(captions(node), QStringList({"Optimize data", "1. Outpatients", "2. Deaths"}));
    EXPECT_EQ(node->service()->id, typed);
    EXPECT_EQ(node->service()->address, serviceUrl());
    EXPECT_EQ(node->service()->uploadUrls, QStringList({"http://up.example/a", "http://up.example/b"}));
    EXPECT_EQ(catalog.tag(), CatalogTree::TagIdle);
    // Two fetched scripts give a single alert that carries the count.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("2 script(s) has been updated!"));
    EXPECT_FALSE(wizard.hasPending());
}

TEST_F(ServiceRegistrationTest, RefusesRegisteredAddressesAndAnswersThatAreNoService)
{
    serveInfo(QStringLiteral("Unit"), {{"1", "One", "1"}});
    startService({"--user", "rest", "--password", "right"});
    // Registered with the slash, so the same text is a duplicate below while the address without
    // it is not.
    addStoredService(serviceUrl() + QStringLiteral("/"), {});

    EXPECT_EQ(wizard.next(serviceUrl() + QStringLiteral("/")), ServiceRegistration::NextResult::Duplicate);
    EXPECT_EQ(messages, QStringList({ServiceRegistration::DuplicateMessage}));
    EXPECT_TRUE(service.requests().isEmpty()) << "no request for a registered address";

    // Without the slash it is another address; the default credentials are
    // empty here, so the service refuses.
    messages.clear();
    EXPECT_EQ(wizard.next(serviceUrl()), ServiceRegistration::NextResult::RequestFailed);
    EXPECT_EQ(messages, QStringList({"Unauthorized"}));

    wizard.setRestCredentials(QStringLiteral("rest"), QStringLiteral("right"));
    // This accepted answer is what the loop below must clear: hasPending() is true here and has to
    // be false after the first bad body.
    ASSERT_EQ(wizard.next(serviceUrl()), ServiceRegistration::NextResult::Accepted);
    EXPECT_TRUE(wizard.hasPending());

    // A later answer that is no valid service leaves nothing to register.
    const QList<QByteArray> invalid = {infoJson(QString(), {{"1", "One", "1"}}), "<html>busy</html>",
                                       R"({"title": "T", "desc": "", "totalscript": 0, "scripts": 5})",
                                       R"({"title":"t","desc":"d","totalscript":1e400,"scripts":[]})", "1e400"};
    // The bodies fail in different ways: an empty name, text that is not JSON, scripts given as
    // the number 5 instead of a list, and 1e400, which is beyond the range of a double, once
    // inside an object and once alone.
    for (const QByteArray &body : invalid) {
        SCOPED_TRACE(body.toStdString());
        messages.clear();
        // The running service is not restarted; overwriting the file changes its next answer.
        service.writeFile(QStringLiteral("root/info.json"), body);
        EXPECT_EQ(wizard.next(serviceUrl()), ServiceRegistration::NextResult::InvalidAnswer);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_FALSE(wizard.hasPending());
        // No upload address or database name is given either, so NotReady shows that the missing
        // answer is noticed before the entries are looked at.
        EXPECT_EQ(wizard.finish(DatabaseEntries{}), ServiceRegistration::FinishResult::NotReady);
    }
    EXPECT_EQ(messages.last().isEmpty(), false);
    service.writeFile(QStringLiteral("root/info.json"), infoJson(QString(), {}));
    messages.clear();
    wizard.next(serviceUrl());
    EXPECT_EQ(messages, QStringList({ServiceRegistration::InvalidAnswerMessage}));
    // The one row is the stored service added at the start. It exists in memory only, so neither
    // file may be there.
    EXPECT_EQ(stores.servicesTable.recordCount(), 1);
    EXPECT_FALSE(fileExists(Stores::RegScriptsFile));
    EXPECT_FALSE(fileExists(Stores::ScriptsFile));
}

TEST_F(ServiceRegistrationTest, FinishWritesNothingUntilEveryEntryFits)
{
    serveInfo(QStringLiteral("Unit"), {{"1", "One", "1"}});
    serveScript("1", "1", "select 1", "One");
    startService();
    ASSERT_EQ(wizard.next(serviceUrl()), ServiceRegistration::NextResult::Accepted);

    // The entries are complete here, so the missing upload address is the sole reason to refuse.
    // Each following step repairs the last fault and brings in the next.
    EXPECT_EQ(wizard.finish(mysql()), ServiceRegistration::FinishResult::NeedUploadUrl);
    wizard.uploadUrls << QStringLiteral("http://up.example/u");
    DatabaseEntries db = mysql();
    db.database.clear();
    EXPECT_EQ(wizard.finish(db), ServiceRegistration::FinishResult::NeedDatabaseName);
    // A fresh copy brings the database name back, which leaves the 32-character address as the
    // only fault.
    db = mysql();
    db.address = QStringLiteral("database-server.hospital.example"); // wider than db_address keeps
    EXPECT_EQ(wizard.finish(db), ServiceRegistration::FinishResult::Failed);
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0], ServiceRegistration::NeedUploadUrlMessage);
    EXPECT_EQ(messages[1], ServiceRegistration::NeedDatabaseMessage);
    // The message has to name the field, so that the user knows which entry is too long.
    EXPECT_TRUE(messages[2].contains(QStringLiteral("db_address")));
    EXPECT_TRUE(nothingWritten());
    EXPECT_EQ(catalog.tag(), CatalogTree::TagIdle);

    // Without a database the provider and database fields stay empty.
    db.skip = true;
    // db still holds the over-long address, but with skip set it is not used. next() was called
    // once, so this also shows that the refusals above kept the pending answer.
    ASSERT_EQ(wizard.finish(db), ServiceRegistration::FinishResult::Registered);
    const auto files = reloaded();
    files->servicesTable.first();
    for (const char *field : {"validate_tables", "db_address", "db_port", "db_user", "db_password", "db_name"})
        EXPECT_EQ(files->servicesTable.text(field), QString()) << field;
    EXPECT_EQ(rowOf(files->scriptsTable, serviceUrl(), "1"), QStringLiteral("One|1|select 1"));
}

// When the second file cannot be saved, the first one and the rows in
// memory go back to what they were: no half-registered service.
TEST_F(ServiceRegistrationTest, ARegistrationThatCannotBeSavedLeavesNoTrace)
{
    serveInfo(QStringLiteral("Unit"), {{"1", "One", "1"}});
    serveScript("1", "1", "select 1", "One");
    startService();
    ASSERT_EQ(wizard.next(serviceUrl()), ServiceRegistration::NextResult::Accepted);
    wizard.uploadUrls << QStringLiteral("http://up.example/u");

    setBeforeRenameHookForTests([](const QString &path) {
        // The hook gets a full path, so the file name is compared. Other files are still renamed
        // normally.
        if (QFileInfo(path).fileName() == Stores::ScriptsFile)
            throw Error(QStringLiteral("disk full"), ErrorKind::Io);
    });
    // The result is stored first and checked after the hook is reset. A failing ASSERT here would
    // leave the test with the hook still set for the tests that follow.
    const auto result = wizard.finish(mysql());
    setBeforeRenameHookForTests({});
    EXPECT_EQ(result, ServiceRegistration::FinishResult::Failed);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("disk full"));
    EXPECT_TRUE(nothingWritten());
    EXPECT_EQ(catalog.tag(), CatalogTree::TagIdle);

    // A failed save keeps the answer pending, so finish() can be repeated without another next().
    ASSERT_EQ(wizard.finish(mysql()), ServiceRegistration::FinishResult::Registered);
    EXPECT_EQ(reloaded()->scriptsTable.recordCount(), 1);
}

TEST_F(ServiceRegistrationTest, DefaultServiceAddressUploadsOnlyToTheDefaultUploadAddress)
{
    serveInfo(QStringLiteral("Unit"), {});
    startService({}, QStringLiteral("/service_script/api/quorvalindex"));
    // The port is known only once the service runs, so the default host is set after
    // startService() and before next() compares against it.
    settings.defaultHost = QStringLiteral("127.0.0.1:%1").arg(service.port());
    wizard.uploadUrls = QStringList{"http://a.example/x", "http://b.example/y"};

    // Typed without scheme and with a trailing slash, it still is the default service.
    const QString typed = QStringLiteral(" 127.0.0.1:%1/service_script/api/quorvalindex/").arg(service.port());
    ASSERT_EQ(wizard.next(typed), ServiceRegistration::NextResult::Accepted);
    // Both addresses entered above are replaced by the single one built from the default host.
    EXPECT_EQ(wizard.uploadUrls,
              QStringList({QStringLiteral("http://127.0.0.1:%1/marlock/upload_file/upload_it").arg(service.port())}));

    // No scripts: the branch is the "Optimize data" node alone.
    DatabaseEntries db;
    db.skip = true;
    ASSERT_EQ(wizard.finish(db), ServiceRegistration::FinishResult::Registered);
    EXPECT_EQ(captions(catalog.services()[0].get()), QStringList({"Optimize data"}));
    EXPECT_EQ(stores.scriptsTable.recordCount(), 0);
}

} // namespace
