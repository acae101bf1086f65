#pragma once

#include <QSet>
#include <QWidget>
#include <functional>

#include "app/ScriptKey.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeWidget;

namespace qv {
class AppCore;
struct RunResult;

namespace ui {

class ResultGrid;
class SqlViewer;

// The "Script" page of the main window: the selected script's title and
// version, its commands, the year list, the read-only SQL text and the lower
// panel with the report parameters ("Info.") and the result grid ("Result").
// It shows the core's script view and starts the core's commands; the work
// itself runs in the core's worker, so the page never waits on it.
class ScriptPage : public QWidget
{
    Q_OBJECT
public:
    explicit ScriptPage(AppCore &core, QWidget *parent = nullptr);

    // The window keeps the selected year and the lower panel's height in
    // its layout file.
    QComboBox *yearList() const { return m_years; }
    QSplitter *sqlSplitter() const { return m_splitter; }
    // Keeps the splitter directly above the lower panel.
    void moveSplitterToTop();

    // Shows a script through the core's browser. A script whose database
    // check fails says why in an error box; false then, or when there is
    // no such script.
    bool showScript(const ScriptKey &key);

    // Where "Export to CSV" writes: asked of the user; an empty text
    // cancels. Tests replace it.
    std::function<QString()> chooseCsvFile;

    // The place of the SQL text; input forms and grids are stacked over it.
    QStackedWidget *editorStack() const { return m_editorStack; }
    SqlViewer *sqlViewer() const { return m_sql; }
    ResultGrid *resultGrid() const { return m_grid; }
    // Buttons shown later by the input views and the schedule list.
    QToolButton *saveButton() const { return m_save; }
    QToolButton *eventsListButton() const { return m_eventsList; }

Q_SIGNALS:
    void scheduleRequested(const qv::ScriptKey &key);
    void runMenuRequested(const QPoint &globalPos);
    void parameterSettingsRequested();

public Q_SLOTS:
    // Refills the parameter list (after the settings window has closed).
    void refreshParameters();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildToolBar();
    QWidget *buildInfoPage();
    QWidget *buildResultPage();
    void fillYears();
    void showView();
    void updateCommands();
    bool isBusy() const;
    void onRunFinished(const ScriptKey &key, const RunResult &result);
    void onProgress(const QString &stage, qint64 rows, qint64 bytes);
    void run();
    void startRun(const ScriptKey &key);
    void submit();
    void exportCsv();
    void copySql();
    void showError(const QString &message);

    AppCore &m_core;
    QLabel *m_title = nullptr;
    QLabel *m_version = nullptr;
    QToolButton *m_run = nullptr;
    QToolButton *m_runMenu = nullptr;
    QToolButton *m_submit = nullptr;
    QToolButton *m_schedule = nullptr;
    QToolButton *m_save = nullptr;
    QToolButton *m_eventsList = nullptr;
    QToolButton *m_copySql = nullptr;
    QToolButton *m_reportNotes = nullptr;
    QToolButton *m_exportCsv = nullptr;
    QComboBox *m_years = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QStackedWidget *m_editorStack = nullptr;
    SqlViewer *m_sql = nullptr;
    QSplitter *m_splitter = nullptr;
    QTabWidget *m_lower = nullptr;
    QTreeWidget *m_params = nullptr;
    QLabel *m_dbVender = nullptr;
    ResultGrid *m_grid = nullptr;
    QLabel *m_recordCount = nullptr;
    QLabel *m_progress = nullptr;
    QToolButton *m_cancel = nullptr;

    QSet<quint64> m_jobs;  // worker jobs in progress that a command waits on
    int m_ownCommands = 0; // this page's commands in progress (submit, export)
    bool m_fillingYears = false;
    ScriptKey m_deferredRun; // a run asked while the grid was reading a page
};

} // namespace ui
} // namespace qv
