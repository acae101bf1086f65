#include "app/CommandLine.h"
#include "app/Console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <optional>

#include "app/AppCore.h"
#include "app/AppFolder.h"
#include "app/BatchRunner.h"
#include "app/OutboxCommands.h"
#include "app/RunController.h"
#include "app/ScheduleCommands.h"
#include "app/ScriptBrowser.h"
#include "app/ServiceController.h"
#include "app/ShellCommands.h"
#include "catalog/ScriptKind.h"
#include "data/Records.h"
#include "platform/FolderLock.h"
#include "platform/Platform.h"
#include "platform/SecretProtector.h"
#include "run/CsvExport.h"
#include "run/DatabaseProduct.h"
#include "run/ReportParams.h"
#include "run/ScriptQuery.h"
#include "schedule/ScheduleDisplay.h"
#include "schedule/ScheduleRowStore.h"
#include "service/ScriptSynchronizer.h"
#include "service/ServiceRegistration.h"
#include "util/Error.h"

namespace qv {

namespace {

QTextStream &out()
{
    return consoleOut();
}
QTextStream &err()
{
    return consoleErr();
}

const char *const UsageText = R"(Usage: quorvalindex [--home DIR] COMMAND [ARGUMENTS]

Runs statistical report scripts from registered script services against the
unit's database and uploads the results.

Commands:
  --headless                 stay resident: synchronise scripts and run the
                             scheduled reports; log lines go to standard output;
                             SIGTERM or SIGINT end it cleanly
  services                   list the registered script services
  scripts [SERVICE]          list scripts: service, id, title, stamp, check
                             result, next run, plan
  add-service URL --upload URL [--upload URL ...]
              (--no-database | --provider NAME --host H [--port N] --user U
               --database D --password-file FILE)
              [--service-user U --service-password-file FILE]
                             register a script service and fetch its scripts;
                             NAME: MySQL, PostgreSQL, ODBC, SQL Server,
                             Access, Oracle
  sync                       bring the scripts of every service up to date
  run SERVICE ID [--year BUDDHIST-YEAR] [--submit] [--csv FILE]
                             run one script; optionally submit its result or
                             write it as CSV
  submit SERVICE ID          submit the data entered for an input script
  run-all [--submit]         run every script, optionally submitting each
  history [SERVICE ID]       list the upload history
  set-unit HOSCODE           set the unit from the hospital directory
                             (hospitals.xml)
  set-default-service [--host HOST[:PORT]] [--user U] [--password-file FILE]
                             the default service host and the credentials
                             sent to script services
  hello                      start hidden and resident (what the auto-start
                             entry passes); here the same as --headless
  --help, --version

Options:
  --home DIR                 the application folder (default: the folder of
                             the program; also QUORVALINDEX_HOME)

Passwords are never taken from the argument list: --password-file names a
file whose first line is the database password. The default service host and
credentials are read from section [service] of the settings file
(default_host, default_user, default_password).
)";

class UsageError : public Error
{
public:
    using Error::Error;
};

// Pops options from an argument list.
class Args
{
public:
    explicit Args(QStringList args) : m_args(std::move(args)) {}

