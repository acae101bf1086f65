/*
 * Turns an argument list into a command and decides where it runs. A reading command gets a
 * Session of its own without the folder lock; a writing command runs under that lock, or is handed
 * to the instance that holds it; the resident agent keeps one core alive and takes handed commands
 * through runHandedCommand(). Both entry points look commands up in the same table and pass
 * through reportingFailures(), so a command has the same function and the same exit statuses
 * wherever it runs.
 */
#include "app/CommandLine.h"
#include "app/CommandArgs.h"
#include "app/Console.h"
#include "app/InstanceClient.h"
#include "app/InstanceServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <optional>

#include "app/AppCore.h"
#include "app/AppFolder.h"
#include "app/BatchRunner.h"
#include "app/InputCommand.h"
#include "app/OutboxCommands.h"
#include "app/RunController.h"
#include "app/ScheduleCommands.h"
#include "app/ScriptBrowser.h"
#include "app/SelfCheckCommand.h"
#include "app/ServiceCommands.h"
#include "app/ServiceController.h"
#include "app/ShellCommands.h"
#include "catalog/ScriptKind.h"
#include "data/Records.h"
#include "platform/FolderLock.h"
#include "platform/Platform.h"
#include "platform/SecretProtector.h"
#include "platform/SingleInstance.h"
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

// Kept in step with the Commands table by hand. runCommandLine() appends the usage texts of the
// schedule, outbox and shell commands, so what those texts describe is not repeated here.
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
              [--service-user U --service-password-file FILE] [--test]
                             register a script service and fetch its scripts;
                             NAME: MySQL, PostgreSQL, ODBC, SQL Server,
                             Access, Oracle; --test connects to the database
                             first and stores nothing when that fails
  test-connection SERVICE    connect with the service's database settings and
                             list the server's databases
  set-service SERVICE [--upload URL ...] [--provider NAME] [--host H]
              [--port N] [--user U] [--database D] [--password-file FILE]
              [--service-user U] [--service-password-file FILE] [--test]
                             change a service's properties; --upload
                             replaces the upload list; --test connects first
                             and stores nothing when that fails
  remove-service SERVICE [--keep-history | --drop-history]
                             remove a service with its scripts and schedules;
                             its upload history stays unless --drop-history
  sync                       bring the scripts of every service up to date
  run SERVICE ID [--year BUDDHIST-YEAR] [--submit] [--csv FILE]
                             run one script; optionally submit its result or
                             write it as CSV
  submit SERVICE ID          submit the data entered for an input script
  input SERVICE ID (--set FIELD=VALUE ... [--row N | --append]
                    | --from-csv FILE | --show)
                             enter, import (CSV with a header line of field
                             names) or list the rows of an input script
  run-all [--submit]         run every script, optionally submitting each
  history [SERVICE ID]       list the upload history
  check                      check the services, upload addresses, databases,
                             folders and the password key; one line each
  set-unit HOSCODE           set the unit from the hospital directory
                             (hospitals.xml)
  set-default-service [--host HOST[:PORT]] [--user U] [--password-file FILE]
                             the default service host and the credentials
                             sent to script services
  hello                      start in the tray with the window hidden (what the
                             auto-start entry passes); without a display or
                             in a build without windows, the same as --headless
  --help, --version

Options:
  --home DIR                 the application folder (default: the folder of
                             the program; also QUORVALINDEX_HOME)

Passwords are never taken from the argument list: --password-file names a
file whose first line is the database password. The default service host and
credentials are read from section [service] of the settings file
(default_host, default_user, default_password).

While the resident agent runs on the folder, the commands that write are
handed to it and run there; their output and status come back here.
)";

using Args = CommandArgs;

QString defaultHome()
{
    return appfolder::resolveDefault();
}

// Prints on `out` what the log page, the alerts and the message boxes show,
// for as long as `context` lives.
void echoTo(AppCore &core, QTextStream &out, QObject *context)
{
    // The lambdas outlive this call, so they copy a pointer to the stream. The stream must
    // therefore live at least as long as `context`, whose destruction ends the connections.
    QTextStream *stream = &out;
    QObject::connect(&core.log(), &LogPage::lineAdded, context,
                     [stream](const QString &line) { *stream << line << Qt::endl; });
    // Line breaks inside an alert become " / ", so that one alert stays one line of output.
    QObject::connect(&core.notifier(), &Notifier::alertRaised, context,
                     [stream](const QString &title, const QString &text, int) {
                         *stream << "[alert] " << title << ' '
                                 << QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" / ")) << Qt::endl;
                     });
    QObject::connect(&core.notifier(), &Notifier::messageShown, context,
                     [stream](const QString &text) { *stream << "[message] " << text << Qt::endl; });
    // The status bar's synchronisation panel.
    QObject::connect(&core, &AppCore::statusPanelChanged, context, [stream](int index, const QString &text) {
        if (index == 3)
            *stream << "[status] " << text << Qt::endl;
    });
}

