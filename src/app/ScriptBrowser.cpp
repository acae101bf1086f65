/*
 * Holds what the script view shows for the node selected in the catalog tree. Selecting a node
 * makes showNode rebuild m_view, move the scripts and history tables to the script, and announce
 * the result with viewChanged. Later changes arrive as signals of the run controller, each
 * carrying a script key; the handlers compare it with shownKey and leave the view alone when
 * another script is meant. The selection itself lives in the catalog, so shownKey follows it
 * without a copy here.
 */
#include "app/ScriptBrowser.h"

#include "catalog/CatalogTree.h"
#include "catalog/InputDataset.h"
#include "catalog/InputView.h"
#include "catalog/ScriptDocument.h"
#include "catalog/ScriptTemplates.h"
#include "data/Records.h"
#include "data/Stores.h"
#include "run/ReportParams.h"
#include "util/LogPage.h"

namespace qv {

namespace {

// Null for a service node, for no node, and for a script whose parent is not a service, since a
// script ID identifies a script only together with its service.
ScriptKey keyOf(const CatalogNode *node)
{
    if (!node || !node->script() || !node->parent() || !node->parent()->service())
        return {};
    return {node->parent()->service()->id, node->script()->id};
}

} // namespace

ScriptBrowser::ScriptBrowser(CatalogTree &catalog, Stores &stores, ReportParams &params, InputDataset &input,
                             const QString &appDir, LogPage &log, RunController &runs, QObject *parent)
    : QObject(parent),
      m_catalog(catalog),
      m_stores(stores),
      m_params(params),
      m_input(input),
      m_log(log),
      m_runs(runs),
      m_templates(std::make_unique<ScriptTemplates>(input, appDir)),
      m_inputView(std::make_unique<InputView>())
{
    // RunController knows nothing of the view; these three signals are how results and log lines
    // of a run reach it.
    connect(&m_runs, &RunController::runFinished, this, &ScriptBrowser::onRunFinished);
    connect(&m_runs, &RunController::submitFinished, this,
            [this](const ScriptKey &key, const SubmitResult &) { onSubmitFinished(key); });
    connect(&m_runs, &RunController::logLine, this, &ScriptBrowser::onLogLine);
}

// Defined here and not in the header, where ScriptTemplates and InputView are only declared:
// unique_ptr needs the complete types to delete them.
ScriptBrowser::~ScriptBrowser() = default;

CatalogNode *ScriptBrowser::selectedNode() const
{
    return m_catalog.selected();
}

Script *ScriptBrowser::selectedScript() const
{
    CatalogNode *node = m_catalog.selected();
    return node ? node->script() : nullptr;
}

// Works for a service node and for its direct children: a child without a service of its own
// answers with its parent's.
ScriptService *ScriptBrowser::selectedService() const
{
    CatalogNode *node = m_catalog.selected();
    if (!node)
        return nullptr;
    if (node->service())
        return node->service();
    return node->parent() ? node->parent()->service() : nullptr;
}

ScriptKey ScriptBrowser::shownKey() const
{
    return keyOf(m_catalog.selected());
}

bool ScriptBrowser::select(const ScriptKey &key)
{
    // While the tree is being rebuilt its nodes may be about to go, so no selection is accepted.
    if (m_catalog.tag() == CatalogTree::TagRebuilding)
        return false;
    CatalogNode *node = m_catalog.findScript(key.parentId, key.id);
    if (!node)
        return false;
    // Done even when the script is already selected, because other code may have moved the table
    // since.
    locateScriptRow(key);
    if (node == m_catalog.selected())
        return true;
    // Marks the selection as coming from the list; moveListTo sets the tag back to idle once the
    // list stands on the script.
    m_catalog.setTag(CatalogTree::TagFromList);
    selectNode(node);
    return true;
}

void ScriptBrowser::selectNode(CatalogNode *node)
{
    // The catalog must know the new node before showNode runs: log lines arriving meanwhile are
    // matched against shownKey, which reads it.
    m_catalog.setSelected(node);
    showNode(node);
    Q_EMIT selectionChanged(keyOf(node));
}

void ScriptBrowser::reselect()
{
    // The selection itself is unchanged, so only viewChanged follows, not selectionChanged.
    if (CatalogNode *node = m_catalog.selected())
        showNode(node);
}

void ScriptBrowser::reset()
{
    m_view = ScriptView();
    Q_EMIT viewChanged();
}

void ScriptBrowser::showNode(CatalogNode *node)
{
    // Emits viewChanged when showNode is left, by the early return as well as at the end, so no
    // path can forget it and listeners see the finished view.
    struct Repaint
    {
        ScriptBrowser *browser;
        ~Repaint() { Q_EMIT browser->viewChanged(); }
    } repaint{this};

    m_view.submitEnabled = false;
    m_log.clear();
    m_view.editorText.clear();
    // Has to come before m_templates->show below, which sets up the next script's input; edits
    // still pending belong to the previous script.
    m_input.savePendingInput();

    if (!node || (!node->service() && !node->script()) || m_catalog.tag() == CatalogTree::TagRebuilding) {
        m_view.resultOpen = false;
        return;
    }
    Script *script = node->script();
    ScriptService *service = node->parent() ? node->parent()->service() : nullptr;
    if (script && service && !script->sqlLines.isEmpty()) {
        const ScriptKey key{service->id, script->id};
        const QString result = m_runs.checkResultOf(key);
        const ScriptKind kind = scriptKindOf(result);
        const ScriptDocument document(script->sqlLines.join(QLatin1Char('\n')));
        // The raw check result is kept because onSubmitFinished later derives the script's kind
        // from it again.
        m_view.dbVender = result;
        m_view.debugPanelVisible = !isInputKind(kind);
        m_view.runVisible = true;
        m_view.copySqlVisible = true;
        m_view.saveVisible = false;
        m_view.inputView = ScriptView::InputView::None;
        // Input scripts show a form or a grid and no SQL, so their editor text stays empty; other
        // scripts show the SQL from the run controller.
        if (isInputKind(kind)) {
            m_view.copySqlVisible = false;
            *m_inputView = m_templates->show(*script, document, kind);
            m_view.inputView = m_inputView->kind == InputView::Kind::Form ? ScriptView::InputView::Form
                : m_inputView->kind == InputView::Kind::Grid              ? ScriptView::InputView::Grid
                                                                          : ScriptView::InputView::None;
            m_view.saveVisible = m_inputView->showSave();
            m_view.runVisible = m_inputView->showRun();
        } else {
            m_view.editorText = m_runs.sqlOf(key);
        }
        m_view.title = script->title;
        m_view.version = QStringLiteral("Script ID: ") + script->id + QStringLiteral("    Script date: ")
            + script->lastUpdate;
        m_log.setLines(script->log);
        moveListTo(*service, *script);
        m_view.resultOpen = m_runs.hasOpenResult(key);
        m_view.recordCountVisible = m_view.resultOpen;
        if (m_view.resultOpen)
            m_view.recordCountText = QString::number(m_runs.recordCountOf(key)) + QStringLiteral(" record(s).");
        // An input script can be submitted at once. A query has to run first, and onRunFinished
        // enables submitting when it succeeds.
        m_view.submitEnabled = isInputKind(kind);
    }
    // Comes after the editor text is set, since the parameters are worked out from it. This also
    // runs for a service node, with no script and an empty text.
    m_view.params = m_params.paramRows(script, m_view.editorText, service ? service->provider : QString());
}

void ScriptBrowser::moveListTo(const ScriptService &service, const Script &script)
{
    // Without a stored row the history is hidden, so the old restriction that stays on the history
    // table is not seen.
    const bool found = locateScriptRow({service.id, script.id});
    m_view.historyVisible = found;
    // The history shows the rows of the current script only.
    if (found)
        m_stores.historyTable.setMasterRestriction({QStringLiteral("parent_id"), QStringLiteral("id")},
                                                   {service.id, script.id});
    m_catalog.setTag(CatalogTree::TagIdle);
}

bool ScriptBrowser::locateScriptRow(const ScriptKey &key)
{
    return m_stores.scriptsTable.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {key.parentId, key.id});
}