    std::optional<QString> take(const QString &option)
    {
        const qsizetype i = m_args.indexOf(option);
        if (i < 0)
            return std::nullopt;
        if (i + 1 >= m_args.size())
            throw UsageError(option + QStringLiteral(" needs a value"));
        const QString value = m_args.at(i + 1);
        m_args.remove(i, 2);
        return value;
    }
    QStringList takeAll(const QString &option)
    {
        QStringList values;
        while (auto v = take(option))
            values << *v;
        return values;
    }
    bool flag(const QString &option) { return m_args.removeAll(option) > 0; }
    QStringList rest() const { return m_args; }
    QString positional(const QString &what)
    {
        if (m_args.isEmpty() || m_args.first().startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("missing ") + what);
        return m_args.takeFirst();
    }
    std::optional<QString> optionalPositional()
    {
        if (m_args.isEmpty() || m_args.first().startsWith(QLatin1String("--")))
            return std::nullopt;
        return m_args.takeFirst();
    }
    void finish() const
    {
        if (!m_args.isEmpty())
            throw UsageError(QStringLiteral("unexpected argument: ") + m_args.first());
    }

private:
    QStringList m_args;
};

QString defaultHome()
{
    return appfolder::resolveDefault();
}

// Prints what the log page, the alerts and the message boxes show.
void echoToConsole(AppCore &core)
{
    QObject::connect(&core.log(), &LogPage::lineAdded, &core, [](const QString &line) { out() << line << Qt::endl; });
    QObject::connect(&core.notifier(), &Notifier::alertRaised, &core,
                     [](const QString &title, const QString &text, int) {
                         out() << "[alert] " << title << ' '
                               << QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" / ")) << Qt::endl;
                     });
    QObject::connect(&core.notifier(), &Notifier::messageShown, &core,
                     [](const QString &text) { out() << "[message] " << text << Qt::endl; });
    // The status bar's synchronisation panel.
    QObject::connect(&core, &AppCore::statusPanelChanged, &core, [](int index, const QString &text) {
        if (index == 3)
            out() << "[status] " << text << Qt::endl;
    });
}

// Takes the application folder for this process, or says why not: another
// process holds it (exit status 3), or the folder cannot be written (1).
void lockFolder(FolderLock &lock, const QString &home)
{
    switch (lock.lock()) {
    case FolderLock::Result::Locked: return;
    case FolderLock::Result::HeldByOther: {
        const FolderLock::Owner owner = lock.owner();
        QStringList who;
        if (owner.pid)
            who << QStringLiteral("pid %1").arg(owner.pid);
        if (!owner.host.isEmpty())
            who << QStringLiteral("on %1").arg(owner.host);
        throw Error(
            QStringLiteral("Another Quorvalindex process%1 is using the folder %2; stop it first")
                .arg(who.isEmpty() ? QString() : QStringLiteral(" (") + who.join(QLatin1Char(' ')) + QLatin1Char(')'),
                     QDir::toNativeSeparators(home)),
            QStringLiteral("EFolderLocked"), ErrorKind::FolderLocked);
    }
    case FolderLock::Result::Unwritable:
        throw Error(QStringLiteral("Cannot write in the application folder %1: %2")
                        .arg(QDir::toNativeSeparators(home), lock.failureReason()));
    }
}

class Session
{
public:
    Session(const QString &home, bool writes) : m_home(home), m_lock(home)
    {
        if (!QFileInfo(home).isDir())
            throw Error(QStringLiteral("The application folder %1 does not exist").arg(home));
        if (writes)
            lockFolder(m_lock, home);
        AppCore::Options options;
        options.appDir = home;
        options.exeName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        options.keyFolder = qEnvironmentVariable("QUORVALINDEX_KEY_DIR");
        m_core = std::make_unique<AppCore>(m_clock, options);
        m_writes = writes;
        echoToConsole(*m_core);
        m_core->start({});
        m_core->services().syncTimer().stop(); // one-shot commands do not synchronise by themselves
    }
    ~Session()
    {
        // The command did not get to finish() (it failed on the way): keep
        // what can be kept, but a destructor may throw nothing.
        if (!m_writes || m_finished)
            return;
        try {
            m_core->shutdown();
        } catch (const Error &e) {
            err() << "quorvalindex: " << e.message() << Qt::endl;
        } catch (const std::exception &e) {
            err() << "quorvalindex: " << QString::fromLocal8Bit(e.what()) << Qt::endl;
        }
    }
    // Writes what the command left pending. A command calls it before it
    // reports success: a save that fails throws, and the command fails.
    void finish()
    {
        if (!m_writes || m_finished)
            return;
        m_finished = true;
        m_core->shutdown();
    }
    AppCore &core() { return *m_core; }

private:
    QString m_home;
    FolderLock m_lock;
    SystemClock m_clock;
    std::unique_ptr<AppCore> m_core;
    bool m_writes = false;
    bool m_finished = false;
};

