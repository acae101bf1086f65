/*
 * Runs the built program as a child process and checks what its user would see: exit code,
 * standard output, standard error and the files left in the application folder. Commands that end
 * by themselves go through runAs(), which points them at the test's temporary folders and returns
 * a Result; the resident agent goes through startAgent(), which leaves the process to the test so
 * that it can be signalled. Some tests write the folder's tables through qv::Stores before the
 * program starts, and one reads them back that way afterwards. The expected exit codes are 0 for
 * success, 1 for a command that failed, 2 for wrong usage and 3 for a folder held by another
 * process.
 */
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <csignal>
#include <grp.h>
#include <unistd.h>

#include "data/Stores.h"
#include "platform/FolderLock.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "util/Error.h"

using qvtest::LocalService;
using qvtest::ScratchDatabase;

namespace {

struct Result
{
    // Stays -1 when the child crashed or was killed at the time limit, so it cannot be mistaken
    // for one of the program's own codes.
    int code = -1;
    QString out;
    QString err;
};

// The program as the people who look after a unit's machine run it.
class CommandLine : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so each starts with an empty home that holds
    // only hospitals.xml.
    void SetUp() override
    {
        home = keys.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        QFile::copy(QStringLiteral(QV_SOURCE_DIR "/examples/demo/hospitals.xml"), home + "/hospitals.xml");
    }

    Result run(const QStringList &args, int timeoutMs = 60000) { return runAs(false, args, timeoutMs); }

    // Runs the program as a user for whom read-only files and folders are
    // read-only: root may write anywhere, so as root the child becomes
    // "nobody", and the folders it must write are handed to it first.
    Result runUnprivileged(const QStringList &args) { return runAs(true, args, 60000); }
    static bool isRoot() { return ::geteuid() == 0; }
    static void handOver(const QString &path)
    {
        // Without root the folder already belongs to the user the child runs as, and nothing has
        // to change. The chown is not recursive: files already inside keep their owner.
        if (isRoot()) {
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), NobodyId, NobodyId), 0) << path.toStdString();
        }
    }
    // Serves as user ID and as group ID, both here and in the child.
    static constexpr uid_t NobodyId = 65534;

    // Runs the program to its end and collects exit code and output. The privileges are dropped
    // only if the caller asks for it and the tests run as root; otherwise the child keeps the user
    // of the test.
    Result runAs(bool unprivileged, const QStringList &args, int timeoutMs)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORVALINDEX_KEY_DIR", keys.path() + "/keys");
        // The tests compare system messages such as "Permission denied" and Thai text, so the
        // child needs untranslated messages and UTF-8 output.
        env.insert("LC_ALL", "C.UTF-8");
        p.setProcessEnvironment(env);
        if (unprivileged && isRoot()) {
            // QTemporaryDir creates its folder for the owner alone. Without these bits the child,
            // once it is "nobody", could not even reach home below it.
            QFile::setPermissions(keys.path(), QFile::permissions(keys.path()) | QFile::ExeOther | QFile::ReadOther);
            // Runs in the child between fork and exec, so it may only make plain system calls. The
            // groups go first and the user ID last, because after setuid() the process no longer
            // has the right to change its groups. A failure ends the child with 99, a code no test
            // expects.
            p.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
                    ::_exit(99);
            });
        }
        p.start(binary(), QStringList{"--home", home} + args);
        if (!p.waitForFinished(timeoutMs)) {
            // The second wait collects the killed child. Its exit status is then CrashExit, which
            // the return below turns into -1.
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

public:
    // Public because startAgent(), a free function outside the fixture, needs it too.
    static QString binary() { return QStringLiteral(QV_BINARY_DIR "/src/quorvalindex"); }

protected:
    // Writes the secret beside home, not in it, so the end-to-end test's search of home for clear
    // passwords cannot hit this file. The QFile is closed on return, which flushes the text before
    // a child reads it.
    QString writeSecret(const QString &name, const QString &value)
    {
        const QString path = keys.path() + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(value.toUtf8() + "\n");
        return path;
    }

    // Holds home, the key folder, the password files and the CSV output, and removes them all when
    // the fixture is destroyed.
    QTemporaryDir keys;
    QString home;
};

// Builds the script file a service hands out. Going through QJsonDocument escapes whatever quotes
// or line breaks the SQL contains.
QByteArray scriptJson(const QString &stamp, const QString &sql, const QString &title)
{
    QJsonObject o{{"las_update", stamp}, {"sql", sql}, {"title", title}};
    return QJsonDocument(o).toJson();
}

} // namespace