void ScriptBrowser::onLogLine(const ScriptKey &key, const QString &line)
{
    // The page belongs to the script shown. With none shown (the resident
    // agent, the command line) it is the program's log and takes every line.
    const ScriptKey shown = shownKey();
    if (shown.isNull() || shown == key)
        m_log.add(line);
}

void ScriptBrowser::onRunFinished(const ScriptKey &key, const RunResult &result)
{
    // Scheduled runs finish here too, perhaps for a script that is not on display; they must not
    // change the view.
    if (key != shownKey())
        return;
    switch (result.status) {
    case RunResult::Status::Succeeded:
        m_view.resultOpen = true;
        m_view.submitEnabled = true;
        m_view.recordCountVisible = true;
        m_view.recordCountText = result.recordCountText;
        // The parameters are computed again after a successful run, with the editor text left as
        // it is.
        refreshParams();
        break;
    case RunResult::Status::Failed:
        m_view.resultOpen = false;
        m_view.recordCountVisible = false;
        break;
    // Other outcomes leave the view as it was, so no repaint is asked for.
    default: return;
    }
    Q_EMIT viewChanged();
}

void ScriptBrowser::onSubmitFinished(const ScriptKey &key)
{
    if (key != shownKey())
        return;
    // A submission of a query result closes it: the grid shows nothing until the next run.
    if (!isInputKind(scriptKindOf(m_view.dbVender))) {
        m_view.recordCountVisible = false;
        m_view.resultOpen = false;
    }
    Q_EMIT viewChanged();
}

// Takes the same inputs as the last step of showNode but from the current selection, and leaves
// the emitting of viewChanged to the caller.
void ScriptBrowser::refreshParams()
{
    ScriptService *service = selectedService();
    m_view.params = m_params.paramRows(selectedScript(), m_view.editorText, service ? service->provider : QString());
}

} // namespace qv
