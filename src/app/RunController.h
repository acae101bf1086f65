#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

#include "app/ScriptKey.h"
#include "catalog/ScriptKind.h"
#include "util/Error.h"
#include "util/LogPage.h"

namespace qv {

class CatalogTree;
class Clock;
class EventList;
class InputDataset;
class JobQueue;
class Outbox;
struct HospitalProfile;
class ReportParams;
class ScriptRunner;
class Stores;
class SubmitCommand;
class Script;
class ScriptService;
struct UploadOptions;

// Who asked for a submission. Only a person (the button, or a batch command
// they started) gets the closing alert; schedules and the command line do not.
enum class SubmitTrigger { Button, Batch, Schedule, CommandLine };

// What a run came to, as a value the views and the command line act on.
struct RunResult
{
    enum class Status {
        Succeeded,
        Failed,        // logged and alerted
        NeedsSettings, // the unit is not set; nothing ran
        NotFound,      // no such script
        InputScript,   // an input script has nothing to run: its rows are submitted
    };
    Status status = Status::Failed;
    int recordCount = 0;
    QString recordCountText; // "N record(s)."
    bool succeeded() const { return status == Status::Succeeded; }
};

struct SubmitResult
{
    bool attempted = false; // false: nothing to submit
    int uploads = 0;
    int succeeded = 0; // addresses the archive reached
    QString fileId;
    bool reachedAny() const { return succeeded > 0; }
};

// Runs and submits scripts addressed by their key. What runs is the
// script's own stored text (its section for the connected product) with
// its own parameters; nothing here reads or changes what the script view
// shows. Log lines of a command are collected in the script's own log and
// announced with logLine(), so the view decides whether its page shows them.
class RunController : public QObject
{
    Q_OBJECT
public:
    struct Deps
    {
        CatalogTree &catalog;
        Stores &stores;
        ReportParams &params;
        InputDataset &shownInput; // the rows of the input script on hand
        const EventList *events;
        const Clock &clock;
        Notifier &notifier;
        QString appDir;
        std::function<QString(const QString &)> unprotect;
        std::function<HospitalProfile()> profile;
        JobQueue &jobs;
    };

    explicit RunController(const Deps &deps, QObject *parent = nullptr);
    ~RunController() override;

    // Runs a script in the worker and waits for it, the event loop turning
    // meanwhile: a run asked while another job runs waits its turn. What the
    // command line, the batch commands and the schedules use.
    RunResult run(const ScriptKey &key);
    // Starts a run and returns at once; runFinished() tells the result. A
    // person's request while another job runs is refused (ErrorKind::Busy)
    // rather than queued behind work they cannot see.
    CommandOutcome start(const ScriptKey &key);
    // Cancels the job in progress (a run, an export or an upload).
    void cancel();
    // Writes the open result of the script's last run to a CSV file (full
    // path); returns the path written. Throws qv::Error.
    QString exportCsv(const ScriptKey &key, const QString &path);
    // Asks for rows [firstRow, firstRow + count) of the open result;
    // pageReady() answers. The rows stay in the worker until asked for.
    void fetchPage(const ScriptKey &key, int firstRow, int count);
    // The column names of the script's open result (empty when none).
    QStringList columnsOf(const ScriptKey &key) const;
    int recordCountOf(const ScriptKey &key) const;
    // Throws qv::Error for failures with input rows (as the button shows
    // them); failures with a query result are logged and counted.
    SubmitResult submit(const ScriptKey &key, SubmitTrigger trigger);
    // A run followed by the submission of its result; an input script's
    // rows are submitted as they are. What a schedule or a batch does.
    SubmitResult runAndSubmit(const ScriptKey &key, SubmitTrigger trigger);

    // The script's check result, worked out once and kept in its record.
    QString checkResultOf(const ScriptKey &key);
    ScriptKind kindOf(const ScriptKey &key) { return scriptKindOf(checkResultOf(key)); }
    // The text a run of the script executes.
    QString sqlOf(const ScriptKey &key);
    // Whether the script's last run left a result open for submission.
    bool hasOpenResult(const ScriptKey &key) const;

    // Writes on the script's own log (and announces the lines) what is not
    // part of a run or a submission: a schedule's firing, its failure.
    void writeLog(const ScriptKey &key, const std::function<void(LogPage &)> &write);

    // The key of the command in progress (null between commands).
    ScriptKey activeKey() const { return m_active; }
    // The page lines of the command in progress go to; null between commands.
    LogPage *activeLog() { return m_active.isNull() ? nullptr : &m_commandLog; }

    void setUploadOptions(const UploadOptions &options);
    // Addresses that do not acknowledge a submission are kept there for retries.
    void setOutbox(Outbox *outbox);

Q_SIGNALS:
    void logLine(const qv::ScriptKey &key, const QString &line);
    void runFinished(const qv::ScriptKey &key, const qv::RunResult &result);
    void submitFinished(const qv::ScriptKey &key, const qv::SubmitResult &result);
    void openSettingsRequested();
    void runStarted(const qv::ScriptKey &key);
    // Stage "run", "export" or "upload" of the job in progress, with the
    // rows and bytes done so far.
    void progress(const qv::ScriptKey &key, const QString &stage, qint64 rows, qint64 bytes);
    void pageReady(const qv::ScriptKey &key, int firstRow, const QList<QVariantList> &rows);

private:
    struct Located
    {
        ScriptService *service = nullptr;
        Script *script = nullptr;
    };
    Located locate(const ScriptKey &key) const;
    QString checkScript(const ScriptKey &key, const ScriptService &service, const Script &script);
    struct RunSnapshot;
    RunSnapshot snapshotOf(const ScriptKey &key, const ScriptService &service, const Script &script) const;
    SubmitResult submitInput(const ScriptKey &key, const Located &at, SubmitTrigger trigger);
    SubmitResult deliverInput(const ScriptKey &key, SubmitCommand &submitter, SubmitTrigger trigger);
    SubmitResult submitResult(const ScriptKey &key, const Located &at, SubmitTrigger trigger);
    quint64 enqueueRun(const ScriptKey &key, const std::shared_ptr<RunResult> &result);
    void waitIdle();
    class CommandScope;
    struct WorkerState;
    struct OpenResult
    {
        int recordCount = 0;
        QStringList columns;
        QString runStamp;
        qint64 durationMs = 0;
    };

    Deps m_deps;
    std::shared_ptr<WorkerState> m_worker; // touched by jobs in the worker only
    QHash<ScriptKey, OpenResult> m_open;   // results open in the worker
    LogPage m_commandLog;
    ScriptKey m_active;
    std::unique_ptr<SubmitCommand> m_submit;
    std::unique_ptr<UploadOptions> m_uploadOptions;
    Outbox *m_outbox = nullptr;
};

} // namespace qv

Q_DECLARE_METATYPE(qv::RunResult)
Q_DECLARE_METATYPE(qv::SubmitResult)
