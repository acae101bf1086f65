/*
 * Checks that removing a service and saving its properties change the stores, the catalog branch,
 * the events and the files together, and leave other services alone. Each test registers services
 * through the fixture, calls the maintenance object on a catalog node, and compares the state in
 * memory with stores reloaded from disk. Refused and failed saves are checked the other way round:
 * the file and the node's record must stay as they were.
 */
#include "service/ServiceMaintenance.h"
#include "ServiceFixture.h"
#include "data/AtomicSave.h"
#include "support/QtPrinters.h"
#include "util/Error.h"

#include <QFile>

using namespace qv;
using namespace qvtest;

namespace {

// The fixture base is fully constructed before maintenance, so ctx is ready when it is passed in.
class ServiceMaintenanceTest : public ServiceFixture
{
protected:
    ServiceMaintenance maintenance{ctx};

    // A file that cannot be opened reads as empty, so this alone does not tell a missing file from
    // an empty one.
    QByteArray readFile(const QString &name) const
    {
        QFile f(QDir(appDir.path()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(ServiceMaintenanceTest, RemovesTheWholeServiceOfTheSelectedScript)
{
    // "t" + A + "12" and "t" + B + "2" are the same name.
    const QString a = QStringLiteral("http://h/a");
    const QString b = QStringLiteral("http://h/a1");
    CatalogNode *nodeA = addStoredService(a, {{"12", "Twelve", "1", "", true}, {"3", "Three", "1", ""}});
    // Script id 3 exists in both services, so script rows have to be matched by parent_id as well
    // as id.
    addStoredService(b, {{"2", "Two", "1", "", true}, {"3", "Three of B", "1", ""}});
    ASSERT_EQ(eventsNamed(a, "12") + eventsNamed(b, "2"), 2);
    // Selects a child of the branch and not the service node, so removeService() has to find the
    // owning service from it.
    catalog.setSelected(nodeA->children()[2].get());

    ASSERT_TRUE(maintenance.removeService(catalog.selected()));

    EXPECT_EQ(catalog.services().size(), 1u);
    EXPECT_EQ(catalog.findService(a), nullptr);
    EXPECT_EQ(catalog.selected(), nullptr);
    EXPECT_EQ(eventsNamed(a, "12"), 0);
    EXPECT_EQ(eventsNamed(b, "2"), 1);
    // The scripts are logged one by one in stored order, and the service itself comes last.
    EXPECT_EQ(log.lines(), QStringList({"Deleting... 12", "Deleting... 3", "Deleting... http://h/a"}));
    EXPECT_FALSE(maintenance.catalogEmpty());
    const auto files = reloaded();
    // The same checks run on the tables in memory and on those read back, so a removal that was
    // never saved would show up here.
    for (DataTable *t : {&stores.scriptsTable, &files->scriptsTable}) {
        EXPECT_EQ(t->recordCount(), 2);
        EXPECT_EQ(rowOf(*t, a, "3"), QString());
        EXPECT_EQ(rowOf(*t, b, "3"), QStringLiteral("Three of B|1|"));
    }
    EXPECT_FALSE(files->servicesTable.locate({"id"}, {a}));
    EXPECT_TRUE(files->servicesTable.locate({"id"}, {b}));

    // The service node itself selected; the last service leaves an empty catalog.
    ASSERT_TRUE(maintenance.removeService(catalog.services()[0].get()));
    EXPECT_TRUE(maintenance.catalogEmpty());
    // The event of B goes with its service, which leaves the list empty.
    EXPECT_EQ(events.count(), 0);
    EXPECT_TRUE(reloaded()->scriptsTable.isEmpty());
    // Without a node there is nothing to remove, and the call reports that by returning false.
    EXPECT_FALSE(maintenance.removeService(nullptr));
}

TEST_F(ServiceMaintenanceTest, SavesDatabaseSettingsAndUploadAddressesOfTheService)
{
    const QString id = QStringLiteral("http://h/svc");
    CatalogNode *node = addStoredService(id, {{"1", "One", "1", "select 1"}});
    // The fixture stores no provider and no port. The properties then start with the database
    // skipped and 3306 offered as port.
    ServiceMaintenance::Properties p = maintenance.propertiesOf(*node->service());
    EXPECT_TRUE(p.database.skip) << "registered without a database";
    EXPECT_EQ(p.database.port, QStringLiteral("3306"));

    p.database.skip = false;
    p.database.provider = QStringLiteral("PostgreSQL");
    p.database.address = QStringLiteral("db.local");
    p.database.port = QStringLiteral("5433");
    p.database.user = QStringLiteral("unitdb");
    p.database.password = QStringLiteral("new:pw");
    p.database.database = QStringLiteral("unitdb");
    p.uploadUrls = QStringList{"http://up/1", "http://up/2"};

    // The third argument is the connection test. When it returns false, nothing may reach the file
    // or the node's record, which the next two checks confirm.
    EXPECT_EQ(maintenance.saveProperties(node, p, [] { return false; }),
              ServiceMaintenance::SaveResult::ConnectionFailed);
    EXPECT_FALSE(fileExists(Stores::RegScriptsFile));
    EXPECT_TRUE(node->service()->provider.isEmpty());

    ASSERT_EQ(maintenance.saveProperties(node, p, [] { return true; }), ServiceMaintenance::SaveResult::Saved);
    auto files = reloaded();
    DataTable &reg = files->servicesTable;
    ASSERT_TRUE(reg.locate({"id"}, {id}));
    EXPECT_EQ(reg.text("validate_tables"), QStringLiteral("PostgreSQL"));
    EXPECT_EQ(reg.text("db_port"), QStringLiteral("5433"));
    // The list of upload addresses is stored in one column, joined with a comma.
    EXPECT_EQ(reg.text("obtimize_script"), QStringLiteral("http://up/1,http://up/2"));
    EXPECT_TRUE(SecretProtector::isProtectedForm(reg.text("db_password")));
    EXPECT_EQ(secrets->unprotect(reg.text("db_password")), QStringLiteral("new:pw"));
    EXPECT_FALSE(fileExists(Stores::ScriptsFile)) << "script rows are not touched";
    // The record in the catalog carries the protected password exactly as it was saved. Only
    // propertiesOf() turns it back into plain text, as checked below.
    EXPECT_EQ(node->service()->dbPassword, reg.text("db_password"));
    EXPECT_EQ(node->service()->uploadUrls, p.uploadUrls);

    const ServiceMaintenance::Properties shown = maintenance.propertiesOf(*node->service());
    EXPECT_FALSE(shown.database.skip);
    EXPECT_EQ(shown.database.password, QStringLiteral("new:pw"));
    EXPECT_EQ(shown.database.port, QStringLiteral("5433"));

    // Skipping the database keeps what is stored; no connection test then.
    ServiceMaintenance::Properties skipped;
    // The other database fields stay at their defaults here. If they were written in spite of
    // skip, the stored address db.local would be lost.
    skipped.database.skip = true;
    skipped.uploadUrls = QStringList{"http://up/3"};
    ASSERT_EQ(maintenance.saveProperties(node, skipped, [] { return false; }), ServiceMaintenance::SaveResult::Saved);
    files = reloaded();
    files->servicesTable.first();
    EXPECT_EQ(files->servicesTable.text("db_address"), QStringLiteral("db.local"));
    EXPECT_EQ(files->servicesTable.text("obtimize_script"), QStringLiteral("http://up/3"));

    // A save that fails leaves the file, the row and the record as they were.
    const QByteArray before = readFile(Stores::RegScriptsFile);
    // The hook throws before the new file takes the place of the old one, and saveProperties() has
    // to turn that error into the result Failed.
    setBeforeRenameHookForTests([](const QString &) { throw Error(QStringLiteral("disk full"), ErrorKind::Io); });
    skipped.uploadUrls = QStringList{"http://up/4"};
    const auto failed = maintenance.saveProperties(node, skipped);
    // The hook does not belong to the fixture, so it is cleared before the checks. Left in place,
    // it would make later saves fail as well.
    setBeforeRenameHookForTests({});
    EXPECT_EQ(failed, ServiceMaintenance::SaveResult::Failed);
    EXPECT_EQ(readFile(Stores::RegScriptsFile), before);
    // The store keeps the addresses as one text, the node's record as a list. Both must still show
    // the last address that was saved.
    EXPECT_EQ(stores.services().find(id)->uploadUrls, QStringLiteral("http://up/3"));
    EXPECT_EQ(node->service()->uploadUrls, QStringList({"http://up/3"}));
    // Drops whatever was recorded so far, because the next check compares the entire list of
    // messages.
    messages.clear();

    // An empty address list is refused even when the database is skipped.
    skipped.uploadUrls.clear();
    EXPECT_EQ(maintenance.saveProperties(node, skipped), ServiceMaintenance::SaveResult::NeedUploadUrl);
    EXPECT_EQ(messages, QStringList({ServiceRegistration::NeedUploadUrlMessage}));
    EXPECT_EQ(node->service()->uploadUrls, QStringList({"http://up/3"}));
}

} // namespace

namespace {

// Removal takes the service's history along only when asked to, also the
// rows of scripts the service no longer lists; other services keep theirs.
TEST_F(ServiceMaintenanceTest, RemovalKeepsOrDropsTheServiceHistoryAsChosen)
{
    // Both rounds use the same addresses and differ only in the flag passed to removeService().
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "drop" : "keep");
        const QString a = QStringLiteral("http://h/a");
        const QString b = QStringLiteral("http://h/b");
        CatalogNode *nodeA = addStoredService(a, {{"1", "One", "1", ""}});
        addStoredService(b, {{"1", "One of B", "1", ""}});
        // The script id gone has no script row, so its history can only be found through the
        // service id.
        for (const auto &[service, script] : {std::pair{a, "1"}, {a, "gone"}, {b, "1"}}) {
            HistoryRow row;
            row.serviceId = service;
            row.scriptId = QString::fromLatin1(script);
            // Joining service and script gives each of the three rows its own id, which the
            // expected lists below are built from.
            row.fileId = service + row.scriptId;
            row.fileStatus = QStringLiteral("Uploaded");
            stores.history().insert(row);
        }
        // Writes the history before the removal, so that the reloaded stores have rows to keep or
        // drop.
        stores.history().save();

        ASSERT_TRUE(maintenance.removeService(nodeA, drop));

        const auto files = reloaded();
        for (const HistoryStore *history : {&stores.history(), &files->history()}) {
            QStringList left;
            for (const HistoryRow &row : history->rows())
                left << row.fileId;
            // Sorted so that the comparison does not depend on the order of the rows in the store.
            left.sort();
            EXPECT_EQ(left, drop ? QStringList({b + "1"}) : QStringList({a + "1", a + "gone", b + "1"}));
        }
        EXPECT_FALSE(files->servicesTable.locate({"id"}, {a}));

        // Back to an empty folder for the next case.
        ASSERT_TRUE(maintenance.removeService(catalog.findService(b), true));
        ASSERT_TRUE(maintenance.catalogEmpty());
    }
}

// The properties take the service's own credentials only when asked, in
// protected form, and refuse a port that is not a number before anything
// is written.
TEST_F(ServiceMaintenanceTest, SavesServiceCredentialsAndRefusesAPortThatIsNoNumber)
{
    const QString id = QStringLiteral("http://h/svc");
    CatalogNode *node = addStoredService(id, {{"1", "One", "1", "select 1"}});
    ServiceMaintenance::Properties p = maintenance.propertiesOf(*node->service());
    // With an upload address present, the refusal below can only come from the port and not from a
    // missing address.
    p.uploadUrls = QStringList{"http://up/1"};
    // The port contains the letter o in place of a zero, so it looks like a number but does not
    // parse as one.
    p.database = {false, "MySQL", "db.local", "33o6", "u", "pw", "unitdb"};
    EXPECT_EQ(maintenance.saveProperties(node, p), ServiceMaintenance::SaveResult::Failed);
    EXPECT_EQ(messages, QStringList({"'33o6' is not a valid integer value"}));
    EXPECT_FALSE(fileExists(Stores::RegScriptsFile));

    p.database.port = QStringLiteral("3307");
    p.changeRestCredentials = true;
    p.restUser = QStringLiteral("unit");
    p.restPassword = QStringLiteral("rest:secret");
    // No connection test is passed here, and the save goes through without one.
    ASSERT_EQ(maintenance.saveProperties(node, p), ServiceMaintenance::SaveResult::Saved);
    const auto files = reloaded();
    ASSERT_TRUE(files->servicesTable.locate({"id"}, {id}));
    EXPECT_EQ(files->servicesTable.text("script_user"), QStringLiteral("unit"));
    EXPECT_EQ(secrets->unprotect(files->servicesTable.text("script_password")), QStringLiteral("rest:secret"));
    EXPECT_EQ(node->service()->userName, QStringLiteral("unit"));

    // Without the request the credentials stay.
    p.changeRestCredentials = false;
    // The name is emptied on purpose. If the flag were ignored, the stored user unit would be
    // overwritten with nothing.
    p.restUser.clear();
    ASSERT_EQ(maintenance.saveProperties(node, p), ServiceMaintenance::SaveResult::Saved);
    EXPECT_EQ(reloaded()->services().find(id)->user, QStringLiteral("unit"));
}

} // namespace
