#pragma once

#include <QObject>
#include <memory>

#include "app/RunController.h"
#include "app/ScriptKey.h"
#include "app/ScriptView.h"

namespace qv {

class CatalogNode;
class CatalogTree;
class InputDataset;
class LogPage;
class ReportParams;
class ScriptTemplates;
class Stores;
class Script;
class ScriptService;
struct InputView;

// The script the user looks at, and what the script view shows of it. The
// selection handling (the log page cleared and refilled, pending input
// saved, the scratch files of an input script written, the check result
// shown) happens here and nowhere else. Commands never select: the view
// follows the results of the script it shows through the run controller's
// signals.
class ScriptBrowser : public QObject
{
    Q_OBJECT
public:
    ScriptBrowser(CatalogTree &catalog, Stores &stores, ReportParams &params, InputDataset &input,
                  const QString &appDir, LogPage &log, RunController &runs, QObject *parent = nullptr);
    ~ScriptBrowser() override;

    // Selects a script (false when there is none with that key).
    bool select(const ScriptKey &key);
    // Selects a catalog node (a service, its "Optimize data" child or a script).
    void selectNode(CatalogNode *node);
    // Runs the selection handling again for the selected node (after a
    // synchronisation replaced records).
    void reselect();
    // The whole view emptied (the catalog became empty).
    void reset();

    CatalogNode *selectedNode() const;
    Script *selectedScript() const;
    ScriptService *selectedService() const;
    // The key of the script shown; null when no script is shown.
    ScriptKey shownKey() const;

    const ScriptView &view() const { return m_view; }
    const InputView &inputView() const { return *m_inputView; }
    ScriptTemplates &templates() { return *m_templates; }

    // Positions the scripts store on a script row.
    bool locateScriptRow(const ScriptKey &key);

Q_SIGNALS:
    void selectionChanged(const qv::ScriptKey &key);
    void viewChanged();

private:
    void showNode(CatalogNode *node);
    void moveListTo(const ScriptService &service, const Script &script);
    void onRunFinished(const ScriptKey &key, const RunResult &result);
    void onSubmitFinished(const ScriptKey &key);
    void onLogLine(const ScriptKey &key, const QString &line);
    void refreshParams();

    CatalogTree &m_catalog;
    Stores &m_stores;
    ReportParams &m_params;
    InputDataset &m_input;
    LogPage &m_log;
    RunController &m_runs;
    std::unique_ptr<ScriptTemplates> m_templates;
    std::unique_ptr<InputView> m_inputView;
    ScriptView m_view;
};

} // namespace qv