// Why the folder cannot be had: another process holds it (exit status 3),
// or the folder cannot be written (1).
[[noreturn]] void throwFolderUnavailable(const FolderLock &lock, const QString &home, bool heldByOther)
{
    if (!heldByOther)
        throw Error(QStringLiteral("Cannot write in the application folder %1: %2")
                        .arg(QDir::toNativeSeparators(home), lock.failureReason()));
    // The owner may be known in part or not at all. Pid 812 on host ward2 gives " (pid 812 on
    // ward2)"; with neither known, the message has no parentheses.
    const FolderLock::Owner owner = lock.owner();
    QStringList who;
    if (owner.pid)
        who << QStringLiteral("pid %1").arg(owner.pid);
    if (!owner.host.isEmpty())
        who << QStringLiteral("on %1").arg(owner.host);
    // The kind FolderLocked is what reportingFailures() turns into exit status 3; the plain Error
    // above ends with 1.
    throw Error(
        QStringLiteral("Another Quorvalindex process%1 is using the folder %2; stop it first")
            .arg(who.isEmpty() ? QString() : QStringLiteral(" (") + who.join(QLatin1Char(' ')) + QLatin1Char(')'),
                 QDir::toNativeSeparators(home)),
        QStringLiteral("EFolderLocked"), ErrorKind::FolderLocked);
}

void requireFolder(const QString &home)
{
    // A mistyped folder is refused instead of being filled with new stores. Callers check this
    // before they try to lock the folder.
    if (!QFileInfo(home).isDir())
        throw Error(QStringLiteral("The application folder %1 does not exist").arg(home));
}

AppCore::Options coreOptions(const QString &home)
{
    // holdsFolder stays false here: only a caller that has the folder lock may set it, because
    // start() then clears leftovers in Tmp.
    AppCore::Options options;
    options.appDir = home;
    options.exeName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    options.keyFolder = qEnvironmentVariable("QUORVALINDEX_KEY_DIR");
    return options;
}

// The core of a one-shot command. A writing command's caller holds the
// folder lock for as long as the session lives.
class Session
{
public:
    // The echo is connected before start(), so messages of the start-up steps are printed too.
    // When start() throws, no Session comes into being, so its destructor does not run and
    // shutdown() is not called from here.
    Session(const QString &home, bool writes) : m_writes(writes)
    {
        requireFolder(home);
        AppCore::Options options = coreOptions(home);
        options.holdsFolder = writes;
        m_core = std::make_unique<AppCore>(m_clock, options);
        echoTo(*m_core, consoleOut(), m_core.get());
        m_core->start({});
        m_core->services().syncTimer().stop(); // one-shot commands do not synchronise by themselves
    }
    ~Session()
    {
        // The command did not get to close() (it failed on the way): keep
        // what can be kept, but a destructor may throw nothing.
        if (!m_writes || m_closed)
            return;
        try {
            m_core->shutdown();
        } catch (const Error &e) {
            consoleErr() << "quorvalindex: " << e.message() << Qt::endl;
        } catch (const std::exception &e) {
            consoleErr() << "quorvalindex: " << QString::fromLocal8Bit(e.what()) << Qt::endl;
        }
    }
    // The orderly end after the command; a save that fails throws.
    void close()
    {
        // A reading session does not hold the folder, so it writes nothing back.
        if (!m_writes || m_closed)
            return;
        // Set before shutdown(), so that after a failed save the destructor does not try the same
        // shutdown a second time while the exception passes.
        m_closed = true;
        m_core->shutdown();
    }
    AppCore &core() { return *m_core; }

private:
    // Declared before the core, which keeps a reference to it: members are destroyed in reverse
    // order, so the clock outlives the core.
    SystemClock m_clock;
    std::unique_ptr<AppCore> m_core;
    bool m_writes = false;
    bool m_closed = false;
};

