/*
 * Takes catalogue scripts through checking, running, paging, CSV export and submission, with the
 * database work in the job queue's worker and the records, stores and signals on the main thread.
 * A job gets copies of the settings it needs, uses the connections and open results in
 * WorkerState, and hands its values back through shared pointers that a done callback applies.
 * m_open is the main thread's account of the results the worker holds open. m_active names the
 * script whose lines are on the shared command log. A wait for a job may let a synchronisation
 * replace records, so they are looked up again by key afterwards.
 */
#include "app/RunController.h"

#include <QDir>
#include <QFileInfo>

#include "catalog/CatalogTree.h"
#include "catalog/InputDataset.h"
#include "catalog/ScriptDocument.h"
#include "catalog/ScriptTemplates.h"
#include "data/HospitalProfile.h"
#include "data/Records.h"
#include "data/Stores.h"
#include "run/CsvExport.h"
#include "run/JobQueue.h"
#include "run/ReportParams.h"
#include "run/ScriptConnection.h"
#include "run/ScriptQuery.h"
#include "run/ScriptRunner.h"
#include "run/SubmitCommand.h"
#include "run/UploadFile.h"
#include "util/TextHelpers.h"

#include <QPointer>
#include <optional>

namespace qv {

namespace {

// Batch and CommandLine leave the switch by the break and share the Batch sender at the end.
SubmitCommand::Sender senderOf(SubmitTrigger trigger)
{
    switch (trigger) {
    case SubmitTrigger::Button: return SubmitCommand::Sender::Button;
    case SubmitTrigger::Schedule: return SubmitCommand::Sender::Schedule;
    case SubmitTrigger::Batch:
    case SubmitTrigger::CommandLine:
        // The command line prints the closing alert, as it always has.
        break;
    }
    return SubmitCommand::Sender::Batch;
}

SubmitResult resultOf(const SubmitCommand::Result &r)
{
    SubmitResult result;
    result.attempted = r.attempted;
    result.uploads = r.uploads;
    result.succeeded = r.succeeded;
    result.fileId = r.fileId;
    return result;
}

// Given to the connection and the runner as their text conversion: snapshotOf has already
// unprotected the password, and a second conversion would spoil the clear text.
QString identity(const QString &text)
{
    return text;
}

} // namespace

// What a run in the worker needs, taken on the main thread: the worker
// reads no store, record or page.
struct RunController::RunSnapshot
{
    ScriptKey key;
    QString title;
    // snapshotOf leaves this and the SQL empty; enqueueRun fills them in, and a check does without
    // them.
    QString checkResult;
    QString sql;
    QString provider, host, port, user, clearPassword, database;
    HospitalProfile profile;
    // At -1 prepare does not select a year, and the parameters stay as buildYearList left them.
    int yearIndex = -1;
};

// The worker's own records: per script key the connection and the open
// result, created, used and closed in the worker thread only (a Qt SQL
// connection belongs to the thread that opened it).
struct RunController::WorkerState
{
    struct WorkerEntry
    {
        ScriptService service;
        Script record;
        std::unique_ptr<ReportParams> params;
    };
    // Entries are held by pointer because a growing QHash may move its values, while callers keep
    // references to an entry.
    QHash<ScriptKey, std::shared_ptr<WorkerEntry>> scripts;

    // The worker's record of a script, brought up to the snapshot: the
    // service's connection settings, the parameters, the query.
    WorkerEntry &prepare(const RunSnapshot &snap, const Clock &clock)
    {
        WorkerEntry &ws = script(snap.key);
        ws.service.id = snap.key.parentId;
        ws.service.provider = snap.provider;
        ws.service.dbHost = snap.host;
        ws.service.dbPort = snap.port;
        ws.service.dbUser = snap.user;
        ws.service.dbPassword = snap.clearPassword;
        ws.service.dbName = snap.database;
        ws.record.id = snap.key.id;
        ws.record.title = snap.title;
        ws.record.checkResult = snap.checkResult;
        // The parameters outlive this job's snapshot, so their callback gets a profile of its own.
        const HospitalProfile profile = snap.profile;
        ws.params = std::make_unique<ReportParams>([profile] { return profile; }, clock);
        ws.params->buildYearList();
        if (snap.yearIndex >= 0)
            ws.params->setSelectedIndex(snap.yearIndex);
        ensureScriptQuery(ws.record, *ws.params);
        // The query is kept from run to run but the parameters are new at each prepare. The hook
        // holds a bare pointer to them, so it has to be set again here or it would point at the
        // destroyed ones.
        ReportParams *params = ws.params.get();
        ws.record.query->setBeforeExecute([params](ScriptQuery &q) { ScriptQueryBeforeExecute(q, *params); });
        return ws;
    }

