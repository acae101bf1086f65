/*
 * Runs the built program from end to end: a local web service offers one script, a scratch MySQL
 * database holds its data, and a headless agent has to run the script at the scheduled minute and
 * upload the result. The agent is one process and each command another; they share a home folder
 * and a key folder. The unit and the service are set up first, then the agent is started, and the
 * schedule is set while it runs. As the clock is real, the test takes a minute or more.
 */
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "support/LocalService.h"
#include "support/ProgramRun.h"
#include "support/TestSupport.h"

using qvtest::LocalService;
using qvtest::ScratchDatabase;

namespace {

using qvtest::ProgramOutcome;

} // namespace

// A schedule set on the command line is run and submitted by the resident
// agent at its moment, on the real clock, with no alert.
TEST(ScheduledAgent, RunsAndSubmitsAScheduleSetOnTheCommandLine)
{
    const auto server = qvtest::mysqlServer();
    QV_REQUIRE_SERVER(server);
    ScratchDatabase db(ScratchDatabase::Kind::MySql);
    // Two rows carry the unit code set below and one carries another, so the script's :hoscode has
    // something to leave out.
    db.exec({"CREATE TABLE visit (vn INT PRIMARY KEY, hoscode VARCHAR(5))",
             "INSERT INTO visit VALUES (1,'10669'),(2,'10669'),(3,'99999')"});
    LocalService service;
    service.writeFile("root/info.json", R"({"title":"บริการทดสอบ","desc":"test","totalscript":1,"scripts":[
        {"id":"1","title":"ผู้มารับบริการ","las_update":"2014-11-01"}]})");
    service.writeFile("root/scripts/1.json",
                      QJsonDocument(QJsonObject{{"las_update", "2014-11-01"},
                                                {"sql", "SELECT vn FROM visit WHERE hoscode = :hoscode"},
                                                {"title", "ผู้มารับบริการ"}})
                          .toJson());
    const QString started = service.start(
        {"--root", service.path("root"), "--base", "/api", "--upload-path", "/upload"});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString url = service.url("/api/");

    QTemporaryDir dir;
    const QString home = dir.path() + "/home";
    QDir().mkpath(home);
    QFile::copy(QStringLiteral(QV_SOURCE_DIR "/examples/demo/hospitals.xml"), home + "/hospitals.xml");
    const QString passwordFile = dir.path() + "/db.pw";
    {
        // The inner block closes the file, which writes the password out before add-service reads
        // it.
        QFile f(passwordFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(server.password.toUtf8() + "\n");
    }
    auto run = [&](const QStringList &args) {
        // Commands and agent get the same key folder, because add-service stores the database
        // password and the agent, a different process, has to read it back.
        return qvtest::runProgram(QStringList{"--home", home} + args, qvtest::programEnvironment(dir.path() + "/keys"));
    };
    ASSERT_EQ(run({"set-unit", "10669"}).code, 0);
    ProgramOutcome r = run({"add-service", url, "--upload", service.url("/upload"), "--provider", "MySQL", "--host",
                            server.host, "--port", QString::number(server.port), "--user", server.user, "--database",
                            db.name(), "--password-file", passwordFile});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();

    // The agent runs first: the schedule set on the command line is handed
    // to it and fires there without a restart.
    QProcess agent;
    agent.setProcessEnvironment(qvtest::programEnvironment(dir.path() + "/keys"));
    agent.start(qvtest::programPath(), {"--home", home, "--headless"});
    ASSERT_TRUE(agent.waitForStarted());
    QByteArray output;
    const QDateTime upBy = QDateTime::currentDateTime().addSecs(20);
    while (!output.contains("is running in") && QDateTime::currentDateTime() < upBy) {
        agent.waitForReadyRead(500);
        output += agent.readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains("is running in")) << output.toStdString();

    // The next whole minute at least a minute ahead.
    const QDateTime now = QDateTime::currentDateTime();
    // Adding 120 seconds and then dropping the seconds leaves between one and two minutes:
    // 10:15:40 becomes 10:17:40 and then 10:17:00, 80 seconds ahead. Adding 60 could leave almost
    // nothing after the cut. Across midnight addSecs() moves the date along too.
    QDateTime moment = now.addSecs(120);
    moment.setTime(QTime(moment.time().hour(), moment.time().minute()));
    r = run({"schedule", url, "1", "--daily", moment.toString("HH:mm")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    // The numbers go in without leading zeros, so 08:05 gives 0 5 8 * * * *.
    const QString plan = QStringLiteral("0 %1 %2 * * * *").arg(moment.time().minute()).arg(moment.time().hour());
    EXPECT_TRUE(r.out.contains(plan)) << r.out.toStdString();

    r = run({"scripts"});
    EXPECT_TRUE(r.out.contains("\t" + plan + "\n")) << r.out.toStdString();
    r = run({"events"});
    EXPECT_TRUE(r.out.startsWith("t" + url + "1\trunning\t")) << r.out.toStdString();

    // Waits for the moment (up to two minutes) and a little for the upload.
    const QDateTime deadline = moment.addSecs(60);
    // Gives up a minute after the moment, or as soon as the agent has ended, since then no upload
    // can come.
    while (service.uploads().isEmpty() && QDateTime::currentDateTime() < deadline
           && agent.state() == QProcess::Running) {
        agent.waitForReadyRead(500);
        output += agent.readAllStandardOutput();
    }
    // The collector has the file a moment before the agent has recorded
    // its answer: wait for the history row before ending the agent.
    const QDateTime recorded = QDateTime::currentDateTime().addSecs(30);
    // Passed over when nothing was uploaded. The tabs in the search text make Uploaded fill a
    // whole column.
    while (!service.uploads().isEmpty() && QDateTime::currentDateTime() < recorded
           && !run({"history", url, "1"}).out.contains("\tUploaded\t")) {
        agent.waitForReadyRead(500);
        output += agent.readAllStandardOutput();
    }
    // terminate() asks the agent to end rather than killing it; what it still prints is read after
    // the wait.
    agent.terminate();
    agent.waitForFinished(15000);
    output += agent.readAllStandardOutput();
    const std::string log = output.toStdString();
    // Exactly one upload is expected, so a second firing of the same schedule would fail too. The
    // file name begins with the script id and the unit code.
    ASSERT_EQ(service.uploads().size(), 1) << log;
    EXPECT_TRUE(service.uploads()[0]["filename"].toString().startsWith("1_10669_")) << log;
    EXPECT_TRUE(output.contains("Event one was trigered at : ")) << log;
    EXPECT_FALSE(output.contains("[alert]")) << "a scheduled submission raised an alert: " << log;

    r = run({"history", url, "1"});
    EXPECT_EQ(r.out.count("\tUploaded\t"), 1) << r.out.toStdString();
}
