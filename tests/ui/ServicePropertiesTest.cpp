/*
 * Drives the properties dialog of a registered service, its diagnostic tab and the removal prompt
 * against a running AppCore. Before each test, init() writes a folder with one or two services and
 * only then starts the core on it, so the core finds them as stored data. The tests act on widgets
 * found by object name, while a recorder takes the message boxes. Results are checked in the
 * core's own stores and, where saving matters, in a second Stores loaded from disk. The MySQL test
 * is skipped without a configured server, or fails if servers are required.
 */
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include "app/AppCore.h"
#include "app/ServiceController.h"
#include "data/Stores.h"
#include "schedule/EventList.h"
#include "service/ServiceRegistration.h"
#include "service/ui/DatabasePage.h"
#include "service/ui/ServicePropertiesDialog.h"
#include "service/ui/ServiceRemoval.h"
#include "service/ui/UploadUrlPage.h"
#include "support/AppFolder.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "support/UiTestSupport.h"

using namespace qv;

namespace {

using qv::test::child;

// The address is the key of a service in the stores. This one is registered only when a MySQL
// server is available, so a test must check the server before using it.
const QString WithDatabase = QStringLiteral("http://127.0.0.1:1/with-db");
const QString WithoutDatabase = QStringLiteral("http://127.0.0.1:1/no-db");

} // namespace

class ServicePropertiesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<qvtest::AppFolder> folder;
    // Declared before core, so it is destroyed after the core that was built on it.
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<AppCore> core;
    // Stays null when no server is available.
    std::unique_ptr<qvtest::ScratchDatabase> db;
    qvtest::ServerInfo server;