// The key of a script that exists, or the reason why there is none.
ScriptKey requireScript(AppCore &core, const QString &service, const QString &id)
{
    // The service is looked up first, so that the message tells an unknown service from an unknown
    // script. A catalog node without SQL lines counts as no script, since there is nothing to run.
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
    // A code of fewer than five characters, the empty one included, counts as not set: "1234" is
    // refused, "12345" passes.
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
    // Only line ends are stripped from the first line: "abc \r\n" gives "abc " with its space,
    // because a space can belong to a password. An empty file gives an empty password; a file that
    // cannot be opened throws.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read the password file %1: %2").arg(path, f.errorString()));
    const QByteArray firstLine = f.readLine();
    QString password = QString::fromUtf8(firstLine);
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    return password;
}

int cmdSetDefaultService(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &)
{
    Args args(arguments);
    const std::optional<QString> host = args.take(QStringLiteral("--host"));
    const std::optional<QString> user = args.take(QStringLiteral("--user"));
    const std::optional<QString> passwordFile = args.take(QStringLiteral("--password-file"));
    args.finish();
    if (!host && !user && !passwordFile)
        throw UsageError(QStringLiteral("set-default-service needs --host, --user or --password-file"));
    // The changes are made on a copy and written to the file before the core takes them over, so a
    // write that throws leaves the settings in memory as they were. An option that is absent keeps
    // its old value, while an empty --host or --user clears it.
    AppSettings settings = core.settings();
    if (host)
        settings.defaultHost = *host;
    if (user)
        settings.defaultUser = *user;
    // The password is kept in its protected form only; the output below says merely whether one is
    // set.
    if (passwordFile)
        settings.defaultPassword = core.secrets().protect(readPasswordFile(*passwordFile));
    settings.write(core.settingsPath());
    core.settings() = settings;
    saveCommandChanges(core);
    out << "Default service host: "
        << (settings.defaultHost.isEmpty() ? QStringLiteral("(none)") : settings.defaultHost)
        << ", user: " << (settings.defaultUser.isEmpty() ? QStringLiteral("(none)") : settings.defaultUser)
        << ", password: " << (settings.defaultPassword.isEmpty() ? "(none)" : "(set)") << Qt::endl;
    return 0;
}