// The key of a script that exists, or the reason why there is none.
ScriptKey requireScript(AppCore &core, const QString &service, const QString &id)
{
    const ScriptKey key{service, id};
    if (!core.catalog().findService(service))
        throw Error(QStringLiteral("No service \"%1\" is registered (see: quorvalindex services)").arg(service));
    const CatalogNode *node = core.catalog().findScript(service, id);
    if (!node || node->script()->sqlLines.isEmpty())
        throw Error(QStringLiteral("Service \"%1\" has no script \"%2\" (see: quorvalindex scripts)").arg(service, id));
    return key;
}

void requireUnit(AppCore &core)
{
    if (core.profile().hoscode.size() < 5)
        throw Error(QStringLiteral("The unit is not set: run quorvalindex set-unit HOSCODE first"));
}

// Submits a script; false when no upload reached its address.
bool submitScript(AppCore &core, const ScriptKey &key)
{
    return core.runs().submit(key, SubmitTrigger::CommandLine).reachedAny();
}

QString readPasswordFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read the password file %1: %2").arg(path, f.errorString()));
    const QByteArray firstLine = f.readLine();
    QString password = QString::fromUtf8(firstLine);
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    return password;
}

int cmdSetDefaultService(Args &args, const QString &home)
{
    const std::optional<QString> host = args.take(QStringLiteral("--host"));
    const std::optional<QString> user = args.take(QStringLiteral("--user"));
    const std::optional<QString> passwordFile = args.take(QStringLiteral("--password-file"));
    args.finish();
    if (!host && !user && !passwordFile)
        throw UsageError(QStringLiteral("set-default-service needs --host, --user or --password-file"));
    Session s(home, true);
    AppSettings settings = s.core().settings();
    if (host)
        settings.defaultHost = *host;
    if (user)
        settings.defaultUser = *user;
    if (passwordFile)
        settings.defaultPassword = s.core().secrets().protect(readPasswordFile(*passwordFile));
    settings.write(s.core().settingsPath());
    s.core().settings() = settings;
    s.finish();
    out() << "Default service host: "
          << (settings.defaultHost.isEmpty() ? QStringLiteral("(none)") : settings.defaultHost)
          << ", user: " << (settings.defaultUser.isEmpty() ? QStringLiteral("(none)") : settings.defaultUser)
          << ", password: " << (settings.defaultPassword.isEmpty() ? "(none)" : "(set)") << Qt::endl;
    return 0;
}

int cmdAddService(Args &args, const QString &home)
{
    const QString url = args.positional(QStringLiteral("URL"));
    const QStringList uploads = args.takeAll(QStringLiteral("--upload"));
    const bool noDatabase = args.flag(QStringLiteral("--no-database"));
    DatabaseEntries db;
    db.skip = noDatabase;
    const std::optional<QString> provider = args.take(QStringLiteral("--provider"));
    const std::optional<QString> host = args.take(QStringLiteral("--host"));
    const std::optional<QString> port = args.take(QStringLiteral("--port"));
    const std::optional<QString> user = args.take(QStringLiteral("--user"));
    const std::optional<QString> database = args.take(QStringLiteral("--database"));
    const std::optional<QString> passwordFile = args.take(QStringLiteral("--password-file"));
    const std::optional<QString> restUser = args.take(QStringLiteral("--service-user"));
    const std::optional<QString> restPasswordFile = args.take(QStringLiteral("--service-password-file"));
    args.finish();
    if (uploads.isEmpty())
        throw UsageError(QStringLiteral("add-service needs at least one --upload URL"));
    if (noDatabase && (provider || host || database))
        throw UsageError(QStringLiteral("--no-database goes without --provider, --host and --database"));
    if (!noDatabase) {
        if (!provider || !host || !user || !database || !passwordFile)
            throw UsageError(QStringLiteral("add-service needs --no-database, or --provider, --host, --user, "
                                            "--database and --password-file"));
        // Named in full here: an empty name would stand for MySQL in the store.
        static const QStringList providers = {"Access", "MySQL", "ODBC", "Oracle", "PostgreSQL", "SQL Server"};
        if (provider->isEmpty() || !databaseProductFromName(*provider))
            throw UsageError(QStringLiteral("--provider must be one of: ") + providers.join(QStringLiteral(", ")));
        db.provider = *provider;
        db.address = *host;
        db.port = port.value_or(QString());
        db.user = *user;
        db.database = *database;
        db.password = readPasswordFile(*passwordFile);
    }
    Session s(home, true);
    const QString restPassword = restPasswordFile ? readPasswordFile(*restPasswordFile) : QString();
    CatalogNode *node = s.core().services().addService(url, uploads, db, restUser.value_or(QString()), restPassword);
    s.finish();
    out() << "Registered " << url << " (" << node->text() << ") with " << node->service()->scriptCount() << " script(s)"
          << Qt::endl;
    return 0;
}

