/*
 * Tests how table names are picked out of SQL text, and what the check command prints and returns
 * for a whole unit. The fixture sets up a real local service and a scratch database; a test then
 * writes the stores, starts a core on them and reads the printed lines. That order is needed
 * because the core gets its settings from the written folder. A healthy unit must give code 0 and
 * no FAIL line, a broken one code 1 and a line that says what is wrong. The last test runs the
 * built program instead, beside a held folder lock.
 */
#include "app/SelfCheck.h"
#include "app/AppCore.h"
#include "app/SelfCheckCommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include "platform/FolderLock.h"
#include "support/AppFolder.h"
#include "support/LocalService.h"
#include "support/QtPrinters.h"
#include "support/TestSupport.h"

using namespace qv;
using qvtest::AppFolder;
using qvtest::LocalService;
using qvtest::ScratchDatabase;

namespace {

TEST(SelfCheckTableNames, FindsTheTablesAfterFromAndJoinOnly)
{
    // A FROM inside EXTRACT, SUBSTRING, TRIM or IS DISTINCT FROM names no table, nor does one in a
    // comment or a literal. Names defined by WITH, function calls such as generate_series and dual
    // are left out. Backquotes and square brackets come back as double quotes, and a table named
    // twice is listed once. Order counts: names are expected as they first appear in the text.
    const struct
    {
        const char *sql;
        QStringList tables;
    } cases[] = {
        {"SELECT * FROM person p JOIN visit v ON v.pid = p.pid LEFT OUTER JOIN hdc.drug AS d USING (vn)",
         {"person", "visit", "hdc.drug"}},
        {"select a from person, visit v, `ipd` where 1", {"person", "visit", "\"ipd\""}},
        {"SELECT EXTRACT(YEAR FROM vstdate), SUBSTRING(name FROM 2), TRIM(LEADING '0' FROM hn) FROM visit", {"visit"}},
        {"SELECT * FROM (SELECT hn FROM person) x WHERE hn IN (SELECT hn FROM [death])", {"person", "\"death\""}},
        {"WITH recent AS (SELECT * FROM visit) SELECT * FROM recent JOIN person ON 1", {"visit", "person"}},
        {"-- FROM commented\nSELECT 'FROM quoted', \"a\" FROM /* FROM x */ person", {"person"}},
        {"SELECT * FROM generate_series(1, 3) g, person WHERE a IS DISTINCT FROM b", {"person"}},
        {"SELECT 1 FROM dual", {}},
        {"SELECT * FROM person WHERE hoscode = :hoscode UNION SELECT * FROM person", {"person"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        QStringList found;
        for (const SqlTableName &name : tableNamesInSql(QString::fromUtf8(c.sql)))
            found << name.written();
        EXPECT_EQ(found, c.tables);
    }
}

// A unit as the self-check finds it: a service with credentials on the local
// service, its collector, a MariaDB database with the tables its scripts read.
class SelfCheck : public ::testing::Test
{
protected:
    static constexpr const char *ServicePassword = "svc-pass-4821";

    void SetUp() override
    {
        server = qvtest::mysqlServer();
        QV_REQUIRE_SERVER(server);
        db = std::make_unique<ScratchDatabase>(ScratchDatabase::Kind::MySql);
        db->exec({"CREATE TABLE person (pid INT PRIMARY KEY, hoscode VARCHAR(5))",
                  "CREATE TABLE visit (vn INT PRIMARY KEY, pid INT)"});
        service.writeFile("root/info.json", R"({"title":"บริการทดสอบ","desc":"t","totalscript":0,"scripts":[]})");
        const QString started = service.start({"--root", service.path("root"), "--base", "/api", "--upload-path",
                                               "/upload", "--user", "svc", "--password", ServicePassword});
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        folder.writeProfile(AppFolder::sampleProfile());
    }

    // The parts of a unit that a test may spoil while the rest stays sound. With an empty
    // extraScript no third script is written.
    struct Unit
    {
        QString dbPassword;
        QString servicePassword;
        QString uploadUrl;
        QString extraScript;
    };
    // Call it after SetUp(), which fills in the database server and starts the service whose
    // address goes into the upload URL.
    Unit healthy() const { return {server.password, ServicePassword, service.url("/upload"), QString()}; }

    void writeStores(const Unit &unit)
    {
        Stores stores;
        stores.setFolder(folder.path());
        // Working on a copy lets a wrong password go into the stores while the fixture keeps the
        // right one for later checks.
        qvtest::ServerInfo dbServer = server;
        dbServer.password = unit.dbPassword;
        const QString id = service.url("/api/");
        folder.addService(stores, id, "Service", dbServer, db->name(), "MySQL", unit.uploadUrl);
        stores.servicesTable.last();
        stores.servicesTable.edit();
        stores.servicesTable.setValue("script_user", "svc");
        // Protected with the key from the fixture's key folder; startCore() hands the same folder
        // to the core, which could not read the password otherwise.
        stores.servicesTable.setValue("script_password", folder.secrets().protect(unit.servicePassword));
        stores.servicesTable.post();
        AppFolder::addScript(stores, id, "1", "one", "SELECT COUNT(*) FROM person p JOIN visit v ON v.pid = p.pid");
        // The script has one part for PostgreSQL and one for MySQL, and the service is registered
        // as MySQL. pg_only_table is not created, so a check that also tried the first part would
        // fail the healthy unit. Together with script 1 the tables are person and visit, with
        // visit counted once, hence the 2 in the healthy output.
        AppFolder::addScript(
            stores, id, "2", "two",
            "#SQL_OPTIONS#\nPROVIDERS=2\nPROVIDER1=PostgreSQL\nPROVIDER1_VALIDATE_TABLES=pg_only_table\n"
            "PROVIDER2=MySQL\nPROVIDER2_VALIDATE_TABLES=visit\n#SQL_OPTIONS#\n"
            "#PROVIDER1_SQL#\nSELECT * FROM pg_only_table\n#PROVIDER1_SQL#\n"
            "#PROVIDER2_SQL#\nSELECT * FROM visit\n#PROVIDER2_SQL#\n");
        if (!unit.extraScript.isEmpty())
            AppFolder::addScript(stores, id, "3", "three", unit.extraScript);
        stores.saveRegScripts();
        stores.saveScripts();
    }

    // The core goes on using the caller's clock, so the clock must outlive the returned core; the
    // tests declare it first.
    std::unique_ptr<AppCore> startCore(const Clock &clock)
    {
        AppCore::Options options;
        options.appDir = folder.path();
        options.keyFolder = folder.keyFolder();
        auto core = std::make_unique<AppCore>(clock, options);
        core->start({});
        return core;
    }

    struct Outcome
    {
        int code = -1;
        QString out;
        QString err;
        QStringList failed() const
        {
            QStringList lines;
            for (const QString &line : out.split('\n'))
                if (line.startsWith("FAIL"))
                    lines << line;
            return lines;
        }
    };
    static Outcome check(AppCore &core)
    {
        Outcome o;
        QTextStream out(&o.out), err(&o.err);
        o.code = runCheckCommand(core, {}, out, err);
        return o;
    }

    qvtest::ServerInfo server;
    std::unique_ptr<ScratchDatabase> db;
    LocalService service;
    AppFolder folder;
};

TEST_F(SelfCheck, AHealthyUnitPassesEveryCheck)
{
    writeStores(healthy());
    // The real time is needed, as the check compares this clock with the database server's and
    // allows five minutes.
    ManualClock clock(QDateTime::currentDateTime());
    auto core = startCore(clock);
    const Outcome o = check(*core);
    EXPECT_EQ(o.code, 0) << o.out.toStdString() << o.err.toStdString();
    EXPECT_TRUE(o.failed().isEmpty()) << o.out.toStdString();
    // An empty list of failures would also result if a check were left out, so the line of each
    // one is looked for as well.
    for (const char *expected :
         {"service ", "answers; credentials accepted", "upload address ", "accepts a connection", "connects to MySQL",
          "can read the 2 table(s) the scripts name", "server clock within 5 min", "folder Export", "folder Tmp",
          "folder Data", "application folder", "free space", "key for stored passwords"})
        EXPECT_TRUE(o.out.contains(expected)) << expected << "\n" << o.out.toStdString();
    EXPECT_FALSE(o.out.contains(ServicePassword));
    // Nothing is left behind by the writing probes.
    EXPECT_TRUE(QDir(folder.file("Export")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(SelfCheck, EachFaultFailsItsOwnLineWithWhatToDo)
{
    const QString wrongDbPassword = "wrong-db-pass-7719";
    // subject is how the FAIL line must go on after its mark, and says lists words it must
    // contain. A nullptr breakFolder gives an empty std::function, which tests as false. An offset
    // of 3600 puts the core's clock an hour ahead, so the server is reported as behind, well over
    // the five minutes allowed.
    const struct
    {
        const char *name;
        std::function<void(Unit &)> breakUnit;
        std::function<void(const QString &appDir)> breakFolder;
        int clockOffsetSecs;
        const char *subject;
        QStringList says;
    } cases[] = {
        {"wrong database password",
         [&](Unit &u) { u.dbPassword = wrongDbPassword; },
         nullptr,
         0,
         "database of ",
         {"cannot connect", "password", "service's properties"}},
        {"dead upload address",
         [](Unit &u) { u.uploadUrl = "http://127.0.0.1:1/upload"; },
         nullptr,
         0,
         "upload address http://127.0.0.1:1/upload",
         {"does not accept a connection"}},
        {"refused service credentials",
         [](Unit &u) { u.servicePassword = "not-the-password"; },
         nullptr,
         0,
         "service ",
         {"refuses the credentials (status 401)"}},
        {"a table the user cannot read",
         [](Unit &u) { u.extraScript = "SELECT * FROM no_such_table"; },
         nullptr,
         0,
         "database of ",
         {"cannot read the table no_such_table", "Grant"}},
        {"server clock off", [](Unit &) {}, nullptr, 3600, "database of ", {"server clock is", "behind"}},
        {"Export not a folder",
         [](Unit &) {},
         [](const QString &appDir) {
             // rmdir() removes the folder only if it is empty, and the file then takes its name.
             // The path is joined without a separator, so appDir has to end in one.
             QDir(appDir).rmdir("Export");
             QFile f(appDir + "Export");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         0,
         "folder Export",
         {"not a folder"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit = healthy();
        c.breakUnit(unit);
        writeStores(unit);
        ManualClock clock(QDateTime::currentDateTime().addSecs(c.clockOffsetSecs));
        auto core = startCore(clock);
        // Done after the start, so that the fault meets the check and not the starting core.
        if (c.breakFolder)
            c.breakFolder(folder.path());
        const Outcome o = check(*core);
        EXPECT_EQ(o.code, 1) << o.out.toStdString();
        const QStringList failed = o.failed();
        // Exactly one line may fail: a wrong database password, for example, must not bring down
        // the service or upload line as well.
        ASSERT_EQ(failed.size(), 1) << o.out.toStdString();
        EXPECT_TRUE(failed.first().startsWith(QStringLiteral("FAIL  ") + c.subject)) << failed.first().toStdString();
        for (const QString &words : c.says)
            EXPECT_TRUE(failed.first().contains(words)) << words.toStdString() << "\n" << failed.first().toStdString();
        // The wrong password is looked for as well as the real ones. An empty one is passed over,
        // because contains() is true for an empty string and a server without a password would
        // then fail the test.
        for (const QString &password : {wrongDbPassword, server.password, QString(ServicePassword)})
            EXPECT_TRUE(password.isEmpty() || !(o.out + o.err).contains(password));
        // The core goes before the folder is mended for the next turn. remove() takes away the
        // file left by the Export case and has no effect on a folder; mkpath() also succeeds if
        // the folder exists.
        core.reset();
        QFile::remove(folder.file("Export"));
        QDir().mkpath(folder.file("Export"));
    }
}

// A collector whose certificate this machine does not trust: accepting the
// connection alone is not enough.
TEST_F(SelfCheck, AnUntrustedCertificateFailsTheUploadLineAsTls)
{
    LocalService collector;
    QProcess openssl;
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", collector.path("key.pem"), "-out",
                   collector.path("cert.pem")});
    // waitForFinished() is also false when the program could not be started, so a machine without
    // openssl skips the test.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "openssl could not make a test certificate";
    const QString started = collector.start(
        {"--tls-cert", collector.path("cert.pem"), "--tls-key", collector.path("key.pem")});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    Unit unit = healthy();
    unit.uploadUrl = QStringLiteral("https://127.0.0.1:%1/upload").arg(collector.port());
    writeStores(unit);
    ManualClock clock(QDateTime::currentDateTime());
    auto core = startCore(clock);
    const Outcome o = check(*core);
    EXPECT_EQ(o.code, 1);
    ASSERT_EQ(o.failed().size(), 1) << o.out.toStdString();
    EXPECT_TRUE(o.failed().first().startsWith("FAIL  upload address " + unit.uploadUrl + ": TLS could not be verified"))
        << o.failed().first().toStdString();
}

// Another user's key (or none): every stored password is unusable, and
// the line about the key says what to do.
TEST_F(SelfCheck, AKeyThatCannotReadTheStoredPasswordsFailsItsLine)
{
    writeStores(healthy());
    // An empty folder replaces the one whose key protected the stored passwords. It is declared
    // before the core and so is removed after it.
    QTemporaryDir otherKeys;
    AppCore::Options options;
    options.appDir = folder.path();
    options.keyFolder = otherKeys.path();
    ManualClock clock(QDateTime::currentDateTime());
    AppCore core(clock, options);
    core.start({});
    const Outcome o = check(core);
    EXPECT_EQ(o.code, 1);
    // No exact count here, unlike for the single faults, since a missing key also brings down the
    // database line. The key line has to come first, as it names the cause.
    ASSERT_FALSE(o.failed().isEmpty());
    EXPECT_TRUE(o.failed().first().startsWith("FAIL  key for stored passwords: ")) << o.out.toStdString();
    EXPECT_TRUE(o.failed().first().contains("enter them again")) << o.failed().first().toStdString();
    EXPECT_TRUE(o.out.contains("FAIL  database of ")) << o.out.toStdString();
    EXPECT_FALSE(o.out.contains("OK    database of ")) << o.out.toStdString();
}

// Unquoted names fold as the product folds them before they are quoted:
// PostgreSQL reads "FROM Person" as the table person.
TEST_F(SelfCheck, TableNamesAreTriedAsTheProductReadsThem)
{
    const auto pgServer = qvtest::postgresServer();
    QV_REQUIRE_SERVER(pgServer);
    ScratchDatabase pg(ScratchDatabase::Kind::Postgres);
    // The database holds person and, because of the quotes, Visit with its capital. Of the names
    // in the scripts, Person folds to person and is found, the quoted "Visit" and "person" match
    // as they stand, and the unquoted visit finds nothing. That is the one expected failure.
    pg.exec({"CREATE TABLE person (pid INT)", "CREATE TABLE \"Visit\" (vn INT)"});
    Stores stores;
    stores.setFolder(folder.path());
    const QString id = service.url("/api/");
    folder.addService(stores, id, "Service", pgServer, pg.name(), "PostgreSQL", service.url("/upload"));
    stores.servicesTable.last();
    stores.servicesTable.edit();
    stores.servicesTable.setValue("script_user", "svc");
    stores.servicesTable.setValue("script_password", folder.secrets().protect(ServicePassword));
    stores.servicesTable.post();
    AppFolder::addScript(stores, id, "1", "one", "SELECT * FROM Person p JOIN \"Visit\" v ON v.vn = p.pid");
    AppFolder::addScript(stores, id, "2", "two", "SELECT * FROM \"person\", visit");
    stores.saveRegScripts();
    stores.saveScripts();
    ManualClock clock(QDateTime::currentDateTime());
    auto core = startCore(clock);
    const Outcome o = check(*core);
    const QStringList failed = o.failed();
    ASSERT_EQ(failed.size(), 1) << o.out.toStdString();
    EXPECT_TRUE(failed.first().contains("cannot read the table visit ")) << failed.first().toStdString();
    EXPECT_FALSE(o.out.contains("table Person") || o.out.contains("table \"Visit\"")) << o.out.toStdString();
}

// The resident agent holds the folder: the check runs beside it and leaves
// the lock and the stores alone.
TEST_F(SelfCheck, RunsFromTheCommandLineWhileTheFolderIsHeld)
{
    writeStores(healthy());
    // Raw bytes are compared, so a rewrite with equal values but another layout would be noticed
    // too.
    const QByteArray servicesBefore = [&] {
        QFile f(folder.file("reg_scripts.xml"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    FolderLock lock(folder.path());
    ASSERT_EQ(lock.lock(), FolderLock::Result::Locked);

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A separate process cannot be handed AppCore::Options, so the key folder goes through the
    // environment. The locale is set to UTF-8 because the output is decoded as UTF-8 below.
    env.insert("QUORVALINDEX_KEY_DIR", folder.keyFolder());
    env.insert("LC_ALL", "C.UTF-8");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QV_BINARY_DIR "/src/quorvalindex"), {"--home", folder.path(), "check"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << p.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("OK    database of ")) << out.toStdString();
    // The recorded owner must still be this test's process; a check that had taken the lock over
    // would show another id.
    EXPECT_EQ(lock.owner().pid, QCoreApplication::applicationPid());
    QFile f(folder.file("reg_scripts.xml"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), servicesBefore);
}

} // namespace