int cmdAddService(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &)
{
    Args args(arguments);
    // The URL has to come first: positional() refuses a list that starts with an option. The
    // options after it may stand in any order, since take() searches the whole list.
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
    const bool test = args.flag(QStringLiteral("--test"));
    // Called once every known option has been popped, so whatever is left is unknown. The checks
    // on combinations follow it, and a misspelt option is therefore reported by name rather than
    // as a missing one.
    args.finish();
    if (uploads.isEmpty())
        throw UsageError(QStringLiteral("add-service needs at least one --upload URL"));
    if (noDatabase && (provider || host || database))
        throw UsageError(QStringLiteral("--no-database goes without --provider, --host and --database"));
    if (!noDatabase) {
        // The port is the one database option that may be missing; it is then passed on as an
        // empty string.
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
    // Both parts of the service login are optional, and a missing one becomes an empty string.
    const QString restPassword = restPasswordFile ? readPasswordFile(*restPasswordFile) : QString();
    CatalogNode *node = core.services().addService(url, uploads, db, restUser.value_or(QString()), restPassword, test);
    // Saved before the line below is printed, so that "Registered" never appears for a service
    // whose scripts could not be saved.
    saveCommandChanges(core);
    out << "Registered " << url << " (" << node->text() << ") with " << node->service()->scriptCount() << " script(s)"
        << Qt::endl;
    return 0;
}

int cmdSync(AppCore &core, const QStringList &arguments, QTextStream &, QTextStream &err)
{
    Args args(arguments);
    args.finish();
    // Without this check a sync with nothing registered would report no failure and end with
    // status 0.
    if (core.catalog().services().empty())
        throw Error(QStringLiteral("No service is registered (see: quorvalindex add-service)"));
    core.services().syncAll(); // the status line is printed as it changes
    // Saved before the failures are counted, so that what the other services delivered is kept
    // when one of them fails.
    saveCommandChanges(core);
    // The status line shows the last service only; every failure counts.
    const auto &results = core.services().synchronizer().serviceResults();
    // One failure is enough for exit status 1: with one of three services failing, its reason is
    // printed, then "1 of 3 service(s) failed".
    int failed = 0;
    for (const ScriptSynchronizer::ServiceResult &r : results) {
        if (r.succeeded)
            continue;
        ++failed;
        err << "quorvalindex: synchronising " << r.serviceId
            << " failed: " << (r.reason.isEmpty() ? QStringLiteral("no reason was given") : r.reason) << Qt::endl;
    }
    if (failed)
        err << "quorvalindex: " << failed << " of " << results.size() << " service(s) failed" << Qt::endl;
    return failed ? 1 : 0;
}

int cmdServices(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &)
{
    Args args(arguments);
    args.finish();
    // One line per service with tabs between the fields, taken from the stored rows and not from
    // the catalog.
    for (const ServiceRow &row : core.stores().services().rows()) {
        out << row.id << '\t' << row.name << '\t'
            << (row.provider.isEmpty() ? QStringLiteral("(no database)") : row.provider) << '\t' << row.dbAddress
            << '\t' << row.uploadUrls << Qt::endl;
    }
    return 0;
}

int cmdScripts(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &)
{
    Args args(arguments);
    const std::optional<QString> service = args.optionalPositional();
    args.finish();
    // This is the shared script table, read at its current row, not a copy of it.
    DataTable &t = core.stores().scriptsTable;
    for (const ScriptKey &key : core.batch().allScriptKeys()) {
        // The argument is only a filter: an unknown service prints nothing and still ends with
        // status 0.
        if (service && key.parentId != *service)
            continue;
        // Moves the table to this script's row. The title, stamp and schedule below are read from
        // the current row, so this has to come before them in every round.
        core.browser().locateScriptRow(key);
        const CatalogNode *node = core.catalog().findScript(key.parentId, key.id);
        // A script without a check result, or without a catalog node, shows "-", so that the
        // column is not empty.
        const QString check = node && !node->script()->checkResult.isEmpty() ? node->script()->checkResult
                                                                             : QStringLiteral("-");
        const ScheduleRow row = readScheduleRow(t);
        out << key.parentId << '\t' << key.id << '\t' << t.text(QStringLiteral("title")) << '\t'
            << t.text(QStringLiteral("lastupdate")) << '\t' << check << '\t' << nextRunText(row) << '\t'
            << row.event_cron_string << Qt::endl;
    }
    return 0;
}

int cmdHistory(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &)
{
    Args args(arguments);
    const std::optional<QString> service = args.optionalPositional();
    // A service alone is refused: "history" lists everything, "history A 7" lists one script, and
    // "history A" is a usage error. `id` therefore has a value whenever `service` has one, which
    // the call below relies on.
    std::optional<QString> id;
    if (service)
        id = args.positional(QStringLiteral("script ID"));
    args.finish();
    const HistoryStore &history = core.stores().history();
    const std::vector<HistoryRow> rows = service ? history.historyOf(*service, *id) : history.rows();
    out << "service\tscript\tFile ID\tRecord(s)\tSubmit date\tStatus\tExecute time usage\tSubmit time usage"
        << Qt::endl;
    for (const HistoryRow &row : rows) {
        // A missing record count or an invalid date leaves its field empty but keeps the tabs, so
        // the columns still match the header line. Dates follow the system's locale and are meant
        // for reading, not for parsing.
        out << row.serviceId << '\t' << row.scriptId << '\t' << row.fileId << '\t'
            << (row.recordCount ? QString::number(*row.recordCount) : QString()) << '\t'
            << (row.uploadDate.isValid() ? QLocale::system().toString(row.uploadDate, QLocale::ShortFormat) : QString())
            << '\t' << row.fileStatus << '\t' << row.runTime << '\t' << row.submitTime << Qt::endl;
    }
    return 0;
}

int cmdSetUnit(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &)
{
    Args args(arguments);
    const QString code = args.positional(QStringLiteral("HOSCODE"));
    args.finish();
    core.setUnit(code);
    saveCommandChanges(core);
    // Read back from the profile, so the line shows the unit as setUnit() stored it, with its
    // name, and not the argument as typed.
    out << "Unit: " << core.profile().hoscode << ' ' << core.profile().hosname << Qt::endl;
    return 0;
}

void selectYear(AppCore &core, const QString &year)
{
    // The year must match an entry of the list as text. The selection belongs to the core and not
    // to one run, which is why runHandedCommand() puts the former one back afterwards.
    const qsizetype index = core.params().years().indexOf(year);
    if (index < 0)
        throw UsageError(QStringLiteral("--year must be one of: ") + core.params().years().join(QLatin1Char(' ')));
    core.params().setSelectedIndex(int(index));
}

int cmdRun(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &)
{
    Args args(arguments);
    // Service and script ID must come before the options, because positional() only looks at the
    // front of the list.
    const QString service = args.positional(QStringLiteral("SERVICE"));
    const QString id = args.positional(QStringLiteral("script ID"));
    const std::optional<QString> year = args.take(QStringLiteral("--year"));
    const std::optional<QString> csv = args.take(QStringLiteral("--csv"));
    const bool submit = args.flag(QStringLiteral("--submit"));
    args.finish();
    // The unit is checked before the year and the script, so that a fresh installation is told to
    // set its unit first.
    requireUnit(core);
    if (year)
        selectYear(core, *year);
    const ScriptKey key = requireScript(core, service, id);
    // An input script has no query result to fetch; its entered rows go out through cmdSubmit(),
    // which in turn refuses queries.
    if (isInputKind(core.runs().kindOf(key)))
        throw Error(QStringLiteral("Script \"%1\" is an input script: use quorvalindex submit").arg(id));
    const RunResult result = core.runs().run(key);
    // This return passes over the save below, but both callers save as well: runWritingCommand()
    // through Session::close(), runHandedCommand() with a call of its own.
    if (!result.succeeded())
        return 1;
    out << result.recordCountText << Qt::endl;
    if (csv) {
        // A relative file name is made absolute before it is passed on. The path printed is the
        // one exportCsv() returns.
        const QString path = core.runs().exportCsv(key, QFileInfo(*csv).absoluteFilePath());
        out << "CSV written to " << path << Qt::endl;
    }
    // Without --submit this is true at once and nothing is sent. With it, the result of the run
    // above is submitted while it is still open, and an upload that reached no address gives exit
    // status 1, though the changes are saved first.
    const bool submitted = !submit || submitScript(core, key);
    saveCommandChanges(core);
    return submitted ? 0 : 1;
}

int cmdSubmit(AppCore &core, const QStringList &arguments, QTextStream &, QTextStream &)
{
    Args args(arguments);
    const QString service = args.positional(QStringLiteral("SERVICE"));
    const QString id = args.positional(QStringLiteral("script ID"));
    args.finish();
    requireUnit(core);
    const ScriptKey key = requireScript(core, service, id);
    // Checked before the script is shown, so that a query is refused without moving the browser's
    // selection.
    if (!isInputKind(core.runs().kindOf(key)))
        throw Error(QStringLiteral("Script \"%1\" is a query: its result is submitted right after a run, with "
                                   "quorvalindex run %2 %1 --submit")
                        .arg(id, service));
    // The rows are those the form shows: the script is shown first, as a
    // person would open it before sending.
    core.browser().select(key);
    // The outcome is held back until the changes are saved, so a submission that reached nobody
    // does not lose them.
    const bool submitted = submitScript(core, key);
    saveCommandChanges(core);
    return submitted ? 0 : 1;
}

int cmdRunAll(AppCore &core, const QStringList &arguments, QTextStream &out, QTextStream &)
{
    Args args(arguments);
    const bool submit = args.flag(QStringLiteral("--submit"));
    args.finish();
    requireUnit(core);
    const QList<ScriptKey> keys = core.batch().allScriptKeys();
    // The loop is written out here and not left to BatchRunner because it has to count failures
    // and go on after a failed run. If one query fails to run, one is submitted and one reaches no
    // address, the last line says "3 script(s), 2 failed" and the status is 1.
    int n = 0, failed = 0;
    for (const ScriptKey &key : keys) {
        out << "[" << ++n << "/" << keys.size() << "] " << key.parentId << ' ' << key.id << Qt::endl;
        const QString check = core.runs().checkResultOf(key);
        // An empty check result means there is nothing to run. Such a script is part of the total
        // but not a failure.
        if (check.isEmpty())
            continue;
        // Input scripts are not run; without --submit they are passed over with no more than their
        // number printed.
        const bool input = isInputKind(scriptKindOf(check));
        if (!input && !core.runs().run(key).succeeded()) {
            ++failed;
            continue;
        }
        // A query is submitted only if its run left a result open, while an input script needs
        // none. The `continue` after a failed run keeps a script from being counted twice.
        if (submit && (input || core.runs().hasOpenResult(key)) && !submitScript(core, key))
            ++failed;
    }
    saveCommandChanges(core);
    out << keys.size() << " script(s), " << failed << " failed" << Qt::endl;
    return failed ? 1 : 0;
}

using CommandFunction = int (*)(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);

// One entry of the command table. The function gets its streams from the caller, because a handed
// command prints to the process that sent it and not to the console of the resident one.
struct Command
{
    const char *name;
    // A writing command holds the application folder. While an instance runs
    // there it is handed to that instance and runs in its job order; a
    // reading command reads the stores directly.
    bool writes;
    CommandFunction run;
};

// A new command needs a row here and its lines in a usage text. The `writes` flag decides the
// route in runCommandLine(): a command that changes the stores but is marked false would run
// without the folder lock. "hello" and --headless have no row because they are handled before the
// lookup.
const Command Commands[] = {
    {"services", false, cmdServices},
    {"scripts", false, cmdScripts},
    {"history", false, cmdHistory},
    {"set-unit", true, cmdSetUnit},
    {"run", true, cmdRun},
    {"submit", true, cmdSubmit},
    {"run-all", true, cmdRunAll},
    {"add-service", true, cmdAddService},
    {"set-default-service", true, cmdSetDefaultService},
    {"sync", true, cmdSync},
    // Showing an input script writes its scratch files.
    {"input", true, runInputCommand},
    {"schedule", true, runScheduleCommand},
    {"pause", true, runPauseCommand},
    {"resume", true, runResumeCommand},
    {"unschedule", true, runUnscheduleCommand},
    {"clear-schedules", true, runClearSchedulesCommand},
    {"events", false, runEventsCommand},
    {"clear-history", true, runClearHistoryCommand},
    {"test-connection", false, runTestConnectionCommand},
    {"set-service", true, runSetServiceCommand},
    {"remove-service", true, runRemoveServiceCommand},
    {"check", false, runCheckCommand},
    {"outbox", true, runOutboxCommand},
};

const Command &findCommand(const QString &name)
{
    // Names are compared exactly, upper and lower case included, and the first match wins. The
    // reference returned points into the constant table, so it stays valid.
    for (const Command &c : Commands) {
        if (name == QLatin1String(c.name))
            return c;
    }
    throw UsageError(QStringLiteral("unknown command: ") + name);
}

// Runs `work`, reporting what it throws on `err`; returns the exit status:
// 2 for wrong arguments, 3 when another process holds the folder, 1 for
// any other failure.
int reportingFailures(QTextStream &err, const std::function<int()> &work)
{
    // The order of the handlers matters: UsageError is an Error, so it has to be caught first or
    // wrong arguments would end with status 1 instead of 2.
    try {
        return work();
    } catch (const UsageError &e) {
        err << "quorvalindex: " << e.message() << "\n(see quorvalindex --help)" << Qt::endl;
        return 2;
    } catch (const Error &e) {
        err << "quorvalindex: " << e.message() << Qt::endl;
        return e.kind() == ErrorKind::FolderLocked ? 3 : 1;
    } catch (const std::exception &e) {
        err << "quorvalindex: " << QString::fromLocal8Bit(e.what()) << Qt::endl;
        return 1;
    }
}

// A writing command in a process of its own, or handed to the instance that
// holds the folder.
int runWritingCommand(const Command &command, const QString &home, const QStringList &args)
{
    requireFolder(home);
    // Declared before the Session below and so destroyed after it: the lock is still held while
    // the session shuts down, also when the command throws.
    SingleInstance instance(home);
    switch (instance.acquire(false)) {
    case SingleInstance::Result::Primary: break;
    // throwFolderUnavailable() does not return, so this case cannot run on into the next one.
    case SingleInstance::Result::Unwritable: throwFolderUnavailable(instance.lock(), home, false);
    case SingleInstance::Result::Running: {
        // An instance that has just taken the folder opens its channel a
        // moment later; a one-shot command holding it has none.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // The first attempt is made at once and the other four after a pause of 200 ms, so the
            // pauses add up to 0.8 seconds at most.
            if (attempt)
                QThread::msleep(200);
            const std::optional<int> status = instanceclient::handOver(
                home, QStringList{QLatin1String(command.name)} + args, consoleOut(), consoleErr());
            // A status means that the instance has run the command, and it becomes the status of
            // this process. Running the command here as well would do the work twice.
            if (status)
                return *status;
            // Tried in every round, because the holder may be a one-shot command that ends between
            // two attempts.
            if (instance.lock().tryLock())
                break; // it ended meanwhile: run here
        }
        // The loop ends either with the lock taken or with its attempts used up, and only the lock
        // tells which. With the lock, control leaves the switch and the command runs in this
        // process.
        if (!instance.lock().isLocked())
            throwFolderUnavailable(instance.lock(), home, true);
    }
    }
    Session s(home, true);
    const int status = command.run(s.core(), args, consoleOut(), consoleErr());
    // Closed before the status is returned: a failed save throws here, so the command cannot
    // report success for changes that were not written.
    s.close();
    return status;
}

