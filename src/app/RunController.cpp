#include "app/RunController.h"

#include <QDir>

#include "catalog/CatalogTree.h"
#include "catalog/InputDataset.h"
#include "catalog/ScriptConnection.h"
#include "catalog/ScriptDocument.h"
#include "catalog/ScriptTemplates.h"
#include "data/Records.h"
#include "run/ReportParams.h"
#include "run/ScriptQuery.h"
#include "run/ScriptRunner.h"
#include "run/SubmitCommand.h"

namespace qv {

namespace {

SubmitCommand::Sender senderOf(SubmitTrigger trigger)
{
    switch (trigger) {
    case SubmitTrigger::Button:
        return SubmitCommand::Sender::Button;
    case SubmitTrigger::Schedule:
        return SubmitCommand::Sender::Schedule;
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

} // namespace

// For the length of one command: its lines are written on the script's own
// log, announced as they come, and kept in the record afterwards.
class RunController::CommandScope
{
public:
    CommandScope(RunController &owner, const ScriptKey &key, TDataObject *script)
        : m_owner(owner), m_script(script)
    {
        m_owner.m_active = key;
        m_owner.m_commandLog.setLines(script ? script->Log : QStringList());
    }
    ~CommandScope()
    {
        if (m_script)
            m_script->Log = m_owner.m_commandLog.lines();
        m_owner.m_active = {};
    }

private:
    RunController &m_owner;
    TDataObject *m_script;
};

RunController::RunController(const Deps &deps, QObject *parent)
    : QObject(parent), m_deps(deps), m_commandLog(deps.clock), m_uploadOptions(std::make_unique<UploadOptions>())
{
    qRegisterMetaType<ScriptKey>();
    qRegisterMetaType<RunResult>();
    qRegisterMetaType<SubmitResult>();
    m_runner = std::make_unique<ScriptRunner>(m_deps.params, m_deps.clock, m_commandLog, m_deps.notifier,
                                              m_deps.unprotect);
    connect(m_runner.get(), &ScriptRunner::openSettingsRequested, this, &RunController::openSettingsRequested);
    m_submit = std::make_unique<SubmitCommand>(m_deps.stores, m_deps.params, m_deps.shownInput, m_deps.events,
                                               m_deps.clock, m_commandLog, m_deps.notifier, m_deps.appDir);
    connect(&m_commandLog, &LogPage::lineAdded, this, [this](const QString &line) { Q_EMIT logLine(m_active, line); });
}

RunController::~RunController() = default;

void RunController::setUploadOptions(const UploadOptions &options)
{
    *m_uploadOptions = options;
    m_submit->setUploadOptions(options);
}

RunController::Located RunController::locate(const ScriptKey &key) const
{
    CatalogNode *node = m_deps.catalog.findScript(key.parentId, key.id);
    if (!node || !node->script() || !node->parent() || !node->parent()->service())
        return {};
    return {node->parent()->service(), node->script()};
}

QString RunController::checkScript(const TQuorvalindex &service, TDataObject &script)
{
    const ScriptDocument document(script.SQL.join(QLatin1Char('\n')));
    return document.checkResult([&]() {
        ensureScriptQuery(script, m_deps.params);
        script.UniConnection->applySettings(service, m_deps.unprotect);
        return script.UniConnection->tableNames();
    });
}

QString RunController::checkResultOf(const ScriptKey &key)
{
    const Located at = locate(key);
    if (!at.script || at.script->SQL.isEmpty())
        return QString();
    // A synchronisation that changes the text replaces the record, so the
    // kept result always belongs to the text at hand.
    if (at.script->VenderName.isEmpty())
        at.script->VenderName = checkScript(*at.service, *at.script);
    return at.script->VenderName;
}

QString RunController::sqlOf(const ScriptKey &key)
{
    const QString result = checkResultOf(key);
    const Located at = locate(key);
    if (!at.script || result.isEmpty())
        return QString();
    const ScriptDocument document(at.script->SQL.join(QLatin1Char('\n')));
    if (result == CheckResult::NotSpecific)
        return document.text();
    if (result == CheckResult::InvalidDb)
        return QStringLiteral("//INVALID_DB");
    if (isInputKind(scriptKindOf(result)))
        return QString();
    return document.sqlFor(result);
}

bool RunController::hasOpenResult(const ScriptKey &key) const
{
    const Located at = locate(key);
    return at.script && at.script->UniQuery && at.script->UniQuery->isOpen();
}

RunResult RunController::run(const ScriptKey &key)
{
    RunResult result;
    const Located at = locate(key);
    if (!at.script) {
        result.status = RunResult::Status::NotFound;
        Q_EMIT runFinished(key, result);
        return result;
    }
    const QString check = checkResultOf(key);
    if (isInputKind(scriptKindOf(check))) {
        result.status = RunResult::Status::InputScript;
        Q_EMIT runFinished(key, result);
        return result;
    }
    const QString sql = sqlOf(key);
    ScriptRunner::Outcome outcome;
    {
        CommandScope scope(*this, key, at.script);
        outcome = m_runner->run(at.service, at.script, sql);
    }
    switch (outcome) {
    case ScriptRunner::Outcome::NeedsSettings:
        result.status = RunResult::Status::NeedsSettings;
        break;
    case ScriptRunner::Outcome::NoScript:
        result.status = RunResult::Status::NotFound;
        break;
    case ScriptRunner::Outcome::Succeeded:
        result.status = RunResult::Status::Succeeded;
        result.recordCount = at.script->UniQuery->recordCount();
        result.recordCountText = QString::number(result.recordCount) + QStringLiteral(" record(s).");
        break;
    case ScriptRunner::Outcome::Failed:
        result.status = RunResult::Status::Failed;
        break;
    }
    Q_EMIT runFinished(key, result);
    return result;
}

SubmitResult RunController::submit(const ScriptKey &key, SubmitTrigger trigger)
{
    const Located at = locate(key);
    if (!at.script)
        return {};
    SubmitResult result;
    if (isInputKind(scriptKindOf(checkResultOf(key)))) {
        result = submitInput(key, at, trigger);
    } else {
        CommandScope scope(*this, key, at.script);
        result = resultOf(m_submit->btnSubmitClick(senderOf(trigger), at.service, at.script));
    }
    Q_EMIT submitFinished(key, result);
    return result;
}

SubmitResult RunController::submitInput(const ScriptKey &key, const Located &at, SubmitTrigger trigger)
{
    // The rows on hand are those of the input script the user sees: they
    // are sent as the user left them.
    if (m_deps.shownInput.isOpen() && m_deps.shownInput.ownerScript() == at.script) {
        CommandScope scope(*this, key, at.script);
        return resultOf(m_submit->btnSubmitClick(senderOf(trigger), at.service, at.script));
    }
    // Another script's rows are on hand (or none): this script's stored rows
    // are read on the side, with scratch files of their own, so the view and
    // the user's pending row stay as they are.
    const QString scratch = QDir(m_deps.appDir).filePath(QStringLiteral("Tmp/unattended"));
    QDir().mkpath(scratch);
    InputDataset rows(m_deps.params, m_deps.appDir);
    rows.setCatalog(&m_deps.catalog);
    ScriptTemplates templates(rows, scratch);
    const ScriptDocument document(at.script->SQL.join(QLatin1Char('\n')));
    CommandScope scope(*this, key, at.script);
    templates.show(*at.script, document, at.script->VenderName);
    SubmitCommand submitter(m_deps.stores, m_deps.params, rows, m_deps.events, m_deps.clock, m_commandLog,
                            m_deps.notifier, m_deps.appDir);
    submitter.setUploadOptions(*m_uploadOptions);
    return resultOf(submitter.btnSubmitClick(senderOf(trigger), at.service, at.script));
}

void RunController::writeLog(const ScriptKey &key, const std::function<void(LogPage &)> &write)
{
    CommandScope scope(*this, key, locate(key).script);
    write(m_commandLog);
}

SubmitResult RunController::runAndSubmit(const ScriptKey &key, SubmitTrigger trigger)
{
    if (isInputKind(kindOf(key)))
        return submit(key, trigger);
    if (!run(key).succeeded() || !hasOpenResult(key))
        return {};
    return submit(key, trigger);
}

} // namespace qv
