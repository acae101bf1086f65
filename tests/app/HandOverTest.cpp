#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "platform/FolderLock.h"
#include "support/LocalService.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

using qvtest::LocalService;
using qvtest::ScratchDatabase;

namespace {

using Outcome = qvtest::ProgramOutcome;

QString program()
{
    return qvtest::programPath();
}

// A resident agent on one folder, ended (SIGTERM) with the test.
class Agent
{
public:
    Agent(const QString &home, const QString &keyDir)
    {
        m_process.setProcessEnvironment(qvtest::programEnvironment(keyDir));
        // Its own working folder: relative paths of a command handed to it
        // must still be the caller's.
        m_process.setWorkingDirectory(QDir::rootPath());
        m_process.start(program(), {"--home", home, "--headless"});
    }
    ~Agent()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGCONT);
        m_process.terminate();
        if (!m_process.waitForFinished(20000))
            m_process.kill();
        m_process.waitForFinished();
    }
    // Waits until its output says `text`.
    bool waitFor(const QString &text)
    {
        for (int i = 0; i < 200 && !output().contains(text); ++i)
            m_process.waitForReadyRead(100);
        return output().contains(text);
    }
    bool waitRunning() { return waitFor("is running"); }
    QString output()
    {
        m_output += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_output);
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_output;
};

// Commands from the command line while an agent may be running on the folder.
class HandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = makeFolder("home");
        callerDir = dir.path() + "/caller";
        QDir().mkpath(callerDir);
    }

    QString makeFolder(const QString &name)
    {
        const QString path = dir.path() + "/" + name;
        QDir().mkpath(path);
        QFile::copy(QStringLiteral(QV_SOURCE_DIR "/examples/demo/hospitals.xml"), path + "/hospitals.xml");
        return path;
    }

    Outcome run(const QStringList &args, const QString &folder = QString(), int handOverTimeout = 0)
    {
        QProcessEnvironment env = qvtest::programEnvironment(keyDir());
        if (handOverTimeout)
            env.insert("QUORVALINDEX_HANDOVER_TIMEOUT", QString::number(handOverTimeout));
        return qvtest::runProgram(QStringList{"--home", folder.isEmpty() ? home : folder} + args, env, 120000,
                                  callerDir);
    }

    std::unique_ptr<Agent> startAgent(const QString &folder = QString())
    {
        auto agent = std::make_unique<Agent>(folder.isEmpty() ? home : folder, keyDir());
        EXPECT_TRUE(agent->waitRunning()) << agent->output().toStdString();
        return agent;
    }

    QString keyDir() const { return dir.path() + "/keys"; }

    // The pid in the folder's lock file.
    static qint64 lockHolder(const QString &folder) { return qv::FolderLock(folder).ownerPid(); }

    QTemporaryDir dir;
    QString home;
    QString callerDir;
};

QByteArray scriptJson(const QString &sql, const QString &title)
{
    return QJsonDocument(QJsonObject{{"las_update", "2014-11-01"}, {"sql", sql}, {"title", title}}).toJson();
}

} // namespace