// A folder with one service that does not answer and one scheduled script
// "5" (its next run stale); with a database, it names one that does not answer.
static void writeDeadServiceFolder(const QString &home, const QString &sql, const QString &plan, bool withDatabase)
{
    qv::Stores stores;
    stores.setFolder(home);
    // A row is made in the order append(), setValue(), post(), and the tables are saved only after
    // both rows are posted.
    stores.servicesTable.append();
    stores.servicesTable.setValue("id", "http://127.0.0.1:1/api");
    stores.servicesTable.setValue("script_url", "http://127.0.0.1:1/api");
    stores.servicesTable.setValue("script_name", "dead service");
    if (withDatabase) {
        stores.servicesTable.setValue("validate_tables", "MySQL");
        stores.servicesTable.setValue("db_address", "127.0.0.1");
        // Port 1 on the loopback address has no listener in these tests, so a database check fails
        // without a real server.
        stores.servicesTable.setValue("db_port", "1");
        stores.servicesTable.setValue("db_user", "nobody");
        stores.servicesTable.setValue("db_name", "nodb");
    }
    stores.servicesTable.post();
    stores.scriptsTable.append();
    // Must equal the service's id above: the pair of parent_id and id is how the script is found
    // again after a reload.
    stores.scriptsTable.setValue("parent_id", "http://127.0.0.1:1/api");
    stores.scriptsTable.setValue("id", "5");
    stores.scriptsTable.setValue("title", "ห้า");
    stores.scriptsTable.setValue("sql", sql);
    // The plan has seven fields and begins with seconds, minutes and hours: "0 0 3 * * * *" is due
    // at 03:00:00, "* * * * * * *" every second.
    stores.scriptsTable.setValue("event_cron_string", plan);
    stores.scriptsTable.setValue("event_enable", true);
    stores.scriptsTable.post();
    stores.saveRegScripts();
    stores.saveScripts();
}

// Starts the resident agent and reads its output until it says it runs.
static void startAgent(QProcess &p, const QString &home, const QString &keyDir, QByteArray &output)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVALINDEX_KEY_DIR", keyDir);
    env.insert("LC_ALL", "C.UTF-8");
    env.insert("QUORVALINDEX_SYNC_SPREAD", "0"); // the first synchronisation after 5 s, as the tests expect
    p.setProcessEnvironment(env);
    p.start(CommandLine::binary(), {"--home", home, "--headless"});
    // A fatal assertion needs a function that returns void, so the process and its output come
    // back through the reference parameters.
    ASSERT_TRUE(p.waitForStarted());
    // Gives up after 100 rounds of at most 100 ms, about ten seconds. The output is gathered
    // across rounds because the message may arrive in pieces, and the caller goes on searching the
    // same buffer.
    for (int i = 0; i < 100 && !output.contains("is running"); ++i) {
        p.waitForReadyRead(100);
        output += p.readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains("is running")) << output.toStdString();
}

