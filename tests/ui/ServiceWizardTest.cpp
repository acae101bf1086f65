/*
 * Walks the new-service wizard through its address, info, upload and database pages, and tests the
 * database page alone with a provider that has no driver. The wizard tests start a local service
 * that serves the description and script files, while the core runs on a new, empty folder.
 * Fetching and connecting finish after the call that starts them, so the tests poll the page id,
 * fetching() or testFinished before checking. What the wizard registered is then read from the
 * core's stores.
 */
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/AppCore.h"
#include "app/ServiceController.h"
#include "data/Stores.h"
#include "service/ui/DatabasePage.h"
#include "service/ui/NewServiceWizard.h"
#include "service/ui/UploadUrlPage.h"
#include "support/AppFolder.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "support/UiTestSupport.h"

using namespace qv;

namespace {

using qv::test::child;

// Gathers the recorded texts in order, so that one comparison covers their number, order and
// wording.
QStringList texts(const test::MessageBoxRecorder &boxes)
{
    QStringList result;
    for (const ui::MessageRequest &r : boxes.shown())
        result << r.text;
    return result;
}

// Lists the entries of a box, used to see which database names the connection test has offered.
QStringList items(QComboBox *box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

// Fills the database page as a person would type it.
void typeDatabase(QWidget *page, const qvtest::ServerInfo &server, const QString &password)
{
    auto *provider = child<QComboBox>(page, "providerBox");
    // findText() gives -1 for a name not in the list, which would leave the box without a
    // selection.
    provider->setCurrentIndex(provider->findText(QStringLiteral("MySQL")));
    // The first pair is written out to give the list its element type; the braced pairs after it
    // take the same type.
    for (const auto &[name, text] : {std::pair{"serverAddressEdit", server.host},
                                     {"portEdit", QString::number(server.port)},
                                     {"databaseUserEdit", server.user},
                                     {"databasePasswordEdit", password}}) {
        auto *edit = child<QLineEdit>(page, name);
        // The same page is filled twice in one test, and without this the second text would be
        // added to the first.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
}

} // namespace

class ServiceWizardTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::AppFolder> folder;
    // Declared before core, so it is destroyed after it.
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<AppCore> core;

    // Starts the core on a folder without services, so a test can count on the catalog holding
    // just what it registers itself.
    void startCore()
    {
        folder = std::make_unique<qvtest::AppFolder>();
        clock = std::make_unique<ManualClock>();
        AppCore::Options options;
        options.appDir = folder->path();
        options.keyFolder = folder->keyFolder();
        core = std::make_unique<AppCore>(*clock, options);
        core->start({});
        // A timed sync could otherwise send requests of its own while a test waits or counts them.
        core->services().syncTimer().stop();
    }

private Q_SLOTS:
    void init() { startCore(); }
    void cleanup()
    {
        core->shutdown();
        core.reset();
    }

    // Address, service details, an upload address, a real database test
    // (wrong password first), Finish: the service, its rows and then its
    // scripts' text are there. The same address again is a duplicate.
    void registersAServiceFromAddressToFinish()
    {
        const qvtest::ServerInfo server = qvtest::mysqlServer();
        if (!server.available()) {
            if (qvtest::serversRequired())
                QFAIL("test server not configured");
            QSKIP("test server not configured");
        }
        // Local to the test, so the database and the service below are gone before cleanup() shuts
        // the core down.
        qvtest::ScratchDatabase db(qvtest::ScratchDatabase::Kind::MySql);
        qvtest::LocalService service;
        service.writeFile("root/info.json", R"({"title":"บริการทดสอบ","desc":"รายงาน","totalscript":2,"scripts":[
            {"id":"1","title":"หนึ่ง","las_update":"2014-11-01"},{"id":"2","title":"สอง","las_update":"2014-11-02"}]})");
        // The description lists the scripts without their SQL. The text of each one comes from its
        // own file, named after the script's id.
        service.writeFile("root/scripts/1.json", R"({"las_update":"2014-11-01","sql":"SELECT 1","title":"หนึ่ง"})");
        service.writeFile("root/scripts/2.json", R"({"las_update":"2014-11-02","sql":"SELECT 2","title":"สอง"})");
        QVERIFY(service.start({"--root", service.path("root"), "--base", "/api"}).isEmpty());
        // The trailing slash is part of the key: the rows are looked up below by exactly this
        // text.
        const QString url = service.url("/api/");