int cmdSync(Args &args, const QString &home)
{
    args.finish();
    Session s(home, true);
    if (s.core().catalog().services().empty())
        throw Error(QStringLiteral("No service is registered (see: quorvalindex add-service)"));
    s.core().services().syncAll(); // the status line is printed as it changes
    s.finish();
    // The status line shows the last service only; every failure counts.
    const auto &results = s.core().services().synchronizer().serviceResults();
    int failed = 0;
    for (const ScriptSynchronizer::ServiceResult &r : results) {
        if (r.succeeded)
            continue;
        ++failed;
        err() << "quorvalindex: synchronising " << r.serviceId
              << " failed: " << (r.reason.isEmpty() ? QStringLiteral("no reason was given") : r.reason) << Qt::endl;
    }
    if (failed)
        err() << "quorvalindex: " << failed << " of " << results.size() << " service(s) failed" << Qt::endl;
    return failed ? 1 : 0;
}

int cmdServices(Args &args, const QString &home)
{
    args.finish();
    Session s(home, false);
    for (const ServiceRow &row : s.core().stores().services().rows()) {
        out() << row.id << '\t' << row.name << '\t'
              << (row.provider.isEmpty() ? QStringLiteral("(no database)") : row.provider) << '\t' << row.dbAddress
              << '\t' << row.uploadUrls << Qt::endl;
    }
    return 0;
}

int cmdScripts(Args &args, const QString &home)
{
    const std::optional<QString> service = args.optionalPositional();
    args.finish();
    Session s(home, false);
    DataTable &t = s.core().stores().scriptsTable;
    for (const ScriptKey &key : s.core().batch().allScriptKeys()) {
        if (service && key.parentId != *service)
            continue;
        s.core().browser().locateScriptRow(key);
        const CatalogNode *node = s.core().catalog().findScript(key.parentId, key.id);
        const QString check = node && !node->script()->checkResult.isEmpty() ? node->script()->checkResult
                                                                             : QStringLiteral("-");
        const ScheduleRow row = readScheduleRow(t);
        out() << key.parentId << '\t' << key.id << '\t' << t.text(QStringLiteral("title")) << '\t'
              << t.text(QStringLiteral("lastupdate")) << '\t' << check << '\t' << nextRunText(row) << '\t'
              << row.event_cron_string << Qt::endl;
    }
    return 0;
}

int cmdHistory(Args &args, const QString &home)
{
    const std::optional<QString> service = args.optionalPositional();
    std::optional<QString> id;
    if (service)
        id = args.positional(QStringLiteral("script ID"));
    args.finish();
    Session s(home, false);
    const HistoryStore &history = s.core().stores().history();
    const std::vector<HistoryRow> rows = service ? history.historyOf(*service, *id) : history.rows();
    out() << "service\tscript\tFile ID\tRecord(s)\tSubmit date\tStatus\tExecute time usage\tSubmit time usage"
          << Qt::endl;
    for (const HistoryRow &row : rows) {
        out() << row.serviceId << '\t' << row.scriptId << '\t' << row.fileId << '\t'
              << (row.recordCount ? QString::number(*row.recordCount) : QString()) << '\t'
              << (row.uploadDate.isValid() ? QLocale::system().toString(row.uploadDate, QLocale::ShortFormat)
                                           : QString())
              << '\t' << row.fileStatus << '\t' << row.runTime << '\t' << row.submitTime << Qt::endl;
    }
    return 0;
}

