/*
 * Runs the built program against the fixture's application folder and judges it by exit code,
 * printed text and the files left behind. The tests about stored services first seed that folder
 * in process through qv::Stores and save it, so that the program can read the rows from disk.
 * GoogleTest builds a new fixture object for each test, so no test sees the folder of another. The
 * tests that log in to a database obtain the server first and pass QV_REQUIRE_SERVER before using
 * it.
 */
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include "data/HistoryStore.h"
#include "data/Stores.h"
#include "support/AppFolder.h"
#include "support/LocalService.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

using qvtest::AppFolder;
using qvtest::LocalService;
using qvtest::ScratchDatabase;

namespace {

using Outcome = qvtest::ProgramOutcome;

// The service commands as someone looking after a unit's machine runs them,
// on a folder with one registered service on the real MariaDB.
class ServiceCommands : public ::testing::Test
{
protected:
    // Puts --home before the command, so each call works on the fixture's folder. The environment
    // is built from the same key folder that writeSecret() fills.
    Outcome run(const QStringList &args)
    {
        return qvtest::runProgram(QStringList{"--home", folder.path()} + args,
                                  qvtest::programEnvironment(folder.keyFolder()));
    }

    // Returns the path to hand to --password-file. The key folder must lie outside folder.path(),
    // or allFiles() would find the password in this very file. The QFile closes when the method
    // returns, so the text is on disk before the program reads it.
    QString writeSecret(const QString &name, const QString &value)
    {
        const QString path = folder.keyFolder() + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The line feed is not part of the password, so a login with this file works only if the
        // program leaves it out.
        f.write(value.toUtf8() + "\n");
        return path;
    }

    // Every file of the application folder, for what must not be in it.
    QByteArray allFiles() const
    {
        QByteArray bytes;
        QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                bytes += f.readAll();
        }
        return bytes;
    }

    AppFolder folder;
};

// Used as service ids. The last letter matters: the removal test builds the file ids "a-file" and
// "b-file" from it.
const QString ServiceA = QStringLiteral("http://127.0.0.1:1/a");
const QString ServiceB = QStringLiteral("http://127.0.0.1:1/b");

} // namespace