        test::MessageBoxRecorder boxes;
        ui::NewServiceWizard wizard(*core);
        // Replaces the prompt for an address, which would otherwise wait for a person to answer.
        wizard.uploadPage()->setAskText(
            [&](QWidget *, const QString &, const QString &, const QString &) -> std::optional<QString> {
                return service.url("/upload");
            });
        wizard.show();
        QCOMPARE(wizard.windowTitle(), QStringLiteral("New Connection"));
        QTest::keyClicks(child<QLineEdit>(&wizard, "addressEdit"), url);
        QTest::mouseClick(child<QPushButton>(&wizard, "nextButton"), Qt::LeftButton);
        // Next only starts the request here; the page changes once the description has arrived, so
        // the id is polled. The cast gives QCOMPARE two values of the same type.
        QTRY_COMPARE(wizard.currentId(), int(ui::NewServiceWizard::InfoPageId));
        QCOMPARE(child<QPlainTextEdit>(&wizard, "serverDetails")->toPlainText(),
                 QStringLiteral("Server name: บริการทดสอบ\nDescription: รายงาน\nTotal scripts: 2\n"
                                "1. Script name: หนึ่ง , Last update: 2014-11-01\n"
                                "2. Script name: สอง , Last update: 2014-11-02"));
        // From here on next() needs no request, so the page id can be checked straight away.
        wizard.next();
        QCOMPARE(wizard.currentId(), int(ui::NewServiceWizard::UploadPageId));
        QTest::mouseClick(child<QPushButton>(&wizard, "addUploadUrlButton"), Qt::LeftButton);
        QCOMPARE(wizard.uploadPage()->urls(), QStringList{service.url("/upload")});
        wizard.next();
        QCOMPARE(wizard.currentId(), int(ui::NewServiceWizard::DatabasePageId));
        auto *finish = child<QPushButton>(&wizard, "finishButton");
        // Finish stays off on this page until a connection test has passed or the database is
        // skipped.
        QVERIFY(!finish->isEnabled());

        // Nothing chosen yet: the first missing entry, then the failure.
        auto *test = child<QPushButton>(&wizard, "testConnectionButton");
        // Missing entries are found before any connection is tried, so both boxes are there when
        // the click returns.
        QTest::mouseClick(test, Qt::LeftButton);
        QCOMPARE(texts(boxes), QStringList({"กรุณาระบุ Database Provider!", "Connection failed!"}));
        boxes.clear();

        // A wrong password: the server's reason alone, Finish stays off.
        ui::DatabasePage *page = wizard.databasePage();
        // Connected after the click above, so the counts below cover only the two real attempts.
        QSignalSpy tested(page, &ui::DatabasePage::testFinished);
        typeDatabase(page, server, QStringLiteral("wrong-Pa55"));
        QTest::mouseClick(test, Qt::LeftButton);
        QTRY_COMPARE(tested.size(), 1);
        QCOMPARE(boxes.shown().size(), 1);
        // QVERIFY2 prints the text that was received when the check fails.
        QVERIFY2(boxes.shown()[0].text.contains("Access denied"), qPrintable(boxes.shown()[0].text));
        QVERIFY(!finish->isEnabled());
        boxes.clear();

        typeDatabase(page, server, server.password);
        QTest::mouseClick(test, Qt::LeftButton);
        // The spy is not cleared, so the count goes on from the wrong password's result.
        QTRY_COMPARE(tested.size(), 2);
        QCOMPARE(texts(boxes), QStringList{"Connection successful!"});
        auto *names = child<QComboBox>(&wizard, "databaseNameBox");
        // The successful test has filled the box with the server's databases, and the scratch one
        // must be among them.
        QVERIFY(items(names).contains(db.name()));
        // Entered as text, so the test does not depend on the position of the name in the list.
        names->setEditText(db.name());
        QVERIFY(finish->isEnabled());
        QTest::mouseClick(finish, Qt::LeftButton);
        // Accepted as soon as the click returns, since the connection was already tested on the
        // page.
        QCOMPARE(wizard.result(), int(QDialog::Accepted));