int cmdSetUnit(Args &args, const QString &home)
{
    const QString code = args.positional(QStringLiteral("HOSCODE"));
    args.finish();
    Session s(home, true);
    s.core().setUnit(code);
    s.finish();
    out() << "Unit: " << s.core().profile().hoscode << ' ' << s.core().profile().hosname << Qt::endl;
    return 0;
}

void selectYear(AppCore &core, const QString &year)
{
    const qsizetype index = core.params().years().indexOf(year);
    if (index < 0)
        throw UsageError(QStringLiteral("--year must be one of: ") + core.params().years().join(QLatin1Char(' ')));
    core.params().setSelectedIndex(int(index));
}

int cmdRun(Args &args, const QString &home)
{
    const QString service = args.positional(QStringLiteral("SERVICE"));
    const QString id = args.positional(QStringLiteral("script ID"));
    const std::optional<QString> year = args.take(QStringLiteral("--year"));
    const std::optional<QString> csv = args.take(QStringLiteral("--csv"));
    const bool submit = args.flag(QStringLiteral("--submit"));
    args.finish();
    Session s(home, true);
    AppCore &core = s.core();
    requireUnit(core);
    if (year)
        selectYear(core, *year);
    const ScriptKey key = requireScript(core, service, id);
    if (isInputKind(core.runs().kindOf(key)))
        throw Error(QStringLiteral("Script \"%1\" is an input script: use quorvalindex submit").arg(id));
    const RunResult result = core.runs().run(key);
    if (!result.succeeded())
        return 1;
    out() << result.recordCountText << Qt::endl;
    if (csv) {
        const QString path = core.runs().exportCsv(key, QFileInfo(*csv).absoluteFilePath());
        out() << "CSV written to " << path << Qt::endl;
    }
    const bool submitted = !submit || submitScript(core, key);
    s.finish();
    return submitted ? 0 : 1;
}

int cmdSubmit(Args &args, const QString &home)
{
    const QString service = args.positional(QStringLiteral("SERVICE"));
    const QString id = args.positional(QStringLiteral("script ID"));
    args.finish();
    Session s(home, true);
    requireUnit(s.core());
    const ScriptKey key = requireScript(s.core(), service, id);
    if (!isInputKind(s.core().runs().kindOf(key)))
        throw Error(QStringLiteral("Script \"%1\" is a query: its result is submitted right after a run, with "
                                   "quorvalindex run %2 %1 --submit")
                        .arg(id, service));
    // The rows are those the form shows: the script is shown first, as a
    // person would open it before sending.
    s.core().browser().select(key);
    const bool submitted = submitScript(s.core(), key);
    s.finish();
    return submitted ? 0 : 1;
}

int cmdRunAll(Args &args, const QString &home)
{
    const bool submit = args.flag(QStringLiteral("--submit"));
    args.finish();
    Session s(home, true);
    AppCore &core = s.core();
    requireUnit(core);
    const QList<ScriptKey> keys = core.batch().allScriptKeys();
    int n = 0, failed = 0;
    for (const ScriptKey &key : keys) {
        out() << "[" << ++n << "/" << keys.size() << "] " << key.parentId << ' ' << key.id << Qt::endl;
        const QString check = core.runs().checkResultOf(key);
        if (check.isEmpty())
            continue;
        const bool input = isInputKind(scriptKindOf(check));
        if (!input && !core.runs().run(key).succeeded()) {
            ++failed;
            continue;
        }
        if (submit && (input || core.runs().hasOpenResult(key)) && !submitScript(core, key))
            ++failed;
    }
    s.finish();
    out() << keys.size() << " script(s), " << failed << " failed" << Qt::endl;
    return failed ? 1 : 0;
}

int cmdHeadless(Args &args, const QString &home)
{
    args.finish();
    FolderLock lock(home);
    lockFolder(lock, home);
    SystemClock clock;
    AppCore::Options options;
    options.appDir = home;
    options.exeName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    options.keyFolder = qEnvironmentVariable("QUORVALINDEX_KEY_DIR");
    AppCore core(clock, options);
    echoToConsole(core);
    platform::onTerminationRequest(&core, [](int signal) {
        out() << "Ending on signal " << signal << Qt::endl;
        QCoreApplication::exit(0);
    });
    core.start({});
    out() << "Quorvalindex is running in " << core.appDir() << " (" << core.catalog().services().size()
          << " service(s)); SIGTERM or Ctrl+C ends it" << Qt::endl;
    const int rc = QCoreApplication::exec();
    core.shutdown(); // a failed save throws: the agent then ends with status 1
    return rc;
}