int cmdHeadless(Args &args, const QString &home)
{
    // The resident agent takes no further arguments, so anything left over is refused before the
    // folder is touched.
    args.finish();
    requireFolder(home);
    SingleInstance instance(home);
    switch (instance.acquire(true)) {
    case SingleInstance::Result::Primary: break;
    case SingleInstance::Result::Running: throwFolderUnavailable(instance.lock(), home, true);
    case SingleInstance::Result::Unwritable: throwFolderUnavailable(instance.lock(), home, false);
    }
    SystemClock clock;
    AppCore::Options options = coreOptions(home);
    // True from here on because acquire() returned Primary, and `instance` keeps the lock until
    // this function ends.
    options.holdsFolder = true;
    AppCore core(clock, options);
    echoTo(core, consoleOut(), &core);
    // exit(0) only ends the event loop below, so the core is still shut down in order and its
    // changes are written.
    platform::onTerminationRequest(&core, [](int signal) {
        consoleOut() << "Ending on signal " << signal << Qt::endl;
        QCoreApplication::exit(0);
    });
    // Unattended units start together (after a power cut, at logon): their
    // synchronisations are spread so that the service is not asked by all
    // of them in the same second. QUORVALINDEX_SYNC_SPREAD narrows the window
    // of the first one (seconds; 0 for a test or a single unit that wants
    // its scripts at once).
    bool windowGiven = false;
    // A variable that is missing or not a number leaves the full window. Otherwise 30 gives 30000
    // ms unless the full window is shorter, and -5 gives 0. Clamping before the multiplication
    // keeps a huge value from overflowing.
    const int windowSecs = qEnvironmentVariableIntValue("QUORVALINDEX_SYNC_SPREAD", &windowGiven);
    const int windowMs = windowGiven ? std::clamp(windowSecs, 0, ScriptSynchronizer::FirstSyncSpreadMs / 1000) * 1000
                                     : ScriptSynchronizer::FirstSyncSpreadMs;
    // Set before start(), which sets up the synchronisation timer, so that the first
    // synchronisation is already spread.
    core.services().synchronizer().setSpread([] { return QRandomGenerator::global()->generateDouble(); }, windowMs);
    core.start({});
    std::unique_ptr<InstanceServer> server;
    // Handed commands are accepted only after start(), when the stores and the catalog are loaded.
    // Without a channel the agent still does its scheduled work, so this is a warning and not an
    // error.
    if (instance.server()) {
        server = std::make_unique<InstanceServer>(
            instance.server(), [&core](const QStringList &commandLine, QTextStream &out, QTextStream &err) {
                return runHandedCommand(core, commandLine, out, err);
            });
    } else {
        consoleErr() << "quorvalindex: commands cannot be handed to this process (" << instance.listenError()
                     << "); they will be refused while it runs" << Qt::endl;
    }
    consoleOut() << "Quorvalindex is running in " << core.appDir() << " (" << core.catalog().services().size()
                 << " service(s)); SIGTERM or Ctrl+C ends it" << Qt::endl;
    const int rc = QCoreApplication::exec();
    // The channel goes first, so that no handed command reaches the core while it shuts down.
    server.reset();
    core.shutdown(); // a failed save throws: the agent then ends with status 1
    return rc;
}

} // namespace

