// The resident agent over a long day: started as a real process (the
// program with "hello" and no display), it is handed 200 runs of a
// 10,000-row script with their submissions and 200 synchronisations by the
// command line, one after the other, and the script's stamp moves on every
// round so that each synchronisation replaces it. After the 10th and the
// last round the agent's resident memory, its open file descriptors (and how
// many are sockets), its connections on the database server and the files
// left in the folder's Tmp, Export and the agent's temporary folder are read.
//
// Prints `BENCH soak_memory ratio=<rss last / rss 10th> ...`. Exits 1 when
// descriptors or files grow between the two readings, when a database
// connection is left open, or when a command fails: that is a fault, not a
// figure.
//
// QV_SOAK_ROUNDS overrides the 200 rounds for a quick look.
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace {

constexpr int DefaultRounds = 200;
// The first reading waits until start-up and first-use allocations are past, so what it is
// compared with is growth, not warming up.
constexpr int EarlyRound = 10;
constexpr int RowCount = 10000;
// Given to the local service as its base path and used again to build the service's address, so
// both must agree.
const QString Base = QStringLiteral("/api");
// Also the name of the file publishScript writes, scripts/1.json.
const QString ScriptId = QStringLiteral("1");

// Only prints; the caller decides whether to return or to set the exit status.
void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "bench_soak_memory: %s%s%s\n", what, detail.isEmpty() ? "" : ": ", qPrintable(detail));
}

// Creates missing parent folders and replaces an existing file. A short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// The service lists the one script with a stamp that moves on each round,
// so that every synchronisation fetches it and replaces the agent's record.
bool publishScript(const QString &root, const QString &table, int round)
{
    // One minute per round: round 0 is 2015-01-01 00:00:00 and round 75 is 01:15:00. The same
    // stamp goes into the list and into the script.
    const std::string stamp = QDateTime(QDate(2015, 1, 1), QTime(0, 0))
                                  .addSecs(round * 60)
                                  .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                  .toStdString();
    // The revision number makes the script's text differ each round as well as its stamp.
    const QString sql = QStringLiteral("-- revision %1\r\nSELECT vn, hoscode, pname, vstdate, amount, note\r\n"
                                       "FROM %2\r\nWHERE hoscode = :hoscode\r\nORDER BY vn")
                            .arg(round)
                            .arg(table);
    nlohmann::ordered_json info;
    info["title"] = "Soak service";
    info["desc"] = "one script of 10,000 rows";
    info["totalscript"] = 1;
    // nlohmann turns a brace list of pairs that start with a string into an object; array() keeps
    // the outer level a list, here with one object in it.
    info["scripts"] = nlohmann::ordered_json::array(
        {{{"id", ScriptId.toStdString()}, {"title", "Visits"}, {"las_update", stamp}}});
    const nlohmann::ordered_json script{{"las_update", stamp}, {"sql", sql.toStdString()}, {"title", "Visits"}};
    // The second file is written only when the first succeeded, and either failure ends the round
    // in main.
    return writeFile(root + QStringLiteral("/info.json"), QByteArray::fromStdString(info.dump()))
        && writeFile(root + QStringLiteral("/scripts/1.json"), QByteArray::fromStdString(script.dump()));
}

// Port 0 stands for no server configured, and main refuses to go on with it.
struct Server
{
    QString host, user, password, database;
    int port = 0;
};

// A missing or non-numeric port reads as 0.
Server serverFromEnvironment()
{
    Server s;
    s.host = qEnvironmentVariable("QV_MYSQL_HOST");
    s.port = qEnvironmentVariableIntValue("QV_MYSQL_PORT");
    s.user = qEnvironmentVariable("QV_MYSQL_USER");
    s.password = qEnvironmentVariable("QV_MYSQL_PASSWORD");
    s.database = qEnvironmentVariable("QV_MYSQL_DATABASE");
    return s;
}

// Reports only the first 80 characters of a failed statement, since one INSERT here carries a
// thousand rows.
bool exec(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    fail("SQL failed", sql.left(80) + QStringLiteral(": ") + q.lastError().text());
    return false;
}