    WorkerEntry &script(const ScriptKey &key)
    {
        std::shared_ptr<WorkerEntry> &s = scripts[key];
        if (!s)
            s = std::make_shared<WorkerEntry>();
        return *s;
    }
    // Null for a script the worker has not met, one without a query, or one whose query is closed.
    // Unlike script(), it creates no entry.
    ScriptQuery *openQuery(const ScriptKey &key)
    {
        const auto it = scripts.constFind(key);
        if (it == scripts.constEnd() || !(*it)->record.query || !(*it)->record.query->isOpen())
            return nullptr;
        return (*it)->record.query.get();
    }
};

// For the length of one command: its lines are written on the script's own
// log, announced as they come, and kept in the record afterwards.
class RunController::CommandScope
{
public:
    // The record pointer is written to again when the scope ends, so it must stay valid until
    // then. For that reason a scope is not held across a wait for a job, during which a
    // synchronisation could replace the record.
    CommandScope(RunController &owner, const ScriptKey &key, Script *script) : m_owner(owner), m_script(script)
    {
        m_owner.m_active = key;
        m_owner.m_commandLog.setLines(script ? script->log : QStringList());
    }
    // Being a destructor, this also keeps the lines of a command that ended with an exception.
    ~CommandScope()
    {
        if (m_script)
            m_script->log = m_owner.m_commandLog.lines();
        m_owner.m_active = {};
    }

private:
    RunController &m_owner;
    Script *m_script;
};

RunController::RunController(const Deps &deps, QObject *parent)
    : QObject(parent),
      m_deps(deps),
      m_worker(std::make_shared<WorkerState>()),
      m_commandLog(deps.clock),
      m_uploadOptions(std::make_unique<UploadOptions>())
{
    qRegisterMetaType<ScriptKey>();
    qRegisterMetaType<RunResult>();
    qRegisterMetaType<SubmitResult>();
    m_submit = std::make_unique<SubmitCommand>(m_deps.stores, m_deps.params, m_deps.shownInput, m_deps.events,
                                               m_deps.clock, m_commandLog, m_deps.notifier, m_deps.appDir);
    // A line is announced under the key that is active when it is written, so m_active has to be
    // set before a command writes its first line.
    connect(&m_commandLog, &LogPage::lineAdded, this, [this](const QString &line) { Q_EMIT logLine(m_active, line); });
    connect(&m_deps.jobs, &JobQueue::progress, this,
            [this](const QString &stage, qint64 rows, qint64 bytes) { Q_EMIT progress(m_active, stage, rows, bytes); });
}

RunController::~RunController()
{
    // The worker's connections are closed in the worker.
    std::shared_ptr<WorkerState> worker = m_worker;
    // The cleanup holds the state by its own shared pointer and captures nothing else of this
    // object, so it may run while the controller is being destroyed.
    m_deps.jobs.stop([worker] { worker->scripts.clear(); });
}

void RunController::waitIdle()
{
    // The empty job is a marker: once it has been through the queue, the jobs queued ahead of it
    // have too. This relies on the queue taking jobs in order.
    if (m_deps.jobs.isBusy())
        m_deps.jobs.waitFor(m_deps.jobs.enqueue(QStringLiteral("wait"), [](JobControl &) {}));
}

void RunController::cancel()
{
    // This is a request, not a stop: a job ends when it next looks at its cancel flag, for example
    // at a row of a run or of a page.
    m_deps.jobs.cancelRunning();
}

void RunController::setOutbox(Outbox *outbox)
{
    // The pointer is kept here as well as in m_submit, because submitInput builds a second
    // SubmitCommand and has to equip it the same way. The upload options are kept twice for the
    // same reason.
    m_outbox = outbox;
    m_submit->setOutbox(outbox);
}

void RunController::setUploadOptions(const UploadOptions &options)
{
    *m_uploadOptions = options;
    m_submit->setUploadOptions(options);
}

// Service and script are either both set or both null, so callers test the script alone. The
// pointers hold until the catalogue changes; look them up again after waiting for a job.
RunController::Located RunController::locate(const ScriptKey &key) const
{
    CatalogNode *node = m_deps.catalog.findScript(key.parentId, key.id);
    if (!node || !node->script() || !node->parent() || !node->parent()->service())
        return {};
    return {node->parent()->service(), node->script()};
}

RunController::RunSnapshot RunController::snapshotOf(const ScriptKey &key, const ScriptService &service,
                                                     const Script &script) const
{
    RunSnapshot snap;
    snap.key = key;
    snap.title = script.title;
    snap.provider = service.provider;
    snap.host = service.dbHost;
    snap.port = service.dbPort;
    snap.user = service.dbUser;
    // Unprotected on the main thread, since the worker gets the snapshot and not m_deps.
    snap.clearPassword = m_deps.unprotect(service.dbPassword);
    snap.database = service.dbName;
    snap.profile = m_deps.profile();
    snap.yearIndex = m_deps.params.selectedIndex();
    return snap;
}

// Queues the check, waits for it and returns the kind of script found. The callbacks write to the
// local outcome by reference, so this function must not return before the job has ended. A failure
// in the worker is thrown again here with its type name and kind, so that the caller sees it as
// its own.
QString RunController::checkScript(const ScriptKey &key, const ScriptService &service, const Script &script)
{
    // The check may ask the database for its tables: that happens in the
    // worker, on the worker's connection, its trace on the script's own log.
    const QString text = script.sqlLines.join(QLatin1Char('\n'));
    const RunSnapshot snap = snapshotOf(key, service, script);
    std::shared_ptr<WorkerState> worker = m_worker;
    const Clock &clock = m_deps.clock;
    auto result = std::make_shared<QString>();
    JobOutcome outcome;
    const quint64 id = m_deps.jobs.enqueue(
        QStringLiteral("check ") + key.id,
        [worker, snap, text, result, &clock](JobControl &) {
            *result = ScriptDocument(text).checkResult([&]() {
                WorkerState::WorkerEntry &ws = worker->prepare(snap, clock);
                ws.record.connection->applySettings(ws.service, &identity);
                return ws.record.connection->tableNames();
            });
        },
        [this, key, &outcome](const JobOutcome &o) {
            outcome = o;
            if (Script *now = locate(key).script)
                now->log = m_commandLog.lines();
            m_active = {};
        },
        [this, key] {
            m_active = key;
            const Located now = locate(key);
            m_commandLog.setLines(now.script ? now.script->log : QStringList());
        });
    m_deps.jobs.waitFor(id);
    if (!outcome.ok)
        throw Error(outcome.message, outcome.typeName, outcome.kind);
    return *result;
}

// Returns the result kept in the record, or has the check made once and keeps it there. Empty
// means that the script is gone or has no text.
QString RunController::checkResultOf(const ScriptKey &key)
{
    const Located at = locate(key);
    if (!at.script || at.script->sqlLines.isEmpty())
        return QString();
    // A synchronisation that changes the text replaces the record, so the
    // kept result always belongs to the text at hand.
    if (at.script->checkResult.isEmpty()) {
        const QString result = checkScript(key, *at.service, *at.script);
        // The record may have gone while the check ran.
        const Located now = locate(key);
        if (!now.script)
            return QString();
        now.script->checkResult = result;
    }
    // No wait lies between this lookup and the last one that found the script, so the pointer is
    // not null.
    return locate(key).script->checkResult;
}

// Chooses the text to run from the check result: the whole document when it is not tied to a
// database, a marker line when the database does not fit, nothing for an input script, and
// otherwise the part that belongs to the result.
QString RunController::sqlOf(const ScriptKey &key)
{
    const QString result = checkResultOf(key);
    const Located at = locate(key);
    if (!at.script || result.isEmpty())
        return QString();
    const ScriptDocument document(at.script->sqlLines.join(QLatin1Char('\n')));
    if (result == CheckResult::NotSpecific)
        return document.text();
    const ScriptKind kind = scriptKindOf(result);
    if (kind == ScriptKind::InvalidDatabase)
        return QStringLiteral("//INVALID_DB");
    if (isInputKind(kind))
        return QString();
    return document.sqlFor(result);
}

// Answers from the main thread's account without asking the worker. Jobs that read the rows test
// the worker's own query again through openQuery.
bool RunController::hasOpenResult(const ScriptKey &key) const
{
    return m_open.contains(key);
}

QStringList RunController::columnsOf(const ScriptKey &key) const
{
    return m_open.value(key).columns;
}

int RunController::recordCountOf(const ScriptKey &key) const
{
    return m_open.value(key).recordCount;
}

// Returns the job id, or 0 when the run was turned down before it was queued. With 0 the status in
// `result` is final and the caller has to emit runFinished; otherwise the done callback fills
// `result` and emits it.
quint64 RunController::enqueueRun(const ScriptKey &key, const std::shared_ptr<RunResult> &result)
{
    const Located at = locate(key);
    if (!at.script) {
        result->status = RunResult::Status::NotFound;
        return 0;
    }
    const QString check = checkResultOf(key);
    if (isInputKind(scriptKindOf(check))) {
        result->status = RunResult::Status::InputScript;
        return 0;
    }
    const HospitalProfile profile = m_deps.profile();
    // A code of four characters such as "1234" stops here and opens the settings; five are enough
    // to go on.
    if (profile.hoscode.size() < 5) {
        Q_EMIT openSettingsRequested();
        result->status = RunResult::Status::NeedsSettings;
        return 0;
    }
    RunSnapshot snap = snapshotOf(key, *at.service, *at.script);
    snap.checkResult = check;
    snap.sql = sqlOf(key);
    m_open.remove(key); // the run closes the result it replaces

    struct Values
    {
        ScriptRunner::Outcome outcome = ScriptRunner::Outcome::Failed;
        int recordCount = 0;
        QStringList columns;
        QString runStamp;
        qint64 durationMs = 0;
    };
    // The worker writes these values and the done callback reads them after the work has ended, so
    // they need no lock.
    auto values = std::make_shared<Values>();
    std::shared_ptr<WorkerState> worker = m_worker;
    const Clock &clock = m_deps.clock;
    Notifier *mainNotifier = &m_deps.notifier;
    // Lines are posted to the main thread and may still be on their way when the controller goes;
    // the guarded pointer keeps them from reaching a destroyed object.
    QPointer<RunController> self(this);

    const QString appDir = m_deps.appDir;
    auto work = [worker, snap, values, &clock, mainNotifier, self, appDir](JobControl &control) {
        WorkerState::WorkerEntry &ws = worker->prepare(snap, clock);

        // The run's lines and alerts reach the main thread in the order written.
        LogPage log(clock);
        // The lambda runs in the worker, where the line is written, so it posts the line instead
        // of touching m_commandLog, which belongs to the main thread.
        QObject::connect(&log, &LogPage::lineAdded, [self](const QString &line) {
            QMetaObject::invokeMethod(
                self,
                [self, line] {
                    if (self)
                        self->m_commandLog.add(line);
                },
                Qt::QueuedConnection);
        });
        Notifier notifier;
        QObject::connect(
            &notifier, &Notifier::alertRaised, [mainNotifier](const QString &title, const QString &text, int picture) {
                QMetaObject::invokeMethod(
                    mainNotifier, [mainNotifier, title, text, picture] { mainNotifier->alert(title, text, picture); },
                    Qt::QueuedConnection);
            });
        ScriptRunner runner(*ws.params, clock, log, notifier, &identity);
        control.progress(QStringLiteral("run"), 0, 0);
        // The rows are kept in the application's scratch folder while the
        // result is open; reading them in tells its progress and obeys a
        // cancel.
        ScriptQuery &kept = *ws.record.query;
        kept.setSpillFolder(QDir(appDir).filePath(QStringLiteral("Tmp")));
        kept.setRowWatch([&control](qint64 rows) {
            control.throwIfCancelled();
            control.progress(QStringLiteral("run"), rows, 0);
        });
        // The query stays open after this job, but its row watch refers to the job's control. The
        // guard takes the watch off on the way out, also when a cancel throws, so that later reads
        // do not call into a job that has ended.
        struct Unwatch
        {
            ScriptQuery &query;
            ~Unwatch() { query.setRowWatch({}); }
        } unwatch{kept};
        values->outcome = runner.run(&ws.service, &ws.record, snap.sql);
        if (values->outcome == ScriptRunner::Outcome::Succeeded) {
            ScriptQuery &query = *ws.record.query;
            values->recordCount = query.recordCount();
            values->runStamp = query.runStamp;
            values->durationMs = query.durationMs;
            for (int i = 0; i < query.fieldCount(); ++i)
                values->columns << query.fieldName(i);
            control.progress(QStringLiteral("run"), values->recordCount, 0);
        }
    };
    // The command log changes over to this script when the job starts, not when it is queued,
    // since an earlier job may still be writing on it.
    auto started = [this, key] {
        m_active = key;
        const Located now = locate(key);
        m_commandLog.setLines(now.script ? now.script->log : QStringList());
        Q_EMIT runStarted(key);
    };
    auto done = [this, key, values, result](const JobOutcome &outcome) {
        // The record may have been replaced meanwhile (a synchronisation): look it up again.
        if (Script *script = locate(key).script)
            script->log = m_commandLog.lines();
        m_active = {};
        if (!outcome.ok) {
            // The runner handles its own failures; this is a failure around it.
            m_commandLog.addException(outcome.typeName, outcome.message);
            result->status = RunResult::Status::Failed;
        } else {
            switch (values->outcome) {
            case ScriptRunner::Outcome::NeedsSettings: result->status = RunResult::Status::NeedsSettings; break;
            case ScriptRunner::Outcome::NoScript: result->status = RunResult::Status::NotFound; break;
            case ScriptRunner::Outcome::Succeeded:
                result->status = RunResult::Status::Succeeded;
                result->recordCount = values->recordCount;
                result->recordCountText = QString::number(values->recordCount) + QStringLiteral(" record(s).");
                // A successful run alone puts the key back into m_open, which enqueueRun took out.
                // After a failure the script therefore counts as closed for paging, export and
                // submission.
                m_open.insert(key, {values->recordCount, values->columns, values->runStamp, values->durationMs});
                break;
            case ScriptRunner::Outcome::Failed: result->status = RunResult::Status::Failed; break;
            }
        }
        // Emitted after m_open is up to date, because listeners such as ResultPageModel read the
        // columns and the count from it at once.
        Q_EMIT runFinished(key, *result);
    };
    return m_deps.jobs.enqueue(QStringLiteral("run ") + key.id, std::move(work), std::move(done), std::move(started));
}

// Waits for the run to end. A run that was turned down has no done callback, so runFinished is
// emitted here and listeners hear of it either way.
RunResult RunController::run(const ScriptKey &key)
{
    auto result = std::make_shared<RunResult>();
    const quint64 id = enqueueRun(key, result);
    if (id == 0) {
        Q_EMIT runFinished(key, *result);
        return *result;
    }
    m_deps.jobs.waitFor(id);
    return *result;
}

// Does not wait for the run. "Done" means that the request was taken up; how it went, a refusal
// included, comes with runFinished. A busy queue turns the request down instead of lining it up.
CommandOutcome RunController::start(const ScriptKey &key)
{
    if (m_deps.jobs.isBusy())
        return CommandOutcome::failed(QStringLiteral("Another job is running; try again when it has finished."),
                                      ErrorKind::Busy);
    auto result = std::make_shared<RunResult>();
    if (enqueueRun(key, result) == 0)
        Q_EMIT runFinished(key, *result);
    return CommandOutcome::done();
}

QString RunController::exportCsv(const ScriptKey &key, const QString &path)
{
    // A run still in the queue may open or replace the result, so m_open is looked at after the
    // wait.
    waitIdle();
    if (!m_open.contains(key))
        throw Error(QStringLiteral("UniQuery: Cannot perform this operation on a closed dataset"),
                    QStringLiteral("EDatabaseError"), ErrorKind::Database);
    std::shared_ptr<WorkerState> worker = m_worker;
    const QString appDir = m_deps.appDir;
    auto written = std::make_shared<QString>();
    QPointer<RunController> self(this);
    const Clock &clock = m_deps.clock;
    JobOutcome failure;
    const quint64 id = m_deps.jobs.enqueue(
        QStringLiteral("export ") + key.id,
        [worker, key, path, appDir, written, self, &clock](JobControl &control) {
            // m_open is the main thread's account; whether the query is really open is known here,
            // in the worker.
            ScriptQuery *query = worker->openQuery(key);
            if (!query)
                throw Error(QStringLiteral("UniQuery: Cannot perform this operation on a closed dataset"),
                            QStringLiteral("EDatabaseError"), ErrorKind::Database);
            LogPage log(clock);
            // An export does not make its script the active one, so its lines go through writeLog
            // to the script's own log and not to the command log.
            QObject::connect(&log, &LogPage::lineAdded, [self, key](const QString &line) {
                QMetaObject::invokeMethod(
                    self,
                    [self, key, line] {
                        if (self)
                            self->writeLog(key, [&line](LogPage &page) { page.add(line); });
                    },
                    Qt::QueuedConnection);
            });
            ScriptQueryCsvSource source(*query);
            CsvWatch watch{control.cancelFlag(),
                           [&control](qint64 rows) { control.progress(QStringLiteral("export"), rows, 0); }};
            *written = exportToCsv(source, path, false, appDir, &log, &watch);
        },
        [&failure](const JobOutcome &outcome) { failure = outcome; });
    m_deps.jobs.waitFor(id);
    if (!failure.ok)
        throw Error(failure.message, failure.typeName, failure.kind);
    return *written;
}

// The key leaves m_open first, so the main thread treats the result as closed before the worker
// gets to it; the call returns once the worker is done.
void RunController::closeResult(const ScriptKey &key)
{
    m_open.remove(key);
    std::shared_ptr<WorkerState> worker = m_worker;
    m_deps.jobs.waitFor(m_deps.jobs.enqueue(QStringLiteral("close ") + key.id, [worker, key](JobControl &) {
        const auto it = worker->scripts.constFind(key);
        // An unopened query is not passed over, as openQuery would do, so that its connection is
        // let go too.
        if (it == worker->scripts.constEnd() || !(*it)->record.query)
            return;
        (*it)->record.query->close();
        (*it)->record.query->connection().disconnect();
    }));
}

// Returns at once; the rows come with pageReady. That signal is emitted whatever the outcome: a
// closed result or a row past the end gives an empty list, and a cancel gives the rows read so
// far. The grid needs the answer to clear its mark for the page.
void RunController::fetchPage(const ScriptKey &key, int firstRow, int count)
{
    std::shared_ptr<WorkerState> worker = m_worker;
    auto rows = std::make_shared<QList<QVariantList>>();
    m_deps.jobs.enqueue(
        QStringLiteral("page ") + key.id,
        [worker, key, firstRow, count, rows](JobControl &control) {
            ScriptQuery *query = worker->openQuery(key);
            if (!query || firstRow < 0 || !query->seek(firstRow))
                return;
            const int fields = query->fieldCount();
            // seek already stands on the first row, so a row is read before next is called. From
            // row 400 with a count of 200, a result of 450 rows gives 50, as next then finds no
            // more.
            do {
                QVariantList row;
                row.reserve(fields);
                for (int i = 0; i < fields; ++i)
                    row << query->value(i);
                rows->append(row);
                control.throwIfCancelled();
            } while (rows->size() < count && query->next());
        },
        [this, key, firstRow, rows](const JobOutcome &) { Q_EMIT pageReady(key, firstRow, *rows); });
}

SubmitResult RunController::submit(const ScriptKey &key, SubmitTrigger trigger)
{
    // Never beside another job; and the record is looked up after the wait,
    // since a synchronisation meanwhile may have replaced it.
    waitIdle();
    const Located at = locate(key);
    // A key without a record gives an empty result and no submitFinished.
    if (!at.script)
        return {};
    SubmitResult result;
    if (isInputKind(scriptKindOf(checkResultOf(key)))) {
        result = submitInput(key, at, trigger);
    } else {
        result = submitResult(key, at, trigger);
    }
    Q_EMIT submitFinished(key, result);
    return result;
}

// Sends the open result in one worker job: export and pack, upload to the addresses, close the
// query. The archive name and file id are settled beforehand on the main thread, and applyDelivery
// brings the attempts into the record and stores afterwards.
SubmitResult RunController::submitResult(const ScriptKey &key, const Located &at, SubmitTrigger trigger)
{
    if (!m_open.contains(key)) {
        // Nothing open: the submission says so in its own words.
        CommandScope scope(*this, key, at.script);
        return resultOf(m_submit->submit(senderOf(trigger), at.service, at.script));
    }
    // The open result is written as CSV where it lives, in the worker, and
    // packed and sent from there; the connection is closed after, since each
    // submission needs a fresh run. The stores and the record change here,
    // on the main thread, once the worker is done.
    const OpenResult open = m_open.value(key);
    auto data = std::make_shared<SubmitCommand::Data>();
    data->count = open.recordCount;
    data->stamp = open.runStamp;
    data->exeTimeUsage = elapsedText(qint32(open.durationMs));
    QString fileId;
    QString archive;
    // A refusal is kept and not thrown, because the worker still has to close the query. The
    // archive name then stays empty, which tells the job to do no more than that, and the done
    // callback logs the reason.
    std::optional<Error> refused;
    try {
        archive = m_submit->prepareArchive(*at.script, *data, &fileId);
    } catch (const Error &e) {
        refused = e;
    }
    std::shared_ptr<WorkerState> worker = m_worker;
    const QString appDir = m_deps.appDir;
    const Clock &clock = m_deps.clock;
    const QStringList addresses = at.service->uploadUrls;
    const UploadOptions options = m_submit->uploadOptions();
    auto delivery = std::make_shared<SubmitCommand::Delivery>();
    QPointer<RunController> self(this);
    auto work = [worker, key, appDir, data, self, &clock, archive, addresses, options, delivery](JobControl &control) {
        ScriptQuery *query = worker->openQuery(key);
        if (!query)
            throw Error(QStringLiteral("UniQuery: Cannot perform this operation on a closed dataset"),
                        QStringLiteral("EDatabaseError"), ErrorKind::Database);
        // The guard closes on each way out: refusal, cancel, failure or success. It is declared
        // before the CSV source that reads the query, so it is destroyed after it.
        struct Close
        {
            ScriptQuery *query;
            ~Close()
            {
                query->close();
                query->connection().disconnect();
            }
        } closeAfter{query};
        if (archive.isEmpty())
            return; // refused before: only the connection is closed
        LogPage log(clock);
        QObject::connect(&log, &LogPage::lineAdded, [self](const QString &line) {
            QMetaObject::invokeMethod(
                self,
                [self, line] {
                    if (self)
                        self->m_commandLog.add(line);
                },
                Qt::QueuedConnection);
        });
        ScriptQueryCsvSource source(*query);
        control.progress(QStringLiteral("export"), 0, 0);
        CsvWatch watch{control.cancelFlag(),
                       [&control](qint64 rows) { control.progress(QStringLiteral("export"), rows, 0); }};
        qint64 packMs = 0;
        data->csvPath = SubmitCommand::exportPacked(source, key.id, appDir, archive, log, &watch, &packMs);
        control.progress(QStringLiteral("export"), query->recordCount(), QFileInfo(data->csvPath).size());
        // A cancel from here on is answered address by address (rows saying
        // "Cancelled"), the archive kept.
        UploadOptions withCancel = options;
        withCancel.cancel = control.cancelFlag();
        withCancel.bytesSent = [&control](qint64 sent) { control.progress(QStringLiteral("upload"), 0, sent); };
        *delivery = SubmitCommand::deliver(archive, data->csvPath, key.id + QStringLiteral(".csv"), addresses,
                                           withCancel, clock, log, packMs);
    };
    SubmitResult result;
    auto started = [this, key] {
        m_active = key;
        const Located now = locate(key);
        m_commandLog.setLines(now.script ? now.script->log : QStringList());
    };
    // The order of the cases matters. A refused submission ends as a job without error, so it is
    // tested first; a cancelled one is told apart from other failures because it still leaves
    // attempts on record.
    auto done = [this, key, data, trigger, &result, fileId, archive, delivery, refused](const JobOutcome &outcome) {
        // Removed whatever the outcome, to match the worker, which closes the query in each case.
        m_open.remove(key);
        const Located now = locate(key);
        result.attempted = true;
        if (refused) {
            m_commandLog.addException(refused->typeName(), refused->message());
        } else if (outcome.cancelled() && now.script) {
            // Cancelled before the archive was sent anywhere: every address
            // is on record as not reached.
            m_commandLog.addStamped(QLatin1Char(' ') + uploadCancelledStatus());
            SubmitCommand::Delivery cancelled;
            cancelled.cancelled = true;
            // One attempt is made up for each upload address, with a duration of 0: three
            // addresses give three attempts, which applyDelivery takes like real ones.
            for (qsizetype i = 0; i < now.service->uploadUrls.size(); ++i)
                cancelled.attempts << SubmitCommand::UploadAttempt{
                    uploadCancelledStatus(), m_deps.clock.now(), 0, now.service->uploadUrls.at(i), {}};
            SubmitCommand::Result applied;
            applied.attempted = true;
            m_submit->applyDelivery(senderOf(trigger), *now.service, *now.script, *data, fileId, archive, cancelled,
                                    applied);
            result = resultOf(applied);
        } else if (!outcome.ok) {
            m_commandLog.addException(outcome.typeName, outcome.message);
        } else if (now.script) {
            SubmitCommand::Result applied;
            applied.attempted = true;
            m_submit->applyDelivery(senderOf(trigger), *now.service, *now.script, *data, fileId, archive, *delivery,
                                    applied);
            result = resultOf(applied);
        }
        m_deps.stores.saveLogs();
        if (now.script)
            now.script->log = m_commandLog.lines();
        m_active = {};
    };
    // The wait also protects the callbacks, since done writes to the local result by reference.
    m_deps.jobs.waitFor(
        m_deps.jobs.enqueue(QStringLiteral("submit ") + key.id, std::move(work), std::move(done), std::move(started)));
    return result;
}

// Serves both the rows on screen, with m_submit, and rows read on the side, with a SubmitCommand
// of the caller's. Either must live until the job's done callback has used it, which the wait at
// the end ensures.
SubmitResult RunController::deliverInput(const ScriptKey &key, SubmitCommand &submitter, SubmitTrigger trigger)
{
    // The rows live on the main thread: they are written as CSV here; the
    // packing and the uploads go to the worker.
    Located at = locate(key);
    SubmitCommand::Data data;
    QString fileId;
    QString archive;
    {
        // The scope ends before the job is queued, because both set m_active and the command log.
        // An Error from the export or the archive name goes straight to the caller; there is no
        // worker query to close here.
        CommandScope scope(*this, key, at.script);
        data = submitter.exportInput(*at.script);
        archive = submitter.prepareArchive(*at.script, data, &fileId);
    }
    const QStringList addresses = at.service->uploadUrls;
    const UploadOptions options = submitter.uploadOptions();
    const Clock &clock = m_deps.clock;
    auto delivery = std::make_shared<SubmitCommand::Delivery>();
    QPointer<RunController> self(this);
    auto work = [data, archive, addresses, options, delivery, self, &clock, key](JobControl &control) {
        LogPage log(clock);
        QObject::connect(&log, &LogPage::lineAdded, [self](const QString &line) {
            QMetaObject::invokeMethod(
                self,
                [self, line] {
                    if (self)
                        self->m_commandLog.add(line);
                },
                Qt::QueuedConnection);
        });
        UploadOptions withCancel = options;
        withCancel.cancel = control.cancelFlag();
        withCancel.bytesSent = [&control](qint64 sent) { control.progress(QStringLiteral("upload"), 0, sent); };
        *delivery = SubmitCommand::deliver(archive, data.csvPath, key.id + QStringLiteral(".csv"), addresses,
                                           withCancel, clock, log);
    };
    SubmitResult result;
    // Kept by the callback and thrown after the wait, so that the exception reaches the caller of
    // the submission and not the job queue.
    std::optional<Error> failure;
    auto started = [this, key] {
        m_active = key;
        const Located now = locate(key);
        m_commandLog.setLines(now.script ? now.script->log : QStringList());
    };
    auto done = [&, this, key](const JobOutcome &outcome) {
        const Located now = locate(key);
        if (!outcome.ok) {
            failure = Error(outcome.message, outcome.typeName, outcome.kind);
        } else if (now.script) {
            SubmitCommand::Result applied;
            applied.attempted = true;
            submitter.applyDelivery(senderOf(trigger), *now.service, *now.script, data, fileId, archive, *delivery,
                                    applied);
            result = resultOf(applied);
            m_deps.stores.saveLogs();
        }
        if (now.script)
            now.script->log = m_commandLog.lines();
        m_active = {};
    };
    m_deps.jobs.waitFor(
        m_deps.jobs.enqueue(QStringLiteral("submit ") + key.id, std::move(work), std::move(done), std::move(started)));
    // Failures with input rows reach the caller, as the button shows them.
    if (failure)
        throw *failure;
    return result;
}

SubmitResult RunController::submitInput(const ScriptKey &key, const Located &at, SubmitTrigger trigger)
{
    // The rows on hand are those of the input script the user sees: they
    // are sent as the user left them.
    if (m_deps.shownInput.isOpen() && m_deps.shownInput.ownerScript() == at.script)
        return deliverInput(key, *m_submit, trigger);
    // Another script's rows are on hand (or none): this script's stored rows
    // are read on the side, with scratch files of their own, so the view and
    // the user's pending row stay as they are.
    const QString scratch = QDir(m_deps.appDir).filePath(QStringLiteral("Tmp/unattended"));
    QDir().mkpath(scratch);
    ReportParams *params = &m_deps.params;
    // Declared before the templates and the submitter that work on it, so it is destroyed after
    // them.
    InputDataset rows([params](const QString &value) { return params->paramValue(value); }, m_deps.appDir);
    rows.setCatalog(&m_deps.catalog);
    ScriptTemplates templates(rows, scratch);
    {
        CommandScope scope(*this, key, at.script);
        templates.show(*at.script, ScriptDocument(at.script->sqlLines.join(QLatin1Char('\n'))),
                       scriptKindOf(at.script->checkResult));
    }
    // A SubmitCommand is bound to its dataset at construction and m_submit has the shown one, so
    // these rows need a command of their own, with the same upload options and outbox.
    SubmitCommand submitter(m_deps.stores, m_deps.params, rows, m_deps.events, m_deps.clock, m_commandLog,
                            m_deps.notifier, m_deps.appDir);
    submitter.setUploadOptions(*m_uploadOptions);
    submitter.setOutbox(m_outbox);
    return deliverInput(key, submitter, trigger);
}

// Lets `write` add lines to one script's log and announces them under its key, leaving m_active
// alone. Without a record the lines are announced but not kept.
void RunController::writeLog(const ScriptKey &key, const std::function<void(LogPage &)> &write)
{
    // A page of its own: a job of another script may be writing on the command log.
    Script *script = locate(key).script;
    LogPage page(m_deps.clock);
    page.setLines(script ? script->log : QStringList());
    connect(&page, &LogPage::lineAdded, this, [this, key](const QString &line) { Q_EMIT logLine(key, line); });
    // The record pointer is used again after this call, so `write` must not wait for a job, during
    // which the record could be replaced.
    write(page);
    if (script)
        script->log = page.lines();
}

SubmitResult RunController::runAndSubmit(const ScriptKey &key, SubmitTrigger trigger)
{
    // An input script has no query to run; its rows are sent as they are.
    if (isInputKind(kindOf(key)))
        return submit(key, trigger);
    // Unless the run succeeded and its result is still open, nothing is sent, and the caller gets
    // an empty result.
    if (!run(key).succeeded() || !hasOpenResult(key))
        return {};
    return submit(key, trigger);
}

} // namespace qv