void saveCommandChanges(AppCore &core)
{
    // Only the script table is looked at here. The check makes the call free of effect when
    // nothing is pending, so commands and runHandedCommand() may both make it.
    if (core.stores().scriptsTable.hasPendingChanges())
        core.stores().saveScripts();
}

int runHandedCommand(AppCore &core, const QStringList &commandLine, QTextStream &out, QTextStream &err)
{
    // Whatever the command throws as an Error or a standard exception becomes text and a status
    // for the process that asked, and does not reach the event loop of the resident program.
    return reportingFailures(err, [&] {
        if (commandLine.isEmpty())
            throw UsageError(QStringLiteral("no command"));
        const Command &command = findCommand(commandLine.first());
        // The results its runs leave open are the command's only: once it has
        // ended nobody asks for their rows, and the resident program would
        // hold them and their database connections until the scripts' next
        // runs. The script the window shows keeps its result.
        QList<ScriptKey> ran;
        // A guard, so it also runs when the command throws. Locals are destroyed in reverse order,
        // so `echoes` is gone by then and log lines from closing the results are not sent back
        // with the output.
        const auto closeResults = qScopeGuard([&] {
            // Asked when the command has ended, not when it starts: a script the command itself
            // selected, as cmdSubmit() does, counts as the one shown.
            const ScriptKey shown = core.browser().shownKey();
            for (const ScriptKey &key : std::as_const(ran)) {
                if (key == shown)
                    continue;
                // An exception leaving the guard's destructor would end the whole program, and one
                // failure must not keep the other results from being closed.
                try {
                    core.runs().closeResult(key);
                } catch (...) {
                    // The next run of the script closes it as well.
                }
            }
        });
        // Its log lines and messages go back with its output.
        QObject echoes;
        echoTo(core, out, &echoes);
        // Collects each script once, however often it ran. The connection hangs on `echoes`, so it
        // ends with this command and the reference to `ran` is not used after it.
        QObject::connect(&core.runs(), &RunController::runFinished, &echoes, [&ran](const ScriptKey &key) {
            if (!ran.contains(key))
                ran << key;
        });
        // A year chosen for the command is not the one the window shows.
        const int shownYear = core.params().selectedIndex();
        // Also puts the year back when the command throws. Without --year it sets the index that
        // is already selected.
        const auto restoreYear = qScopeGuard([&] { core.params().setSelectedIndex(shownYear); });
        const int status = command.run(core, commandLine.mid(1), out, err);
        // Covers commands that return early without saving, such as cmdRun() after a failed run.
        // There is no shutdown to do it, since the core goes on running.
        saveCommandChanges(core);
        return status;
    });
}