// A table of 10,000 visits in a database of its own.
bool fillDatabase(QSqlDatabase &db, const QString &name, const QString &table)
{
    if (!exec(db, QStringLiteral("CREATE DATABASE %1 CHARACTER SET utf8mb4").arg(name))
        || !exec(db,
                 QStringLiteral("CREATE TABLE %1 (vn INT PRIMARY KEY, hoscode VARCHAR(5), pname VARCHAR(60), "
                                "vstdate DATE, amount DECIMAL(10,2), note VARCHAR(100))")
                     .arg(table)))
        return false;
    const QString thai = QStringLiteral("ผู้มารับบริการ");
    // A thousand rows to a statement, so ten INSERTs fill the table instead of ten thousand.
    for (int first = 1; first <= RowCount; first += 1000) {
        QStringList values;
        // Row 1 gets the date 2014-02-02, the amount 1.01 and "visit note 7919". Days stay within
        // 1 to 28, so they exist in every month, and the largest product, 10,000 * 7919, still
        // fits an int. No value contains a quote, so they can stand in the SQL as they are.
        for (int vn = first; vn < first + 1000 && vn <= RowCount; ++vn)
            values << QStringLiteral("(%1,'10669','%2 %1','2014-%3-%4',%5.%6,'visit note %7')")
                          .arg(vn)
                          .arg(thai)
                          .arg(1 + vn % 12, 2, 10, QLatin1Char('0'))
                          .arg(1 + vn % 28, 2, 10, QLatin1Char('0'))
                          .arg(vn % 5000)
                          .arg(vn % 100, 2, 10, QLatin1Char('0'))
                          .arg(vn * 7919 % 100000);
        if (!exec(db, QStringLiteral("INSERT INTO %1 VALUES %2").arg(table, values.join(QLatin1Char(',')))))
            return false;
    }
    return true;
}

// One look at the agent from outside. main takes two, after the early and the last round, and
// compares them. dbConnections is -1 when the server could not be asked.
struct Reading
{
    double rssMb = 0;
    int fds = 0;
    int sockets = 0;
    int dbConnections = 0;
    int tmpFiles = 0;    // the folder's Tmp and the agent's temporary folder
    int exportFiles = 0; // archives kept in Export
    // Sorted by kind, so the lines printed for the two readings can be compared side by side.
    QMap<QString, int> fdKinds;
    QStringList leftFiles;
};

// The kernel gives the figure in kB after the label: "VmRSS: 51200 kB" becomes 50.0. The result is
// 0 when the process is gone or the line is missing.
double rssMb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// What a descriptor points at, with numbers taken out ("socket", "/path", "anon_inode:[eventfd]").
QString fdKind(const QString &target)
{
    // The target reads like "socket:[12345]" with a number of its own; without cutting it off,
    // every socket would be a kind by itself.
    if (target.startsWith(QLatin1String("socket:")))
        return QStringLiteral("socket");
    if (target.startsWith(QLatin1String("pipe:")))
        return QStringLiteral("pipe");
    // Anything else keeps its full target, so an open file shows up under its path.
    return target;
}