        const std::optional<ServiceRow> row = core->stores().services().find(url);
        QVERIFY(row);
        QCOMPARE(row->provider, QStringLiteral("MySQL"));
        QCOMPARE(row->dbName, db.name());
        QCOMPARE(row->uploadUrls, service.url("/upload"));
        // The password must not appear in readable form in the stored row.
        QVERIFY(!row->dbPassword.contains(server.password));
        QCOMPARE(core->stores().scripts().rowsOf(url).size(), size_t(2));
        // The scripts' text arrives from the worker.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The rows are fetched anew on each poll, for up to 20 seconds. An empty list
                // would pass at once, which is why the two rows are counted first.
                for (const ScriptRow &s : core->stores().scripts().rowsOf(url))
                    if (s.sql.isEmpty())
                        return false;
                return true;
            }(),
            20000);

        boxes.clear();
        ui::NewServiceWizard again(*core);
        again.show();
        // Taken before the second try. An unchanged count afterwards shows that a duplicate is
        // refused without asking the service again.
        const int requests = service.requests().size();
        QTest::keyClicks(child<QLineEdit>(&again, "addressEdit"), url);
        again.next();
        QCOMPARE(texts(boxes), QStringList{"URL ที่ระบุนั้นมีอยู่แล้ว!"});
        QCOMPARE(again.currentId(), int(ui::NewServiceWizard::AddressPageId));
        QCOMPARE(service.requests().size(), requests);
    }

    // A service that does not answer keeps the wizard on the address page
    // with the reason; "ไม่ใช้ฐานข้อมูลตอนนี้" then registers without a database.
    void aFailedRequestStaysAndSkippingTheDatabaseRegisters()
    {
        qvtest::LocalService service;
        service.writeFile("root/info.json", R"({"title":"t","desc":"d","totalscript":0,"scripts":[]})");
        QVERIFY(service.start({"--root", service.path("root"), "--base", "/api"}).isEmpty());

        test::MessageBoxRecorder boxes;
        ui::NewServiceWizard wizard(*core);
        // Set before the page is reached; the check further down shows that going through the
        // pages keeps the address.
        wizard.uploadPage()->setUrls({"http://up/1"});
        wizard.show();
        auto *address = child<QLineEdit>(&wizard, "addressEdit");
        QTest::keyClicks(address, service.url("/nothing-here/"));
        wizard.next();
        // Waits for the end of the request instead of the page id, because the id is meant to stay
        // the same and would match before the answer came.
        QTRY_VERIFY(!wizard.fetching());
        QCOMPARE(wizard.currentId(), int(ui::NewServiceWizard::AddressPageId));
        QCOMPARE(boxes.shown().size(), 1);

        // setText() replaces the failed address, where more typing would have been added to it.
        address->setText(service.url("/api"));
        wizard.next();
        QTRY_COMPARE(wizard.currentId(), int(ui::NewServiceWizard::InfoPageId));
        wizard.next();
        QCOMPARE(wizard.uploadPage()->urls(), QStringList{"http://up/1"});
        wizard.next();
        // click() acts like a person's click and also emits clicked(), which setChecked() does
        // not.
        child<QCheckBox>(&wizard, "skipDatabaseBox")->click();
        QVERIFY(!child<QComboBox>(&wizard, "providerBox")->isEnabled());
        auto *finish = child<QPushButton>(&wizard, "finishButton");
        // Skipping the database completes the page without a connection test.
        QVERIFY(finish->isEnabled());
        QTest::mouseClick(finish, Qt::LeftButton);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        const std::optional<ServiceRow> row = core->stores().services().find(service.url("/api"));
        QVERIFY(row);
        // An empty provider and database name are how a service without a database is stored.
        QVERIFY(row->provider.isEmpty());
        QVERIFY(row->dbName.isEmpty());
        // One service in all, so the failed address left nothing behind.
        QCOMPARE(core->catalog().services().size(), size_t(1));
    }

    // A provider this computer has no driver for is greyed and says what to
    // install; forced anyway, the test names the driver instead of crashing.
    void aProviderWithoutItsDriverIsNamed()
    {
        test::MessageBoxRecorder boxes;
        // The page works without a wizard or a core around it.
        ui::DatabasePage page;
        auto *provider = child<QComboBox>(&page, "providerBox");
        // The provider is still listed without its driver; a missing entry would give -1 here.
        const int oracle = provider->findText(QStringLiteral("Oracle"));
        QVERIFY(oracle >= 0);
        // QComboBox has no call of its own for a disabled entry, so the flags are read from its
        // model.
        QVERIFY(!(provider->model()->flags(provider->model()->index(oracle, 0)) & Qt::ItemIsEnabled));
        // QOCI is the name of Qt's driver for Oracle.
        QVERIFY(provider->itemData(oracle, Qt::ToolTipRole).toString().contains("QOCI"));
        QVERIFY(child<QLabel>(&page, "unavailableProvidersLabel")->text().contains("Oracle"));
        // No provider is chosen at the start, yet the port already holds MySQL's usual 3306.
        QVERIFY(provider->currentIndex() < 0);
        QCOMPARE(child<QLineEdit>(&page, "portEdit")->text(), QStringLiteral("3306"));

        // Selects the greyed provider from code, which a person could not do in the list. The
        // leading false means that the database is not skipped.
        page.setEntries({false, "Oracle", "db.local", "1521", "u", "p", "orcl"});
        QSignalSpy tested(&page, &ui::DatabasePage::testFinished);
        QTest::mouseClick(child<QPushButton>(&page, "testConnectionButton"), Qt::LeftButton);
        QTRY_COMPARE(tested.size(), 1);
        // The first argument of the signal tells whether the connection worked.
        QCOMPARE(tested[0][0].toBool(), false);
        QCOMPARE(boxes.shown().size(), 1);
        QVERIFY2(boxes.shown()[0].text.contains("QOCI"), qPrintable(boxes.shown()[0].text));
        // A failed test must leave the page incomplete, or Finish would be open in the wizard.
        QVERIFY(!page.isComplete());
    }
};

QTEST_MAIN(ServiceWizardTest)
#include "ServiceWizardTest.moc"
