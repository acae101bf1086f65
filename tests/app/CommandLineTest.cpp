#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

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
    int code = -1;
    QString out;
    QString err;
};

// The program as the people who look after a unit's machine run it.
class CommandLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = keys.path() + QStringLiteral("/home");
        QDir().mkpath(home);
        QFile::copy(QStringLiteral(QV_SOURCE_DIR "/examples/demo/hospitals.xml"), home + "/hospitals.xml");
    }

    Result run(const QStringList &args, int timeoutMs = 60000)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORVALINDEX_KEY_DIR", keys.path() + "/keys");
        env.insert("LC_ALL", "C.UTF-8");
        p.setProcessEnvironment(env);
        p.start(binary(), QStringList{"--home", home} + args);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    static QString binary() { return QStringLiteral(QV_BINARY_DIR "/src/quorvalindex"); }

    QString writeSecret(const QString &name, const QString &value)
    {
        const QString path = keys.path() + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(value.toUtf8() + "\n");
        return path;
    }

    QTemporaryDir keys;
    QString home;
};

QByteArray scriptJson(const QString &stamp, const QString &sql, const QString &title)
{
    QJsonObject o{{"las_update", stamp}, {"sql", sql}, {"title", title}};
    return QJsonDocument(o).toJson();
}

} // namespace

TEST_F(CommandLine, HelpVersionAndUsageErrors)
{
    Result r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.contains("add-service URL")) << r.out.toStdString();
    r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith("quorvalindex ")) << r.out.toStdString();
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
    db.exec({"CREATE TABLE visit (vn INT PRIMARY KEY, hoscode VARCHAR(5), vstdate DATE, name VARCHAR(50))",
             "INSERT INTO visit VALUES (1,'10669','2014-03-01','สมชาย'),(2,'10669','2014-05-02','มาลี'),"
             "(3,'10669','2015-01-03','x'),(4,'99999','2014-01-01','y')"});

    LocalService service;
    service.writeFile("root/info.json", R"({"title":"บริการทดสอบ","desc":"test","totalscript":2,"scripts":[
        {"id":"1","title":"ผู้มารับบริการ","las_update":"2014-11-01"},
        {"id":"2","title":"ทั้งหมด","las_update":"2014-11-01"}]})");
    service.writeFile("root/scripts/1.json",
                      scriptJson("2014-11-01", "SELECT vn, name, vstdate FROM visit WHERE hoscode = :hoscode "
                                               "AND YEAR(vstdate) = :rep_year ORDER BY vn",
                                 "ผู้มารับบริการ"));
    service.writeFile("root/scripts/2.json", scriptJson("2014-11-01", "SELECT COUNT(*) AS n FROM visit", "ทั้งหมด"));
    const QString started = service.start({"--root", service.path("root"), "--base", "/api", "--upload-path", "/upload",
                                           "--user", "svc", "--password", "svc-secret"});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString url = service.url("/api/");

    ASSERT_EQ(run({"set-unit", "10669"}).code, 0);
    Result r = run({"set-default-service", "--user", "svc", "--password-file", writeSecret("svc.pw", "svc-secret")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();

    r = run({"add-service", url, "--upload", service.url("/upload"), "--provider", "MySQL", "--host", server.host,
             "--port", QString::number(server.port), "--user", server.user, "--database", db.name(),
             "--password-file", writeSecret("db.pw", server.password)});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    r = run({"scripts"});
    EXPECT_TRUE(r.out.contains(url + "\t1\tผู้มารับบริการ\t2014-11-01")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(url + "\t2\tทั้งหมด")) << r.out.toStdString();

    r = run({"run", url, "1", "--year", "2557"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("2 record(s).")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("กำลังประมวลผล 1"));
    r = run({"run", url, "1", "--year", "2558", "--csv", keys.path() + "/out.csv"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("1 record(s).")) << r.out.toStdString();
    QFile csv(keys.path() + "/out.csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll(), QByteArray("\xEF\xBB\xBF\"vn\",\"name\",\"vstdate\"\r\n\"3\",\"x\",\"2015-01-03\"\r\n"));
    if (QFile::exists("/dev/full")) { // a CSV that did not reach the disk is a failure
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
    EXPECT_TRUE(service.uploads()[0]["filename"].toString().startsWith("1_10669_2014_"));
    EXPECT_TRUE(service.uploads()[0]["filename"].toString().endsWith("_0000002.zip"));

    // A query script has no result to submit without a run.
    r = run({"submit", url, "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("run " + url + " 1 --submit")) << r.err.toStdString();
    EXPECT_EQ(service.uploads().size(), 1);

    r = run({"run-all", "--submit"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(service.uploads().size(), 3);

    r = run({"history", url, "1"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.count("\tUploaded\t"), 2) << r.out.toStdString();
    r = run({"sync"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("[Successed]")) << r.out.toStdString();

    // No password in clear in any file of the application folder.
    QDirIterator files(home, QDir::Files, QDirIterator::Subdirectories);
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
    qv::FolderLock lock(home);
    ASSERT_TRUE(lock.tryLock());
    Result r = run({"set-unit", "10669"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.err.contains("Another Quorvalindex process")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(home + "/quorvalindex.ini"));
    r = run({"--headless"});
    EXPECT_EQ(r.code, 3);
}

TEST_F(CommandLine, TerminatingTheResidentAgentLeavesStoresWhole)
{
    // A folder with a service and a scheduled script whose next run is stale.
    {
        qv::Stores stores;
        stores.setFolder(home);
        stores.CDS_reg_scripts.append();
        stores.CDS_reg_scripts.setValue("id", "http://127.0.0.1:1/api");
        stores.CDS_reg_scripts.setValue("script_url", "http://127.0.0.1:1/api");
        stores.CDS_reg_scripts.setValue("script_name", "dead service");
        stores.CDS_reg_scripts.post();
        stores.CDS_scripts_data.append();
        stores.CDS_scripts_data.setValue("parent_id", "http://127.0.0.1:1/api");
        stores.CDS_scripts_data.setValue("id", "5");
        stores.CDS_scripts_data.setValue("title", "ห้า");
        stores.CDS_scripts_data.setValue("sql", "SELECT 1");
        stores.CDS_scripts_data.setValue("event_cron_string", "0 0 3 * * * *");
        stores.CDS_scripts_data.setValue("event_enable", true);
        stores.CDS_scripts_data.post();
        stores.saveRegScripts();
        stores.saveScripts();
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVALINDEX_KEY_DIR", keys.path() + "/keys");
    p.setProcessEnvironment(env);
    p.start(binary(), {"--home", home, "--headless"});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray output;
    for (int i = 0; i < 100 && !output.contains("is running"); ++i) {
        p.waitForReadyRead(100);
        output += p.readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains("is running")) << output.toStdString();
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    qv::Stores reloaded;
    ASSERT_NO_THROW(reloaded.load(home));
    ASSERT_TRUE(reloaded.CDS_scripts_data.locate({"parent_id", "id"}, {"http://127.0.0.1:1/api", "5"}));
    EXPECT_EQ(reloaded.CDS_scripts_data.text("title"), "ห้า");
    // The next run worked out at start-up was written on the way out.
    EXPECT_EQ(reloaded.CDS_scripts_data.value("event_next_run").toDateTime().time(), QTime(3, 0));
    EXPECT_EQ(reloaded.CDS_reg_scripts.recordCount(), 1);
    qv::FolderLock lock(home);
    EXPECT_TRUE(lock.tryLock()) << "the agent left its folder locked";
}