// Searches subfolders and counts hidden files too; folders themselves are not counted, and a
// folder that does not exist gives an empty list.
QStringList filesUnder(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

// Gathers memory and descriptors from /proc, connections from the server and leftovers from the
// folders. Nothing is asked of the agent itself, so the reading does not disturb what it measures.
Reading read(qint64 pid, QSqlDatabase &db, const QString &database, const QString &home, const QString &tmp)
{
    Reading r;
    r.rssMb = rssMb(pid);
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    // System is needed because links to sockets and pipes lead to no existing path, and QDir
    // leaves such entries out without it.
    for (const QString &fd :
         QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // readlink adds no terminating zero, so the text is built below from the length it
        // returns.
        char buffer[4096];
        const ssize_t n = ::readlink(QFile::encodeName(fdDir + QLatin1Char('/') + fd).constData(), buffer,
                                     sizeof buffer - 1);
        // A descriptor closed since the listing has no target any more; it is still counted, under
        // "?".
        const QString kind = fdKind(n > 0 ? QString::fromLocal8Bit(buffer, n) : QStringLiteral("?"));
        ++r.fds;
        r.sockets += kind == QLatin1String("socket");
        ++r.fdKinds[kind];
    }
    QSqlQuery q(db);
    // Counts only connections whose current database is the scratch one, and leaves out the
    // connection that asks.
    q.prepare(
        QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ? AND ID <> CONNECTION_ID()"));
    q.addBindValue(database);
    // The -1 on failure is not zero, so main treats a count it could not get like a connection
    // left open.
    if (q.exec() && q.next())
        r.dbConnections = q.value(0).toInt();
    else
        r.dbConnections = -1;
    // The names are kept as well as the number, so that print can show which files were left.
    r.leftFiles = filesUnder(home + QStringLiteral("/Tmp")) + filesUnder(tmp);
    r.tmpFiles = int(r.leftFiles.size());
    r.exportFiles = int(filesUnder(home + QStringLiteral("/Export")).size());
    return r;
}

// Prints the counts on one line, then the descriptors by kind and the path of each leftover file,
// which is what helps to find a leak when a count grew.
void print(const char *when, const Reading &r)
{
    std::printf("%s: rss %.1f MB, %d descriptors (%d sockets), %d database connection(s), %d temporary file(s), "
                "%d archive(s) in Export\n",
                when, r.rssMb, r.fds, r.sockets, r.dbConnections, r.tmpFiles, r.exportFiles);
    QStringList kinds;
    for (auto it = r.fdKinds.cbegin(); it != r.fdKinds.cend(); ++it)
        kinds << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    std::printf("  descriptors: %s\n", qPrintable(kinds.join(QStringLiteral(", "))));
    for (const QString &f : r.leftFiles)
        std::printf("  file: %s\n", qPrintable(f));
}

// The agent: the program with "hello" and no display.
class Agent
{
public:
    // Both outputs go to one file, which waitRunning searches and which cannot fill up and block
    // the agent as an unread pipe could. Standard error appends so that opening it does not cut
    // what standard output has written.
    Agent(const QProcessEnvironment &env, const QString &home, const QString &logFile) : m_logFile(logFile)
    {
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(logFile);
        m_process.setStandardErrorFile(logFile, QIODevice::Append);
        m_process.start(QStringLiteral(QV_PROGRAM), {"--home", home, "hello"});
    }
    // Covers the early returns in main, so that no agent outlives the benchmark. It asks first,
    // waits up to 30 seconds and kills only then; after a successful stop() there is nothing left
    // to do.
    ~Agent()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
        m_process.waitForFinished();
    }
    // Looks for the agent's own message in the log, up to 300 times 100 ms apart, so about 30
    // seconds. Commands may be sent only after this returned true.
    bool waitRunning()
    {
        for (int i = 0; i < 300; ++i) {
            if (log().contains("is running"))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QThread::msleep(100);
        }
        return false;
    }
    // Reads the whole file afresh on each call; a log that cannot be opened reads as empty.
    QByteArray log() const
    {
        QFile f(m_logFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    qint64 pid() const { return m_process.processId(); }
    QString howItEnded() const
    {
        return QStringLiteral("exit status %1%2, error %3")
            .arg(m_process.exitCode())
            .arg(m_process.exitStatus() == QProcess::CrashExit ? QStringLiteral(" (crashed)") : QString())
            .arg(m_process.errorString());
    }
    // Asked of the system: this program turns no event loop that would tell the QProcess.
    bool running() const
    {
        // A child that ended but was not yet waited for still has its /proc entry, so the state
        // letter has to be read too.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The state follows the program name, which stands in parentheses and may contain one
        // itself, hence the last one: in "1234 (a) b) S 1" the letter two places after it is S. Z
        // marks a process that has ended.
        const qsizetype end = line.lastIndexOf(')');
        return end > 0 && line.mid(end + 2, 1) != "Z";
    }
    // Returns the agent's own exit code, or -1 when it did not end within 30 seconds or was ended
    // by a signal. For 0 the agent has to handle the request to terminate and leave by itself.
    int stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QProcess m_process;
    QString m_logFile;
};

// A command of the command line, handed to the agent; false (and why) when it fails.
bool command(const QProcessEnvironment &env, const QString &home, const QString &caller, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // A relative path among the arguments, such as the password file "db.pw" in main, is resolved
    // from this folder.
    p.setWorkingDirectory(caller);
    p.start(QStringLiteral(QV_PROGRAM), QStringList{"--home", home} + args);
    // A command still busy after five minutes is killed; that is not a normal exit, so it is
    // reported as failed below.
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
    }
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    fail("a command failed",
         args.join(QLatin1Char(' ')) + QStringLiteral(" -> ") + QString::number(p.exitCode()) + QLatin1Char('\n')
             + QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError()));
    return false;
}

} // namespace