TEST_F(CommandLine, HelpVersionAndUsageErrors)
{
    Result r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains("add-service URL")) << r.out.toStdString();
    r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith("quorvalindex ")) << r.out.toStdString();
    // An unknown command is wrong usage and gives 2; the refused unit code further down is a
    // failed command and gives 1.
    r = run({"frobnicate"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.contains("unknown command")) << r.err.toStdString();
    r = run({"add-service", "http://127.0.0.1:1/api", "--upload", "http://127.0.0.1:1/u", "--provider", "MySQL"});
    EXPECT_EQ(r.code, 2) << "a database without its password file must be refused";
    r = run({"set-unit", "99999"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("99999")) << r.err.toStdString();
}

TEST_F(CommandLine, RegisterSyncRunSubmitAndHistoryEndToEnd)
{
    const auto server = qvtest::mysqlServer();
    QV_REQUIRE_SERVER(server);
    ScratchDatabase db(ScratchDatabase::Kind::MySql);
    // Unit 10669 has two visits in 2014 and one in 2015. Row 4 also falls in 2014 but belongs to
    // another unit, so a lost :hoscode filter would show as three records instead of two.
    db.exec({"CREATE TABLE visit (vn INT PRIMARY KEY, hoscode VARCHAR(5), vstdate DATE, name VARCHAR(50))",
             "INSERT INTO visit VALUES (1,'10669','2014-03-01','สมชาย'),(2,'10669','2014-05-02','มาลี'),"
             "(3,'10669','2015-01-03','x'),(4,'99999','2014-01-01','y')"});

    LocalService service;
    service.writeFile("root/info.json", R"({"title":"บริการทดสอบ","desc":"test","totalscript":2,"scripts":[
        {"id":"1","title":"ผู้มารับบริการ","las_update":"2014-11-01"},
        {"id":"2","title":"ทั้งหมด","las_update":"2014-11-01"}]})");
    service.writeFile("root/scripts/1.json",
                      scriptJson("2014-11-01",
                                 "SELECT vn, name, vstdate FROM visit WHERE hoscode = :hoscode "
                                 "AND YEAR(vstdate) = :rep_year ORDER BY vn",
                                 "ผู้มารับบริการ"));
    service.writeFile("root/scripts/2.json", scriptJson("2014-11-01", "SELECT COUNT(*) AS n FROM visit", "ทั้งหมด"));
    // start() returns an error text, and an empty one means the service is up.
    const QString started = service.start({"--root", service.path("root"), "--base", "/api", "--upload-path", "/upload",
                                           "--user", "svc", "--password", "svc-secret"});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString url = service.url("/api/");

    // The unit and the default login are set before the service is added, because add-service is
    // given no login for the service itself, only the one for the database.
    ASSERT_EQ(run({"set-unit", "10669"}).code, 0);
    Result r = run({"set-default-service", "--user", "svc", "--password-file", writeSecret("svc.pw", "svc-secret")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();

    r = run({"add-service", url, "--upload", service.url("/upload"), "--provider", "MySQL", "--host", server.host,
             "--port", QString::number(server.port), "--user", server.user, "--database", db.name(), "--password-file",
             writeSecret("db.pw", server.password)});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    r = run({"scripts"});
    EXPECT_TRUE(r.out.contains(url + "\t1\tผู้มารับบริการ\t2014-11-01")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(url + "\t2\tทั้งหมด")) << r.out.toStdString();

    // Years are given in the Buddhist era: 2557 - 543 = 2014, which selects rows 1 and 2.
    r = run({"run", url, "1", "--year", "2557"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("2 record(s).")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("กำลังประมวลผล 1"));
    // 2558 - 543 = 2015, which leaves row 3 alone for the CSV.
    r = run({"run", url, "1", "--year", "2558", "--csv", keys.path() + "/out.csv"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("1 record(s).")) << r.out.toStdString();
    QFile csv(keys.path() + "/out.csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // Compares raw bytes: a UTF-8 byte order mark, quoted cells, CRLF line ends and the columns in
    // the order of the SELECT.
    EXPECT_EQ(csv.readAll(), QByteArray("\xEF\xBB\xBF\"vn\",\"name\",\"vstdate\"\r\n\"3\",\"x\",\"2015-01-03\"\r\n"));
    if (QFile::exists("/dev/full")) { // a CSV that did not reach the disk is a failure
        // /dev/full opens normally and fails only when data is written, so checking the open alone
        // would not catch it.
        r = run({"run", url, "1", "--year", "2558", "--csv", "/dev/full"});
        EXPECT_EQ(r.code, 1);
        EXPECT_FALSE(r.out.contains("CSV written")) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
    }
    r = run({"run", url, "1", "--year", "1999"});
    EXPECT_EQ(r.code, 2) << "a year outside the list";

    r = run({"run", url, "1", "--year", "2557", "--submit"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    ASSERT_EQ(service.uploads().size(), 1);
    // The name carries script 1, unit 10669 and the Gregorian year 2014, not the 2557 given on the
    // command line.
    EXPECT_TRUE(service.uploads()[0]["filename"].toString().startsWith("1_10669_2014_"));
    EXPECT_TRUE(service.uploads()[0]["filename"].toString().endsWith("_0000002.zip"));

    // A query script has no result to submit without a run.
    r = run({"submit", url, "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("run " + url + " 1 --submit")) << r.err.toStdString();
    // Still one upload: the refused submit sent nothing.
    EXPECT_EQ(service.uploads().size(), 1);

    r = run({"run-all", "--submit"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // One upload from the single run before, plus one for each of the two scripts: 1 + 2 = 3.
    EXPECT_EQ(service.uploads().size(), 3);

    r = run({"history", url, "1"});
    EXPECT_EQ(r.code, 0);
    // Script 1 was submitted by its own run and again by run-all; script 2 only by run-all. That
    // makes two entries here and three in the full history below.
    EXPECT_EQ(r.out.count("\tUploaded\t"), 2) << r.out.toStdString();
    r = run({"history"});
    EXPECT_EQ(r.out.count("\tUploaded\t"), 3) << r.out.toStdString();
    // mid(1) skips the heading, whose fourth cell is no number and would fail the check below.
    for (const QString &line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1)) {
        const QStringList cells = line.split(QLatin1Char('\t'));
        ASSERT_EQ(cells.size(), 8) << line.toStdString();
        bool counted = false;
        cells[3].toInt(&counted);
        EXPECT_TRUE(counted && !cells[4].isEmpty()) << "record count and submit date: " << line.toStdString();
    }
    r = run({"services"});
    EXPECT_TRUE(r.out.startsWith(url + "\t")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\tMySQL\t" + server.host + "\t" + service.url("/upload") + "\n"))
        << r.out.toStdString();
    r = run({"sync"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("[Successed]")) << r.out.toStdString();

    // No password in clear in any file of the application folder.
    QDirIterator files(home, QDir::Files, QDirIterator::Subdirectories);
    // Reads the raw bytes of each file, subfolders included, so a password is found whatever the
    // file's format.
    while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_FALSE(bytes.contains(server.password.toUtf8())) << f.fileName().toStdString();
        EXPECT_FALSE(bytes.contains("svc-secret")) << f.fileName().toStdString();
    }
}

TEST_F(CommandLine, ASecondProcessOnTheSameFolderRefuses)
{
    // The test process holds the lock itself, so the message must name the test's own pid.
    qv::FolderLock lock(home);
    ASSERT_TRUE(lock.tryLock());
    // The last arg() call fills %2 and %3 in one pass, so a percent sign in the host name cannot
    // be taken for a place marker.
    const QString holder = QStringLiteral("Another Quorvalindex process (pid %1 on %2) is using the folder %3")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QSysInfo::machineHostName(), home);
    Result r = run({"set-unit", "10669"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(holder)) << r.err.toStdString();
    // The refusal has to come before the command writes any settings.
    EXPECT_FALSE(QFile::exists(home + "/quorvalindex.ini"));
    r = run({"--headless"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains(holder)) << r.err.toStdString();
}

TEST_F(CommandLine, AnUnwritableFolderIsNotMistakenForARunningProcess)
{
    // Takes the write permission from the owner as well, because without root the child runs as
    // the folder's owner.
    ASSERT_TRUE(QFile::setPermissions(home,
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::ExeOther));
    for (const QStringList &args : {QStringList{"set-unit", "10669"}, QStringList{"--headless"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Result r = runUnprivileged(args);
        // A lock file that cannot be created must give 1 and the system's reason; 3 is kept for a
        // lock that another process really holds.
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Cannot write in the application folder " + home + ": Permission denied"))
            << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("Another Quorvalindex process")) << r.err.toStdString();
    }
}

TEST_F(CommandLine, TheLockOfAKilledAgentIsTakenOver)
{
    QProcess agent;
    QByteArray output;
    startAgent(agent, home, keys.path() + "/keys", output);
    agent.kill(); // SIGKILL: no chance to remove its lock file
    ASSERT_TRUE(agent.waitForFinished(10000));
    // Makes sure the kill did leave a lock file; without one the command below would have nothing
    // to take over.
    ASSERT_TRUE(QFile::exists(home + "/quorvalindex.lock"));
    const Result r = run({"set-unit", "10669"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The command removes the lock it took over, so the folder is free again for the next process.
    EXPECT_FALSE(QFile::exists(home + "/quorvalindex.lock"));
}

TEST_F(CommandLine, TerminatingTheResidentAgentLeavesStoresWhole)
{
    writeDeadServiceFolder(home, "SELECT 1", "0 0 3 * * * *", false);
    QProcess p;
    QByteArray output;
    startAgent(p, home, keys.path() + "/keys", output);
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    // NormalExit with code 0 shows that the agent handled SIGTERM and shut down in order, rather
    // than being ended by the signal.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    qv::Stores reloaded;
    ASSERT_NO_THROW(reloaded.load(home));
    // Also makes the found row the current one, which the text() and value() calls below read.
    ASSERT_TRUE(reloaded.scriptsTable.locate({"parent_id", "id"}, {"http://127.0.0.1:1/api", "5"}));
    EXPECT_EQ(reloaded.scriptsTable.text("title"), "ห้า");
    // The next run worked out at start-up was written on the way out.
    EXPECT_EQ(reloaded.scriptsTable.value("event_next_run").toDateTime().time(), QTime(3, 0));
    EXPECT_EQ(reloaded.servicesTable.recordCount(), 1);
    qv::FolderLock lock(home);
    EXPECT_TRUE(lock.tryLock()) << "the agent left its folder locked";
}

TEST_F(CommandLine, ResidentAgentOutlivesFailuresOfItsScheduleAndSynchronisation)
{
    // Every second a run whose database check fails; the synchronisation
    // after 5 seconds fails too and then shows that script again.
    writeDeadServiceFolder(home,
                           "#SQL_OPTIONS#\nPROVIDERS=1\nPROVIDER1=MySQL\nPROVIDER1_VALIDATE_TABLES=visit\n"
                           "#SQL_OPTIONS#\n#PROVIDER1_SQL#\nSELECT 1\n#PROVIDER1_SQL#\n",
                           "* * * * * * *", true);
    QProcess p;
    QByteArray output;
    startAgent(p, home, keys.path() + "/keys", output);
    // After the synchronisation the schedule still fires.
    auto firedAfterSync = [&] {
        // The event is searched for from the position of the sync message onwards, so runs that
        // fired before the synchronisation do not count. The test for sync >= 0 matters because
        // indexOf() takes a negative start as counted from the end.
        const qsizetype sync = output.indexOf("[status] Last script sync");
        return sync >= 0 && output.indexOf("Event one was trigered", sync) > sync;
    };
    // Allows 300 rounds of at most 100 ms, about 30 seconds, and stops early if the agent has died
    // so that the assertion below can report it.
    for (int i = 0; i < 300 && !firedAfterSync() && p.state() == QProcess::Running; ++i) {
        p.waitForReadyRead(100);
        output += p.readAllStandardOutput();
    }
    const QByteArray errors = p.readAllStandardError();
    // Being alive at this point is the main claim of the test; the end of the output and the error
    // text are printed to show why an agent ended.
    ASSERT_EQ(p.state(), QProcess::Running) << "the agent ended with " << p.exitCode() << "\n"
                                            << output.right(3000).toStdString() << errors.toStdString();
    EXPECT_TRUE(firedAfterSync()) << output.right(3000).toStdString();
    EXPECT_TRUE(output.contains("[Failed]")) << output.right(3000).toStdString();
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST_F(CommandLine, SyncFailsWhenAnyServiceFailsAndSaysWhy)
{
    LocalService service;
    service.writeFile("root/info.json", R"({"title":"บริการทดสอบ","desc":"test","totalscript":0,"scripts":[]})");
    const QString started = service.start({"--root", service.path("root"), "--base", "/api"});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    // In catalog order: nothing listening, a path the service does not know,
    // and last a service that answers.
    const QStringList ids = {"http://127.0.0.1:1/api/", service.url("/aaa/"), service.url("/api/")};
    {
        // The tables are written and the Stores object is gone before the program opens the same
        // folder.
        qv::Stores stores;
        stores.setFolder(home);
        for (const QString &id : ids) {
            stores.servicesTable.append();
            stores.servicesTable.setValue("id", id);
            stores.servicesTable.setValue("script_url", id);
            stores.servicesTable.setValue("script_name", id);
            stores.servicesTable.post();
        }
        stores.saveRegScripts();
    }
    const Result r = run({"sync"});
    // One failing service is enough for exit code 1, even though the last one in the catalog
    // succeeded.
    EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[Successed]")) << "the status line still shows the last service";
    EXPECT_TRUE(r.err.contains("synchronising http://127.0.0.1:1/api/ failed: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Couldn't connect to server")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("synchronising " + ids[1] + " failed: The service answered 404")) << r.err.toStdString();
    // The service that answered must not appear among the errors, which agrees with the count of 2
    // of 3 below.
    EXPECT_FALSE(r.err.contains("synchronising " + ids[2])) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("2 of 3 service(s) failed")) << r.err.toStdString();
}

// Whatever a write command leaves to its closing save: when that save fails
// the command fails with the file named, says nothing of success, and leaves
// no lock behind.
TEST_F(CommandLine, AFailedClosingSaveIsReportedAsAFailure)
{
    // The script's next run is worked out again at start-up: scripts.xml is
    // written when the command ends.
    writeDeadServiceFolder(home, "SELECT 1", "0 0 3 * * * *", false);
    // The child must be able to create its lock file in the folder. Otherwise it would stop at the
    // check for an unwritable folder and never reach the closing save.
    handOver(home);
    ASSERT_TRUE(QFile::setPermissions(home + "/scripts.xml", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Pairs a command with the start of the line it prints on success, which must be missing when
    // the save fails.
    const struct
    {
        QStringList args;
        const char *success;
    } cases[] = {
        {{"set-unit", "10669"}, "Unit: "},
        {{"set-default-service", "--user", "svc"}, "Default service host: "},
    };
    // Both commands can share the folder: as scripts.xml is never rewritten, the stale next run is
    // still there for the second one and forces the same save.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Result r = runUnprivileged(c.args);
        EXPECT_EQ(r.code, 1) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("scripts.xml")) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(c.success)) << r.out.toStdString();
        EXPECT_FALSE(QFile::exists(home + "/quorvalindex.lock"));
    }
}