// The commands that write run in the agent: their output, log lines and
// status come back, what they store is there for the commands that read.
TEST_F(HandOver, RunSubmitAndSyncRunInTheAgent)
{
    const auto server = qvtest::mysqlServer();
    QV_REQUIRE_SERVER(server);
    ScratchDatabase db(ScratchDatabase::Kind::MySql);
    db.exec({"CREATE TABLE visit (vn INT PRIMARY KEY, hoscode VARCHAR(5), vstdate DATE)",
             "INSERT INTO visit VALUES (1,'10669','2014-03-01'),(2,'10669','2014-05-02'),(3,'10669','2015-01-03')"});
    LocalService service;
    service.writeFile("root/info.json", R"({"title":"บริการทดสอบ","desc":"test","totalscript":1,"scripts":[
        {"id":"1","title":"ผู้มารับบริการ","las_update":"2014-11-01"}]})");
    service.writeFile("root/scripts/1.json",
                      scriptJson("SELECT vn, vstdate FROM visit WHERE hoscode = :hoscode AND YEAR(vstdate) = :rep_year",
                                 "ผู้มารับบริการ"));
    const QString started = service.start(
        {"--root", service.path("root"), "--base", "/api", "--upload-path", "/upload"});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString url = service.url("/api/");
    QFile pw(callerDir + "/db.pw");
    ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
    pw.write(server.password.toUtf8() + "\n");
    pw.close();

    auto agent = startAgent();
    const qint64 agentPid = agent->process().processId();
    ASSERT_EQ(lockHolder(home), agentPid);

    // The password file is named relative to the caller's folder, not the agent's.
    Outcome r = run({"add-service", url, "--upload", service.url("/upload"), "--provider", "MySQL", "--host",
                     server.host, "--port", QString::number(server.port), "--user", server.user, "--database",
                     db.name(), "--password-file", "db.pw"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("with 1 script(s)")) << r.out.toStdString();
    ASSERT_EQ(run({"set-unit", "10669"}).code, 0);

    r = run({"run", url, "1", "--year", "2557", "--submit"});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("กำลังประมวลผล 1")) << "the run's log lines come back: " << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("2 record(s).")) << r.out.toStdString();
    EXPECT_TRUE(agent->waitFor("กำลังประมวลผล 1")) << "it ran in the agent";
    EXPECT_EQ(service.uploads().size(), 1);
    EXPECT_EQ(lockHolder(home), agentPid);

    r = run({"history", url, "1"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.count("\tUploaded\t"), 1) << r.out.toStdString();

    r = run({"sync"});
    EXPECT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("[Successed]")) << r.out.toStdString();

    // Failures keep their status and reason; the agent goes on.
    const struct
    {
        QStringList args;
        int code;
        const char *reason;
    } failures[] = {
        {{"run", url, "9"}, 1, "has no script \"9\""},
        {{"run", url, "1", "--year", "1999"}, 2, "--year must be one of"},
        {{"run", url}, 2, "missing script ID"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.args.join(' ').toStdString());
        r = run(f.args);
        EXPECT_EQ(r.code, f.code) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(f.reason)) << r.err.toStdString();
    }
    EXPECT_EQ(agent->process().state(), QProcess::Running);
    EXPECT_EQ(service.uploads().size(), 1);
}

// Without a database: a setting that names a file the agent's own folder
// does not have, and a synchronisation that fails.
TEST_F(HandOver, CommandsWithoutADatabaseComeBackWithTheirStatus)
{
    QFile pw(callerDir + "/svc.pw");
    ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
    pw.write("made-up-secret\n");
    pw.close();
    auto agent = startAgent();

    Outcome r = run({"set-default-service", "--user", "svc", "--password-file", "svc.pw"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("user: svc, password: (set)")) << r.out.toStdString();
    QFile ini(home + "/quorvalindex.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray settings = ini.readAll();
    EXPECT_TRUE(settings.contains("svc")) << settings.toStdString();
    EXPECT_FALSE(settings.contains("made-up-secret"));

    r = run({"set-default-service", "--password-file", "missing.pw"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("Cannot read the password file missing.pw")) << r.err.toStdString();

    r = run({"sync"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("No service is registered")) << r.err.toStdString();
}

// One agent a folder: a second one on it refuses, one on another folder runs
// and serves its own folder only.
TEST_F(HandOver, OneAgentPerFolder)
{
    auto first = startAgent();
    const qint64 firstPid = first->process().processId();

    const Outcome second = run({"--headless"});
    EXPECT_EQ(second.code, 3);
    EXPECT_TRUE(second.err.contains(QStringLiteral("Another Quorvalindex process (pid %1").arg(firstPid)))
        << second.err.toStdString();

    const QString other = makeFolder("other");
    auto otherAgent = startAgent(other);
    EXPECT_EQ(lockHolder(other), otherAgent->process().processId());
    const Outcome r = run({"set-unit", "10669"}, other);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(other + "/quorvalindex.ini"));
    EXPECT_FALSE(QFile::exists(home + "/quorvalindex.ini"));
    EXPECT_EQ(lockHolder(home), firstPid);
}

// An agent that was killed leaves its lock and its socket: the next one takes
// both over and serves commands. One that hangs makes the command give up
// with a reason instead of waiting for ever.
TEST_F(HandOver, KilledAndHungAgents)
{
    {
        auto killed = startAgent();
        killed->process().kill();
        ASSERT_TRUE(killed->process().waitForFinished(10000));
    }
    ASSERT_TRUE(QFile::exists(home + "/quorvalindex.lock"));
    auto agent = startAgent();
    Outcome r = run({"set-unit", "10669"});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Unit: 10669")) << r.out.toStdString();

    ASSERT_EQ(::kill(pid_t(agent->process().processId()), SIGSTOP), 0);
    r = run({"set-unit", "10669"}, QString(), 2);
    ::kill(pid_t(agent->process().processId()), SIGCONT);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("did not answer for 2 s")) << r.err.toStdString();
}