// Sets up folders, database and local service, starts the agent, registers the service with it and
// then repeats run, publish and sync. Descriptors, files and connections decide the exit status;
// memory is only reported, as a ratio. The agent is stopped before the service it talks to, and
// the database is dropped last.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // At least 11 rounds, since the early and the last reading must come from different rounds.
    const int rounds = qEnvironmentVariableIsSet("QV_SOAK_ROUNDS")
        ? std::max(EarlyRound + 1, qEnvironmentVariableIntValue("QV_SOAK_ROUNDS"))
        : DefaultRounds;
    const Server server = serverFromEnvironment();
    if (server.port <= 0) {
        fail("no MariaDB server (QV_MYSQL_*; scripts/bench starts one)");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        fail("no temporary folder");
        return 1;
    }
    // Each purpose has its own folder, so the counts of leftover files see nothing but what the
    // agent and its commands wrote.
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString caller = dir.filePath(QStringLiteral("caller"));
    const QString keys = dir.filePath(QStringLiteral("keys"));
    const QString runtime = dir.filePath(QStringLiteral("run"));
    const QString agentTmp = dir.filePath(QStringLiteral("agent-tmp"));
    const QString root = dir.filePath(QStringLiteral("service"));
    for (const QString &folder : {home, caller, keys, runtime, agentTmp, root})
        QDir().mkpath(folder);
    // The XDG rules demand that the runtime folder be open to its owner only, and programs may
    // refuse one that is not.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::copy(QStringLiteral(QV_SOURCE_DIR "/examples/demo/hospitals.xml"), home + QStringLiteral("/hospitals.xml"));
    // Handed over as a file, so that the password does not appear among a command's arguments.
    if (!writeFile(caller + QStringLiteral("/db.pw"), server.password.toUtf8() + '\n'))
        return 1;

    // The process id keeps two soak runs on the same server apart.
    const QString database = QStringLiteral("qv_soak_%1").arg(::getpid());
    const QString table = database + QStringLiteral(".soak_visit");
    int status = 0;
    {
        // Every handle and query on this connection lives inside this block, because
        // removeDatabase below may only be called when none is left.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("bench"));
        db.setHostName(server.host);
        db.setPort(server.port);
        db.setUserName(server.user);
        db.setPassword(server.password);
        db.setDatabaseName(server.database);
        if (!db.open()) {
            fail("cannot connect to MariaDB", db.lastError().text());
            return 1;
        }
        // Revision 0 has to be in place before the service is added, since round 1 runs the script
        // before anything newer is published.
        if (!fillDatabase(db, database, table) || !publishScript(root, table, 0))
            return 1;

        QProcess service;
        // Port 0 lets the system choose a free one, which the service then names in its first
        // line. It ends when its standard input closes, so it also goes away if this process dies.
        service.start(QStringLiteral(QV_LOCALSERVICE),
                      {"--host", "127.0.0.1", "--port", "0", "--root", root, "--base", Base, "--upload-path", "/upload",
                       "--upload-dir", dir.filePath(QStringLiteral("uploads")), "--exit-on-stdin-eof"});
        if (!service.waitForStarted(10000) || !service.waitForReadyRead(10000)) {
            fail("cannot start the local service");
            return 1;
        }
        const QByteArray portLine = service.readLine().trimmed();
        if (!portLine.startsWith("PORT ")) {
            fail("no port from the local service");
            return 1;
        }
        const QString origin = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(portLine.mid(5));
        const QString serviceUrl = origin + Base + QLatin1Char('/');

        // The agent as a logon without a desktop starts it; the commands
        // find it through the same runtime folder.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A display inherited from the caller's session would otherwise reach the agent, which is
        // to run without one.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QUORVALINDEX_KEY_DIR"), keys);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Sends temporary files to the folder that read() counts, away from those of other
        // programs.
        env.insert(QStringLiteral("TMPDIR"), agentTmp);
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("QUORVALINDEX_SYNC_SPREAD"), QStringLiteral("0"));

        // Declared after the service, so on an early return the agent is destroyed, and thereby
        // stopped, first.
        Agent agent(env, home, dir.filePath(QStringLiteral("agent.log")));
        if (!agent.waitRunning()) {
            fail("the agent did not start", QString::fromUtf8(agent.log()));
            return 1;
        }
        // The commands depend on each other and stop at the first failure; each one prints its own
        // reason.
        if (!command(env, home, caller, {"set-unit", "10669"})
            || !command(env, home, caller,
                        {"add-service", serviceUrl, "--upload", origin + QStringLiteral("/upload"), "--provider",
                         "MySQL", "--host", server.host, "--port", QString::number(server.port), "--user", server.user,
                         "--database", database, "--password-file", "db.pw"}))
            return 1;

        Reading early, last;
        QElapsedTimer clock;
        clock.start();
        qint64 earlyMs = 0;
        for (int round = 1; round <= rounds; ++round) {
            // The order matters: the run uses the current revision, then a newer one is published,
            // then sync fetches it. Round 1 runs revision 0 and replaces it with 1. After a
            // failure the remaining steps are skipped.
            if (!command(env, home, caller, {"run", serviceUrl, ScriptId, "--submit"})
                || !publishScript(root, table, round) || !command(env, home, caller, {"sync"})) {
                std::fprintf(stderr, "bench_soak_memory: round %d failed\n", round);
                status = 1;
                break;
            }
            if (round == EarlyRound || round == rounds) {
                // Sockets of the last command are let go on the next turn of its event loop.
                QThread::msleep(500);
                // Refers to one of the two readings, so the assignment below fills that one in
                // place.
                Reading &r = round == EarlyRound ? early : last;
                r = read(agent.pid(), db, database, home, agentTmp);
                // Includes the half-second pause and the reading itself, as the total time does.
                if (round == EarlyRound)
                    earlyMs = clock.elapsed();
            }
        }
        const double seconds = clock.elapsed() / 1000.0;
        // Has to be asked before stop(), after which an agent that had ended by itself could not
        // be told from one that was stopped.
        if (!agent.running()) {
            fail("the agent ended on its own",
                 agent.howItEnded() + QLatin1Char('\n') + QString::fromUtf8(agent.log().right(1500)));
            return 1;
        }
        const int agentStatus = agent.stop();
        // The end of its input is the service's signal to finish; it gets five seconds to do so.
        service.closeWriteChannel();
        service.waitForFinished(5000);
        // After a failed round the readings may never have been taken, so no figures are printed;
        // agent and service have been shut down by now.
        if (status != 0)
            return status;
        // Does not return: the readings were taken before the stop, so they are still printed,
        // though the exit status is 1.
        if (agentStatus != 0) {
            fail("the agent did not end cleanly", QString::fromUtf8(agent.log().right(4000)));
            status = 1;
        }

        std::printf("%d rounds of run --submit (%d rows) and sync handed to the agent in %.1f s "
                    "(the first %d in %.1f s)\n",
                    rounds, RowCount, seconds, EarlyRound, earlyMs / 1000.0);
        print("after round 10", early);
        print("after the last round", last);
        // Names only the first kind that fails. Descriptors and files may not exceed the early
        // reading, so 24 and then 25 is already a failure, while connections must be 0 in both
        // readings.
        const char *grew = nullptr;
        if (last.fds > early.fds)
            grew = "file descriptors";
        else if (last.dbConnections != 0 || early.dbConnections != 0)
            grew = "database connections"; // none is left open between commands
        else if (last.tmpFiles > early.tmpFiles)
            grew = "temporary files";
        else if (last.exportFiles > early.exportFiles)
            grew = "archives in Export";
        if (grew) {
            std::fprintf(stderr, "bench_soak_memory: %s left open or growing (rounds %d and %d)\n", grew, EarlyRound,
                         rounds);
            status = 1;
        }
        // Needs the connection still open, so it comes before close(). A failure here does not
        // change the exit status.
        QSqlQuery(db).exec(QStringLiteral("DROP DATABASE ") + database);
        // ours and baseline are the agent's memory after the last and the tenth round, so a ratio
        // near 1 means it did not grow; it is 0 when the early figure could not be read. peak_mb
        // belongs to this benchmark process, not to the agent.
        std::printf("BENCH soak_memory ratio=%.3f ours=%.1f baseline=%.1f rss10=%.1f rsslast=%.1f fds10=%d "
                    "fdslast=%d sockets10=%d socketslast=%d dbconn=%d tmpfiles=%d peak_mb=%.1f\n",
                    early.rssMb > 0 ? last.rssMb / early.rssMb : 0.0, last.rssMb, early.rssMb, early.rssMb, last.rssMb,
                    early.fds, last.fds, early.sockets, last.sockets, last.dbConnections, last.tmpFiles,
                    qvbench::peakMb());
        db.close();
    }
    // Comes after the block, once the last handle and query on the connection are gone.
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return status;
}