// The commands written as functions over a started core; those that write
// hold the folder.
struct CoreCommand
{
    const char *name;
    bool writes;
    int (*run)(AppCore &, const QStringList &, QTextStream &, QTextStream &);
};
const CoreCommand CoreCommands[] = {
    {"schedule", true, runScheduleCommand},
    {"pause", true, runPauseCommand},
    {"resume", true, runResumeCommand},
    {"unschedule", true, runUnscheduleCommand},
    {"clear-schedules", true, runClearSchedulesCommand},
    {"events", false, runEventsCommand},
    {"clear-history", true, runClearHistoryCommand},
    {"outbox", true, runOutboxCommand},
};

std::optional<int> runCoreCommand(const QString &command, const Args &args, const QString &home)
{
    for (const CoreCommand &c : CoreCommands) {
        if (command != QLatin1String(c.name))
            continue;
        Session s(home, c.writes);
        const int rc = c.run(s.core(), args.rest(), out(), err());
        if (rc == 0)
            s.finish();
        return rc;
    }
    return std::nullopt;
}

} // namespace

int runCommandLine(const QStringList &arguments)
{
    if (const std::optional<int> rc = runShellCommand(arguments))
        return *rc;
    Args args(arguments.mid(1));
    try {
        if (args.flag(QStringLiteral("--help")) || args.flag(QStringLiteral("-h"))) {
            out() << UsageText << scheduleCommandsUsage() << outboxCommandsUsage() << shellCommandsUsage();
            return 0;
        }
        if (args.flag(QStringLiteral("--version"))) {
            out() << "quorvalindex " << QUORVALINDEX_VERSION << Qt::endl;
            return 0;
        }
        // The default is worked out only without --home: for a system
        // install it creates the user's folder.
        const std::optional<QString> givenHome = args.take(QStringLiteral("--home"));
        QString home = givenHome ? *givenHome : defaultHome();
        home = QDir(home).absolutePath();
        if (args.flag(QStringLiteral("--headless")))
            return cmdHeadless(args, home);
        const std::optional<QString> command = args.optionalPositional();
        // "hello" starts the program hidden and resident, as the auto-start
        // entry does; without windows that is the resident agent.
        if (command && *command == QLatin1String("hello"))
            return cmdHeadless(args, home);
        if (!command) {
            err() << "The desktop program is not part of this build; use --headless or a command (--help)." << Qt::endl;
            return 2;
        }
        if (*command == QLatin1String("services"))
            return cmdServices(args, home);
        if (*command == QLatin1String("scripts"))
            return cmdScripts(args, home);
        if (*command == QLatin1String("history"))
            return cmdHistory(args, home);
        if (*command == QLatin1String("set-unit"))
            return cmdSetUnit(args, home);
        if (*command == QLatin1String("run"))
            return cmdRun(args, home);
        if (*command == QLatin1String("submit"))
            return cmdSubmit(args, home);
        if (*command == QLatin1String("run-all"))
            return cmdRunAll(args, home);
        if (*command == QLatin1String("add-service"))
            return cmdAddService(args, home);
        if (*command == QLatin1String("set-default-service"))
            return cmdSetDefaultService(args, home);
        if (*command == QLatin1String("sync"))
            return cmdSync(args, home);
        if (const std::optional<int> rc = runCoreCommand(*command, args, home))
            return *rc;
        throw UsageError(QStringLiteral("unknown command: ") + *command);
    } catch (const UsageError &e) {
        err() << "quorvalindex: " << e.message() << "\n(see quorvalindex --help)" << Qt::endl;
        return 2;
    } catch (const Error &e) {
        err() << "quorvalindex: " << e.message() << Qt::endl;
        return e.kind() == ErrorKind::FolderLocked ? 3 : 1;
    }
}

} // namespace qv