private Q_SLOTS:
    void init()
    {
        // Replaces the previous test's folder; cleanup() has already dropped the core that was
        // using it.
        folder = std::make_unique<qvtest::AppFolder>();
        server = qvtest::mysqlServer();
        {
            // The inner block ends this Stores before the core starts on the same folder.
            Stores stores;
            stores.setFolder(folder->path());
            if (server.available()) {
                db = std::make_unique<qvtest::ScratchDatabase>(qvtest::ScratchDatabase::Kind::MySql);
                folder->addService(stores, WithDatabase, "A", server, db->name(), "MySQL", "http://up/1");
            }
            // The empty ServerInfo and database name make this the service without a database,
            // even though a provider is passed.
            folder->addService(stores, WithoutDatabase, "B", {}, QString(), "MySQL", "http://up/b");
            qvtest::AppFolder::addScript(stores, WithoutDatabase, "7", "เจ็ด", "SELECT 7");
            // Edits the script row just added. Its plan starts with second, minute and hour, so "0
            // 0 8" is 08:00:00 every day. This gives the core the one event that the removal test
            // counts.
            stores.scriptsTable.edit();
            stores.scriptsTable.setValue("event_cron_string", "0 0 8 * * * *");
            stores.scriptsTable.setValue("event_enable", true);
            stores.scriptsTable.post();
            stores.saveRegScripts();
            stores.saveScripts();
        }
        clock = std::make_unique<ManualClock>();
        AppCore::Options options;
        options.appDir = folder->path();
        options.keyFolder = folder->keyFolder();
        core = std::make_unique<AppCore>(*clock, options);
        core->start({});
        // Keeps a timed sync from running while a test waits in the event loop.
        core->services().syncTimer().stop();
    }
    void cleanup()
    {
        // The core is shut down and destroyed first, while its folder, clock and scratch database
        // still exist.
        core->shutdown();
        core.reset();
        db.reset();
    }

    // The dialog opens on the database, filled from the service with the
    // password readable; a wrong password fails at Finish and saves
    // nothing; the right one saves the new settings and addresses.
    void editsAndSavesAfterARealConnectionTest()
    {
        if (!server.available()) {
            if (qvtest::serversRequired())
                QFAIL("test server not configured");
            QSKIP("test server not configured");
        }
        test::MessageBoxRecorder boxes;
        ui::ServicePropertiesDialog dialog(*core, WithDatabase);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Connection properties"));
        // The address is the key of the row, so it is shown but cannot be edited here.
        QVERIFY(!child<QLineEdit>(&dialog, "addressEdit")->isEnabled());
        ui::DatabasePage *page = dialog.databasePage();
        QVERIFY(page->isVisible());
        QCOMPARE(child<QComboBox>(&dialog, "providerBox")->currentText(), QStringLiteral("MySQL"));
        auto *password = child<QLineEdit>(&dialog, "databasePasswordEdit");
        QCOMPARE(password->text(), server.password);
        QCOMPARE(child<QComboBox>(&dialog, "databaseNameBox")->currentText(), db->name());
        QVERIFY(!child<QCheckBox>(&dialog, "skipDatabaseBox")->isChecked());

        // Set before the failing attempt, so that the store still holding one address afterwards
        // proves that a failed test saves nothing.
        dialog.uploadPage()->setUrls({"http://up/1", "http://up/2"});
        password->clear();
        // keyClicks adds to the text already there, hence the clear() before it.
        QTest::keyClicks(password, "wrong-Pa55");
        // The result comes after the click has returned, so the spy is connected first and its
        // count is polled.
        QSignalSpy tested(page, &ui::DatabasePage::testFinished);
        auto *finish = child<QPushButton>(&dialog, "finishButton");
        QTest::mouseClick(finish, Qt::LeftButton);
        QTRY_COMPARE(tested.size(), 1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(boxes.shown().size(), 1);
        QVERIFY(boxes.shown()[0].text.contains("Access denied"));
        QCOMPARE(core->stores().services().find(WithDatabase)->uploadUrls, QStringLiteral("http://up/1"));

        password->clear();
        QTest::keyClicks(password, server.password);
        QTest::mouseClick(finish, Qt::LeftButton);
        // The spy still holds the failed attempt, so the second result makes two.
        QTRY_COMPARE(tested.size(), 2);
        QTRY_VERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // Loading a second Stores shows that the change reached the disk and not just the core's
        // memory.
        Stores saved;
        saved.load(folder->path());
        // The two addresses are kept in one field, joined by a comma.
        QCOMPARE(saved.services().find(WithDatabase)->uploadUrls, QStringLiteral("http://up/1,http://up/2"));
        // The file holds the password in protected form, so it has to be unprotected with the
        // folder's key before comparing.
        QCOMPARE(folder->secrets().unprotect(saved.services().find(WithDatabase)->dbPassword), server.password);
    }

    // Without a database the box is ticked, the entries are off and Finish
    // saves without a test.
    void aServiceWithoutDatabaseSavesWithoutATest()
    {
        test::MessageBoxRecorder boxes;
        ui::ServicePropertiesDialog dialog(*core, WithoutDatabase);
        QVERIFY(child<QCheckBox>(&dialog, "skipDatabaseBox")->isChecked());
        QVERIFY(!child<QLineEdit>(&dialog, "serverAddressEdit")->isEnabled());
        // MySQL's usual port is filled in even though the entries are off.
        QCOMPARE(child<QLineEdit>(&dialog, "portEdit")->text(), QStringLiteral("3306"));
        dialog.uploadPage()->setUrls({});
        QTest::mouseClick(child<QPushButton>(&dialog, "finishButton"), Qt::LeftButton);
        // No waiting here: without a database test, Finish checks the upload addresses and reports
        // inside the click.
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown()[0].text, QStringLiteral("กรุณาระบุ Upload URL!"));
        dialog.uploadPage()->setUrls({"http://up/c"});
        QTest::mouseClick(child<QPushButton>(&dialog, "finishButton"), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(core->stores().services().find(WithoutDatabase)->uploadUrls, QStringLiteral("http://up/c"));
    }

    // The diagnostic tab shows the service's answer as received or as its
    // JSON text, and lists its members on the diagnostic log.
    void diagnosticTabShowsAndReadsTheAnswer()
    {
        qvtest::LocalService service;
        // The line break and indentation in this text matter, because the first mode must show
        // them unchanged.
        service.writeFile("root/info.json", R"({"title":"ทดสอบ","desc":"d","totalscript":1,
            "scripts":[{"id":"1","title":"หนึ่ง","las_update":"2014-11-01"}]})");
        QVERIFY(service.start({"--root", service.path("root"), "--base", "/api"}).isEmpty());
        DatabaseEntries none;
        none.skip = true;
        // The same address is the key under which the dialog below finds the service.
        core->services().addService(service.url("/api"), {"http://up/x"}, none);

        ui::ServicePropertiesDialog dialog(*core, service.url("/api"));
        auto *answer = child<QPlainTextEdit>(&dialog, "answerText");
        QTest::mouseClick(child<QPushButton>(&dialog, "refreshButton"), Qt::LeftButton);
        QTRY_VERIFY(answer->toPlainText().contains("\n            \"scripts\""));
        auto *mode = child<QComboBox>(&dialog, "answerModeBox");
        mode->setCurrentIndex(mode->findText("JSONValue"));
        QTest::mouseClick(child<QPushButton>(&dialog, "refreshButton"), Qt::LeftButton);
        QTRY_VERIFY(answer->toPlainText().startsWith(R"({"title":"ทดสอบ","desc":"d")"));

        core->diagnosticLog().clear();
        QTest::mouseClick(child<QPushButton>(&dialog, "readJsonButton"), Qt::LeftButton);
        // Top-level members become "name = value" lines. The array is first printed whole as
        // compact JSON, then its element is listed member by member between the start and end
        // lines.
        QCOMPARE(core->diagnosticLog().lines(),
                 QStringList({"title = ทดสอบ", "desc = d", "totalscript = 1",
                              R"(scripts = [{"id":"1","title":"หนึ่ง","las_update":"2014-11-01"}])", "JSONArray start",
                              "id = 1", "title = หนึ่ง", "las_update = 2014-11-01", "JSONArray end"}));
    }

    // Removal asks first; Cancel keeps everything, Yes takes the service
    // with its scripts and scheduled events.
    void removalAsksAndTakesEverythingAlong()
    {
        // The event of script 7, planned in init().
        QCOMPARE(core->events().count(), 1);
        // Cancel answers the first prompt; queue() below supplies Yes for the second.
        test::MessageBoxRecorder boxes(QMessageBox::Cancel);
        QVERIFY(!ui::confirmAndRemoveService(*core, WithoutDatabase, nullptr));
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown()[0].text, QStringLiteral("คุณต้องการลบ Script ที่เลือกนี้ใช่หรอไม่?"));
        QVERIFY(core->catalog().findService(WithoutDatabase));

        boxes.queue(QMessageBox::Yes);
        QVERIFY(ui::confirmAndRemoveService(*core, WithoutDatabase, nullptr));
        QVERIFY(!core->catalog().findService(WithoutDatabase));
        QCOMPARE(core->events().count(), 0);
        Stores saved;
        // Scripts sit in a table of their own, so the disk is checked for the service row and for
        // script rows left behind.
        saved.load(folder->path());
        QVERIFY(!saved.services().find(WithoutDatabase));
        QVERIFY(saved.scripts().rowsOf(WithoutDatabase).empty());
    }
};

// Provides main() with a QApplication. The .moc include after it is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(ServicePropertiesTest)
#include "ServicePropertiesTest.moc"