// test-connection connects with the stored settings; set-service changes
// them (a failed --test stores nothing); a wrong password fails with the
// server's reason and is never printed or stored in clear.
TEST_F(ServiceCommands, TestConnectionAndSetServiceAgainstTheRealServer)
{
    const auto server = qvtest::mysqlServer();
    QV_REQUIRE_SERVER(server);
    ScratchDatabase db(ScratchDatabase::Kind::MySql);
    {
        // The block ends the in-process stores before the first run, so what the program knows of
        // the service comes from the saved files.
        qv::Stores stores;
        stores.setFolder(folder.path());
        folder.addService(stores, ServiceA, "Service A", server, db.name(), "MySQL", "http://up/1");
        stores.saveRegScripts();
    }

    // Proves that the stored settings work before anything is changed; without this, the later
    // failures would show nothing.
    Outcome r = run({"test-connection", ServiceA});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Connection successful!\n")) << r.out.toStdString();
    // The line feeds on both sides require the name to stand on a line of its own, not inside a
    // longer name or message.
    EXPECT_TRUE(r.out.contains("\n" + db.name() + "\n")) << "the server's databases are listed";

    const QString wrong = QStringLiteral("not-the-Pa55word");
    const QString wrongFile = writeSecret("wrong.pw", wrong);
    // With --test the login is tried before storing. The successful test-connection afterwards
    // shows that the old password is still the stored one.
    r = run({"set-service", ServiceA, "--password-file", wrongFile, "--test"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Connection failed!")) << r.err.toStdString();
    EXPECT_EQ(run({"test-connection", ServiceA}).code, 0) << "a failed test stores nothing";

    // Without --test the same wrong password is stored untried and the command succeeds. The next
    // test-connection must then fail.
    r = run(
        {"set-service", ServiceA, "--password-file", wrongFile, "--upload", "http://up/1", "--upload", "http://up/2"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = run({"test-connection", ServiceA});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Access denied")) << "the server's reason: " << r.err.toStdString();
    // Both streams are searched for both passwords: the wrong one now stored and the right one it
    // replaced.
    for (const QString &text : {r.out, r.err}) {
        EXPECT_FALSE(text.contains(wrong)) << text.toStdString();
        EXPECT_FALSE(text.contains(server.password)) << text.toStdString();
    }
    // By now the wrong password has been stored, so this search covers a folder that really holds
    // it in some form.
    EXPECT_FALSE(allFiles().contains(wrong.toUtf8()));

    r = run({"services"});
    // The tab before and the line feed after make the upload addresses the last column, with
    // repeated --upload values joined by a comma in the order given.
    EXPECT_TRUE(r.out.contains("\thttp://up/1,http://up/2\n")) << r.out.toStdString();

    // The window's checks: digits only in the port, a known provider.
    for (const QStringList &bad : {QStringList{"--port", "33o6"}, QStringList{"--provider", "Sybase"}}) {
        // "33o6" has a letter o among its digits. Only a non-zero code is required, so either kind
        // of failure passes.
        r = run(QStringList{"set-service", ServiceA} + bad);
        EXPECT_NE(r.code, 0) << bad.join(' ').toStdString();
    }
    // A test that succeeds also stores: the plain test-connection that follows works again without
    // being given a password.
    r = run({"set-service", ServiceA, "--password-file", writeSecret("right.pw", server.password), "--port",
             QString::number(server.port), "--test"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(run({"test-connection", ServiceA}).code, 0);
    r = run({"test-connection", "http://nowhere/"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("No service")) << r.err.toStdString();
}

// add-service --test: a database that refuses the login stores nothing,
// and the service is not even asked.
TEST_F(ServiceCommands, AddServiceWithAFailedTestStoresNothing)
{
    const auto server = qvtest::mysqlServer();
    QV_REQUIRE_SERVER(server);
    LocalService service;
    // A list with no scripts is enough for the service to be added in the second half of the test.
    service.writeFile("root/info.json", R"({"title":"t","desc":"d","totalscript":0,"scripts":[]})");
    ASSERT_TRUE(service.start({"--root", service.path("root"), "--base", "/api"}).isEmpty());

    // The list ends with --password-file, so each run appends just the path. The two runs differ
    // only in the password, which ties the first failure to the login.
    const QStringList add{"add-service", service.url("/api/"),
                          "--upload",    "http://up/1",
                          "--provider",  "MySQL",
                          "--host",      server.host,
                          "--port",      QString::number(server.port),
                          "--user",      server.user,
                          "--database",  "unitdb",
                          "--test",      "--password-file"};
    // The failing run comes first, while the folder has no reg_scripts.xml. The empty request list
    // shows that the database is tried before the service is contacted.
    Outcome r = run(add + QStringList{writeSecret("wrong.pw", "not-the-password")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Access denied")) << r.err.toStdString();
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(folder.file("reg_scripts.xml")));

    r = run(add + QStringList{writeSecret("right.pw", server.password)});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(run({"services"}).out.startsWith(service.url("/api/") + "\t"));
}

// remove-service takes the rows of the service and its scripts; the upload
// history stays unless --drop-history, and another service keeps its own.
TEST_F(ServiceCommands, RemoveServiceLeavesNoRowAndTheHistoryAsChosen)
{
    {
        // Seeds two services that each have a script "1" and one history row. The equal script ids
        // mean that a removal must go by service id too. Each kind of row has its own save call.
        qv::Stores stores;
        stores.setFolder(folder.path());
        for (const QString &id : {ServiceA, ServiceB}) {
            folder.addService(stores, id, "S", {}, QString());
            AppFolder::addScript(stores, id, "1", "One", "select 1");
            qv::HistoryRow row;
            row.serviceId = id;
            row.scriptId = "1";
            row.fileId = id.right(1) + "-file";
            row.fileStatus = "Uploaded";
            stores.history().insert(row);
        }
        stores.saveRegScripts();
        stores.saveScripts();
        stores.history().save();
    }

    // Without an option the history of ServiceA stays; --drop-history removes that of ServiceB.
    // The two runs differ in this so that one load can check both outcomes.
    Outcome r = run({"remove-service", ServiceA});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    r = run({"remove-service", ServiceB, "--drop-history"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();

    // A fresh Stores reads what the program wrote. Of the two history rows only "a-file" may
    // remain, which shows that the drop touched ServiceB alone.
    qv::Stores stores;
    stores.load(folder.path());
    EXPECT_TRUE(stores.services().rows().empty());
    EXPECT_TRUE(stores.scripts().rows().empty());
    ASSERT_EQ(stores.history().rows().size(), 1u);
    EXPECT_EQ(stores.history().rows()[0].fileId, QStringLiteral("a-file"));

    r = run({"remove-service", ServiceA});
    EXPECT_EQ(r.code, 1) << "no such service any more";
    // ServiceA is already gone, yet the code is 2 and not 1: contradictory options are refused
    // before the service is looked up.
    EXPECT_EQ(run({"remove-service", ServiceA, "--keep-history", "--drop-history"}).code, 2);
}