int runCommandLine(const QStringList &arguments)
{
    // The shell commands come first and need no application folder: a status means that the call
    // is answered, none that it is not one of them.
    if (const std::optional<int> rc = runShellCommand(arguments))
        return *rc;
    return reportingFailures(consoleErr(), [&] {
        Args args(arguments.mid(1));
        QTextStream &out = consoleOut();
        // Looked for anywhere in the list and before all else, so "run A 7 --help" prints the help
        // and runs nothing.
        if (args.flag(QStringLiteral("--help")) || args.flag(QStringLiteral("-h"))) {
            out << UsageText << scheduleCommandsUsage() << outboxCommandsUsage() << shellCommandsUsage();
            return 0;
        }
        if (args.flag(QStringLiteral("--version"))) {
            out << "quorvalindex " << QUORVALINDEX_VERSION << Qt::endl;
            return 0;
        }
        // The default is worked out only without --home: for a system
        // install it creates the user's folder.
        const std::optional<QString> givenHome = args.take(QStringLiteral("--home"));
        QString home = givenHome ? *givenHome : defaultHome();
        // A relative folder is fixed against the current directory once, so that the lock, the
        // stores and the hand-over all name the same folder.
        home = QDir(home).absolutePath();
        if (args.flag(QStringLiteral("--headless")))
            return cmdHeadless(args, home);
        // Gives no name when the first argument left starts with "--": "--csv x run" ends in the
        // message below, because the options of a command belong after its name.
        const std::optional<QString> name = args.optionalPositional();
        // "hello" starts the program hidden and resident, as the auto-start
        // entry does; without windows that is the resident agent.
        if (name && *name == QLatin1String("hello"))
            return cmdHeadless(args, home);
        if (!name) {
            consoleErr() << "The desktop program is not part of this build; use --headless or a command (--help)."
                         << Qt::endl;
            return 2;
        }
        const Command &command = findCommand(*name);
        // The remaining arguments are passed on unchecked; each command pops its own and reports
        // what it does not know.
        if (command.writes)
            return runWritingCommand(command, home, args.rest());
        // Takes no lock, so it can run beside a resident instance. It needs no close(), because a
        // session opened for reading has nothing to save.
        Session s(home, false);
        return command.run(s.core(), args.rest(), out, consoleErr());
    });
}

} // namespace qv
