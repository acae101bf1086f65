/*
 * Shows one script with its SQL text, parameters and result, and runs the commands on it. The
 * content comes from the core's ScriptBrowser: showView() copies its current view into the
 * widgets, then updateCommands() decides which buttons are shown and usable. The page counts as
 * busy through m_jobs (running jobs other than page fetches), m_ownCommands (commands inside a
 * call of this page) and m_deferredRun (a run waiting for a page fetch). Code that changes one of
 * these must call updateCommands() afterwards, or the buttons keep their old state.
 */
#include "catalog/ui/ScriptPage.h"
#include "run/InputCsvExport.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "app/AppCore.h"
#include "app/ResultPageModel.h"
#include "app/RunController.h"
#include "app/ScriptBrowser.h"
#include "app/ui/MessageBoxes.h"
#include "catalog/InputDataset.h"
#include "catalog/InputView.h"
#include "catalog/ScriptKind.h"
#include "catalog/ui/SqlViewer.h"
#include "data/Records.h"
#include "run/JobQueue.h"
#include "run/ReportParams.h"
#include "run/ui/ResultGrid.h"
#include "util/Error.h"

namespace qv::ui {

namespace {

// The caption doubles as the accessible name, so a button made without a caption has to be given
// one by the caller.
QToolButton *makeButton(QWidget *parent, const QString &objectName, const QString &caption)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(caption);
    button->setAccessibleName(caption);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    return button;
}

// The accessible name is the trimmed text, so "  ปี: " is announced as "ปี:". Labels that start
// out blank get their object name, which callers replace with a readable one.
QLabel *makeLabel(QWidget *parent, const QString &objectName, const QString &text, bool bold = false)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setAccessibleName(text.trimmed().isEmpty() ? objectName : text.trimmed());
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

// Page fetches are the grid reading what is already there: they must not
// grey out the commands every time the user scrolls.
bool isPageFetch(const QString &jobName)
{
    // This relies on fetch jobs being named "page ..." with the space; a fetch under another name
    // would count as busy and grey out the commands.
    return jobName.startsWith(QLatin1String("page "));
}

} // namespace

// The widgets are built first, then the signals connected, then the page filled: showView() and
// updateCommands() use the buttons, labels and grid without checking that they exist.
ScriptPage::ScriptPage(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("scriptPage"));
    setAccessibleName(QStringLiteral("Script"));

    m_title = makeLabel(this, QStringLiteral("scriptTitle"), QString(), true);
    m_title->setAccessibleName(QStringLiteral("Script title"));
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_version = makeLabel(this, QStringLiteral("scriptVersion"), QString());
    m_version->setAccessibleName(QStringLiteral("Script version"));
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Made before buildToolBar(), which connects the notes button to this widget.
    m_notes = new QPlainTextEdit(this);
    m_notes->setObjectName(QStringLiteral("reportNotes"));
    m_notes->setAccessibleName(QStringLiteral("คำอธิบาย"));
    m_notes->setReadOnly(true);
    m_notes->setMaximumHeight(120);
    // Starts hidden to match the notes button, which starts unchecked.
    m_notes->hide();

    m_sql = new SqlViewer(this);
    m_sql->setObjectName(QStringLiteral("sqlText"));
    m_sql->setAccessibleName(QStringLiteral("SQL"));
    m_editorStack = new QStackedWidget(this);
    m_editorStack->setObjectName(QStringLiteral("editorStack"));
    m_editorStack->addWidget(m_sql);

    m_lower = new QTabWidget(this);
    m_lower->setObjectName(QStringLiteral("lowerPanel"));
    m_lower->setAccessibleName(QStringLiteral("Info. / Result"));
    // The order of the tabs counts: onRunFinished() brings the result forward as index 1.
    m_lower->addTab(buildInfoPage(), QStringLiteral("Info."));
    m_lower->addTab(buildResultPage(), QStringLiteral("Result"));

    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("sqlSplitter"));
    m_splitter->setAccessibleName(QStringLiteral("SQL / lower panel"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_editorStack);
    m_splitter->addWidget(m_lower);
    // Extra height goes to the SQL text; the lower panel keeps its size when the window grows.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_title);
    layout->addWidget(m_version);
    layout->addWidget(buildToolBar());
    layout->addWidget(m_notes);
    layout->addWidget(m_splitter, 1);

    ScriptBrowser &browser = m_core.browser();
    RunController &runs = m_core.runs();
    // Both signals lead to the same method, which takes everything from the browser and needs no
    // argument; a second call sets the same values again.
    connect(&browser, &ScriptBrowser::viewChanged, this, &ScriptPage::showView);
    connect(&browser, &ScriptBrowser::selectionChanged, this, &ScriptPage::showView);
    connect(&runs, &RunController::runFinished, this, &ScriptPage::onRunFinished);
    // The key is dropped: progress is shown whichever script it belongs to.
    connect(
        &runs, &RunController::progress, this,
        [this](const ScriptKey &, const QString &stage, qint64 rows, qint64 bytes) { onProgress(stage, rows, bytes); });
    // The id is remembered because the finish handler below goes by the id alone. Page fetches are
    // left out, so they do not make the page busy.
    connect(&m_core.jobs(), &JobQueue::jobStarted, this, [this](quint64 id, const QString &name) {
        if (!isPageFetch(name)) {
            m_jobs.insert(id);
            updateCommands();
        }
    });
    connect(&m_core.jobs(), &JobQueue::jobFinished, this, [this](quint64 id) {
        // remove() finds nothing for a page fetch, and the buttons then need no update.
        if (m_jobs.remove(id))
            updateCommands();
        // Page fetches reach this point too, and they are what a deferred run waits for. With
        // several queued, the run starts after the last one, when the queue is no longer busy.
        if (!m_deferredRun.isNull() && !m_core.jobs().isBusy()) {
            // Emptied before the start, so that a job signal arriving during startRun() cannot
            // start the run a second time.
            const ScriptKey key = std::exchange(m_deferredRun, {});
            startRun(key);
            // If the start was refused no job signal follows, so the buttons are released here.
            updateCommands();
        }
    });
    // The year can be changed outside this page. The flag keeps the combo box's own handler from
    // writing the index straight back to the parameters.
    connect(&m_core.params(), &ReportParams::selectedIndexChanged, this, [this](int index) {
        if (m_years->currentIndex() != index) {
            m_fillingYears = true;
            m_years->setCurrentIndex(index);
            m_fillingYears = false;
        }
        refreshParameters();
    });

    // A replaceable function that returns the chosen path, or an empty string when the dialog is
    // cancelled; exportCsv() treats empty as nothing to do. A name typed without a suffix gets
    // "csv".
    chooseCsvFile = [this] {
        QFileDialog dialog(this, QStringLiteral("Export to CSV"));
        dialog.setObjectName(QStringLiteral("csvSaveDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        dialog.setNameFilter(QStringLiteral("CVS file (*.csv)"));
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };

    // Both need the widgets and connections above, so they come last.
    fillYears();
    showView();
}

// Needs m_notes to exist, because the notes button is connected to it here. Which buttons can be
// used is not settled here but in updateCommands().
QWidget *ScriptPage::buildToolBar()
{
    // A plain row rather than a QToolBar: its buttons are shown and hidden
    // one by one, which a tool bar would take over.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("scriptToolBar"));
    bar->setAccessibleName(QStringLiteral("Script commands"));

    m_run = makeButton(bar, QStringLiteral("runButton"), QStringLiteral("ประมวลผล"));
    // The arrow beside the run button opens the script list's context menu,
    // which the window owns.
    m_runMenu = makeButton(bar, QStringLiteral("runMenuButton"), QString());
    m_runMenu->setArrowType(Qt::DownArrow);
    m_runMenu->setAccessibleName(QStringLiteral("ประมวลผล menu"));
    m_submit = makeButton(bar, QStringLiteral("submitButton"), QStringLiteral("ส่งข้อมูล"));
    m_save = makeButton(bar, QStringLiteral("saveButton"), QStringLiteral("บันทึก"));
    m_save->hide();
    m_schedule = makeButton(bar, QStringLiteral("scheduleButton"), QStringLiteral("ตั้งเวลา"));
    m_eventsList = makeButton(bar, QStringLiteral("eventsListButton"), QStringLiteral("Events list"));
    m_eventsList->hide();
    m_copySql = makeButton(bar, QStringLiteral("copySqlButton"), QStringLiteral("Copy SQL to clipboard"));
    m_reportNotes = makeButton(bar, QStringLiteral("reportNotesButton"), QStringLiteral("คำอธิบาย"));
    m_reportNotes->setCheckable(true);
    m_exportCsv = makeButton(bar, QStringLiteral("exportCsvButton"), QStringLiteral("Export to CSV"));
    m_years = new QComboBox(bar);
    m_years->setObjectName(QStringLiteral("yearList"));
    m_years->setAccessibleName(QStringLiteral("ปี"));
    m_years->setEditable(false);
    m_years->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    // Adds its line at the end of the row, so the order of the calls below is the order on screen.
    const auto separator = [bar, row] {
        auto *line = new QFrame(bar);
        line->setObjectName(QStringLiteral("scriptToolBarSeparator"));
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        row->addWidget(line);
    };
    row->addWidget(m_run);
    row->addWidget(m_runMenu);
    row->addWidget(m_submit);
    row->addWidget(m_save);
    separator();
    row->addWidget(m_schedule);
    row->addWidget(m_eventsList);
    separator();
    row->addWidget(m_copySql);
    row->addWidget(m_reportNotes);
    row->addWidget(m_exportCsv);
    separator();
    row->addWidget(makeLabel(bar, QStringLiteral("yearLabel"), QStringLiteral("  ปี: ")));
    row->addWidget(m_years);
    row->addStretch();

    connect(m_run, &QToolButton::clicked, this, &ScriptPage::run);
    // The position sent is the button's lower left corner on the screen, so the menu opens right
    // beneath it.
    connect(m_runMenu, &QToolButton::clicked, this,
            [this] { Q_EMIT runMenuRequested(m_runMenu->mapToGlobal(QPoint(0, m_runMenu->height()))); });
    connect(m_submit, &QToolButton::clicked, this, &ScriptPage::submit);
    connect(m_schedule, &QToolButton::clicked, this, [this] {
        // The script is looked up at the click, not when the button is made, and without one no
        // request is sent.
        const ScriptKey key = m_core.browser().shownKey();
        if (!key.isNull())
            Q_EMIT scheduleRequested(key);
    });
    connect(m_copySql, &QToolButton::clicked, this, &ScriptPage::copySql);
    // From here on the button's checked state decides whether the notes are visible; showView()
    // changes only their text.
    connect(m_reportNotes, &QToolButton::toggled, m_notes, &QWidget::setVisible);
    connect(m_exportCsv, &QToolButton::clicked, this, &ScriptPage::exportCsv);
    // Index -1, which a cleared list reports, is not passed on as a year. The parameters are
    // worked out again in either case, as their values may depend on the year.
    connect(m_years, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_fillingYears && index >= 0)
            m_core.params().setSelectedIndex(index);
        refreshParameters();
    });
    return bar;
}

// Builds the first tab: parameters on the left, database and lookup tables on the right, each with
// half the width. The list and the vendor label stay empty until showView() fills them.
QWidget *ScriptPage::buildInfoPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("infoPage"));

    auto *settings = new QPushButton(QStringLiteral("Setting"), page);
    settings->setObjectName(QStringLiteral("parameterSettingsButton"));
    settings->setAccessibleName(QStringLiteral("Setting"));
    // The click is passed on as a signal of the page; whoever listens opens the settings.
    connect(settings, &QPushButton::clicked, this, &ScriptPage::parameterSettingsRequested);

    m_params = new QTreeWidget(page);
    m_params->setObjectName(QStringLiteral("parameterList"));
    m_params->setAccessibleName(QStringLiteral("Parameters"));
    m_params->setHeaderLabels({QStringLiteral("Params"), QStringLiteral("Value")});
    m_params->setRootIsDecorated(false);
    m_params->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_params->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_params->setColumnWidth(0, 80);
    m_params->setColumnWidth(1, 130);

    m_dbVender = makeLabel(page, QStringLiteral("dbVender"), QString());
    m_dbVender->setAccessibleName(QStringLiteral("DB Vender"));
    m_dbVender->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *heading = new QHBoxLayout;
    heading->addWidget(makeLabel(page, QStringLiteral("parametersHeading"), QStringLiteral("Parameters"), true));
    heading->addWidget(settings);
    heading->addStretch();
    auto *left = new QVBoxLayout;
    left->addLayout(heading);
    left->addWidget(m_params);

    auto *right = new QVBoxLayout;
    right->addWidget(makeLabel(page, QStringLiteral("dbVenderHeading"), QStringLiteral("DB Vender"), true));
    right->addWidget(m_dbVender);
    right->addSpacing(8);
    right->addWidget(
        makeLabel(page, QStringLiteral("lookupTablesHeading"), QStringLiteral("Custom lookup table(s)"), true));
    right->addWidget(makeLabel(page, QStringLiteral("lookupTables"), QStringLiteral("No custom lookup table(s)")));
    right->addStretch();

    auto *layout = new QHBoxLayout(page);
    layout->addLayout(left, 1);
    layout->addLayout(right, 1);
    return page;
}

// Builds the second tab. The grid works on the run controller directly, while the record count and
// the progress line beneath it are filled by this page.
QWidget *ScriptPage::buildResultPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("resultPage"));
    m_grid = new ResultGrid(m_core.runs(), page);
    // The grid's export takes the same path as the tool bar button, file dialog and checks
    // included.
    connect(m_grid, &ResultGrid::exportRequested, this, &ScriptPage::exportCsv);

    m_recordCount = makeLabel(page, QStringLiteral("recordCount"), QString());
    m_recordCount->setAccessibleName(QStringLiteral("Record count"));
    m_progress = makeLabel(page, QStringLiteral("jobProgress"), QString());
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_cancel = makeButton(page, QStringLiteral("cancelButton"), QStringLiteral("Cancel"));
    // Only asks for the stop. The button stays visible until the jobs have reported their end and
    // the page is no longer busy.
    connect(m_cancel, &QToolButton::clicked, this, [this] { m_core.runs().cancel(); });

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_recordCount);
    bar->addStretch();
    bar->addWidget(m_progress);
    bar->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid, 1);
    layout->addLayout(bar);
    return page;
}

// Clearing and filling the combo box move its index to -1 and then to 0. Without the flag the 0
// would be written to the parameters: with year index 3 chosen, selectedIndex() would already
// return 0 by the time it is read here.
void ScriptPage::fillYears()
{
    m_fillingYears = true;
    m_years->clear();
    m_years->addItems(m_core.params().years());
    m_years->setCurrentIndex(m_core.params().selectedIndex());
    m_fillingYears = false;
}

void ScriptPage::showEvent(QShowEvent *event)
{
    // A page made before the core had started has no years yet.
    if (m_years->count() == 0)
        fillYears();
    QWidget::showEvent(event);
}

void ScriptPage::moveSplitterToTop()
{
    // The lower panel keeps its height; the SQL text takes the rest above it.
    const QList<int> sizes = m_splitter->sizes();
    if (sizes.size() != 2)
        return;
    const int total = sizes[0] + sizes[1];
    const int lower = qMin(sizes[1], total);
    m_splitter->setSizes({total - lower, lower});
}

// A failure that select() throws is shown to the user and becomes false; a plain false from
// select() is passed on without a message.
bool ScriptPage::showScript(const ScriptKey &key)
{
    try {
        return m_core.browser().select(key);
    } catch (const Error &e) {
        showError(e.message());
        return false;
    }
}

void ScriptPage::showView()
{
    const ScriptView &view = m_core.browser().view();
    // The grid follows the script shown, also when the view was emptied
    // (the catalog became empty) without a new selection.
    const ScriptKey shown = m_core.browser().shownKey();
    // This method also runs for a script that is already in the grid, and the grid is then left as
    // it is.
    if (m_grid->pageModel()->script() != shown)
        m_grid->setScript(shown);
    m_title->setText(view.title);
    m_version->setText(view.version);
    // Setting the text again would throw away the reader's cursor, selection and scroll position,
    // so unchanged text is left alone.
    if (m_sql->toPlainText() != view.editorText)
        m_sql->setPlainText(view.editorText);
    m_dbVender->setText(view.dbVender);
    // Hides the whole lower panel, both tabs together, for views that have no use for it.
    m_lower->setVisible(view.debugPanelVisible);
    m_recordCount->setVisible(view.recordCountVisible);
    m_recordCount->setText(view.recordCountText);
    m_notes->setPlainText(m_core.browser().inputView().reportNotes.join(QLatin1Char('\n')));

    // The year may have changed since the view was laid out: a script's
    // list is worked out afresh.
    if (m_core.browser().selectedScript()) {
        refreshParameters();
    } else {
        // Without a script there is nothing to work the list out from, so the rows laid out in the
        // view are shown.
        m_params->clear();
        for (const ReportParams::Row &row : view.params)
            m_params->addTopLevelItem(new QTreeWidgetItem({row.name, row.value}));
    }
    updateCommands();
}

// Called for a new view and for a change of year. The old rows go first, so without a selected
// script the list ends up empty.
void ScriptPage::refreshParameters()
{
    ScriptBrowser &browser = m_core.browser();
    Script *script = browser.selectedScript();
    m_params->clear();
    if (!script)
        return;
    ScriptService *service = browser.selectedService();
    // The rows are worked out from the SQL text on show and the service's provider; a missing
    // service counts as a null provider.
    const QList<ReportParams::Row> rows = m_core.params().paramRows(script, browser.view().editorText,
                                                                    service ? service->provider : QString());
    for (const ReportParams::Row &row : rows)
        m_params->addTopLevelItem(new QTreeWidgetItem({row.name, row.value}));
}

// One source is not enough: a command of this page may work without a queued job, and a deferred
// run has no job of its own yet.
bool ScriptPage::isBusy() const
{
    return !m_jobs.isEmpty() || m_ownCommands > 0 || !m_deferredRun.isNull();
}

// Works out each state from the browser, the dataset and isBusy() rather than from what changed,
// so it can be called at any time and in any order.
void ScriptPage::updateCommands()
{
    const ScriptView &view = m_core.browser().view();
    const bool shown = !m_core.browser().shownKey().isNull();
    const bool busy = isBusy();
    // Input scripts have rows to edit instead of a result, which decides below what can be
    // exported.
    const bool input = isInputKind(scriptKindOf(view.dbVender));

    m_run->setVisible(view.runVisible);
    m_runMenu->setVisible(view.runVisible);
    m_run->setEnabled(shown && !busy);
    // The menu also has commands for all scripts, so unlike the run button it needs no script on
    // show.
    m_runMenu->setEnabled(!busy);
    m_submit->setEnabled(shown && view.submitEnabled && !busy);
    // Not tied to busy: the schedule can be opened while a job runs.
    m_schedule->setEnabled(shown);
    m_copySql->setVisible(view.copySqlVisible);
    m_copySql->setEnabled(!view.editorText.isEmpty());
    m_reportNotes->setEnabled(shown);
    // An input script needs its dataset open, any other script an open result; exportCsv() makes
    // the same distinction when clicked.
    m_exportCsv->setEnabled(shown && !busy && (input ? m_core.input().isOpen() : view.resultOpen));
    m_grid->exportAction()->setEnabled(!busy && m_grid->hasResult());
    m_progress->setVisible(busy);
    m_cancel->setVisible(busy);
    // Cleared so that the next job does not begin under the last one's progress text.
    if (!busy)
        m_progress->clear();
}

// A failed run, or one of a script that is not on show, leaves the user on the tab they were
// reading.
void ScriptPage::onRunFinished(const ScriptKey &key, const RunResult &result)
{
    // The user asked to see the result: bring its page forward.
    if (key == m_core.browser().shownKey() && result.succeeded())
        m_lower->setCurrentIndex(1);
    updateCommands();
}

// 1500 rows and 20480 bytes read as "stage: 1500 row(s), 20480 byte(s)"; the byte part is left out
// when the count is 0.
void ScriptPage::onProgress(const QString &stage, qint64 rows, qint64 bytes)
{
    QString text = stage + QStringLiteral(": ") + QString::number(rows) + QStringLiteral(" row(s)");
    if (bytes > 0)
        text += QStringLiteral(", ") + QString::number(bytes) + QStringLiteral(" byte(s)");
    m_progress->setText(text);
}

// Ends in one of three ways: nothing without a script, a deferred run when only page fetches are
// queued, or a start at once. Beside a real job it also goes to startRun(), where the core's
// refusal is shown.
void ScriptPage::run()
{
    const ScriptKey key = m_core.browser().shownKey();
    if (key.isNull())
        return;
    // The core refuses a run beside any other job. When all that is queued
    // is the grid reading a page (a moment's work), the run follows it
    // rather than being refused.
    if (m_core.jobs().isBusy() && !isBusy()) {
        // isBusy() was false, so no job but page fetches is known. The key is stored now, which
        // fixes the script even if the user selects another one meanwhile, and makes the page busy
        // so the run button is disabled while waiting.
        m_deferredRun = key;
        updateCommands();
        return;
    }
    startRun(key);
}

// Shared by a direct click and the deferred run. A refusal comes back as an outcome with its
// message, not as an exception.
void ScriptPage::startRun(const ScriptKey &key)
{
    const CommandOutcome outcome = m_core.runs().start(key);
    if (!outcome)
        showError(outcome.message);
}

void ScriptPage::submit()
{
    const ScriptKey key = m_core.browser().shownKey();
    if (key.isNull())
        return;
    // Raised before the buttons are updated, so they are grey during the call. Being a count, it
    // stays above 0 when one command ends inside another.
    ++m_ownCommands;
    updateCommands();
    try {
        m_core.runs().submit(key, SubmitTrigger::Button);
    } catch (const Error &e) {
        showError(e.message());
    }
    // Reached after a caught Error as well, so a failed submission gives the buttons back.
    --m_ownCommands;
    updateCommands();
}

// Checks, asks for a path, then writes. The page becomes busy only once a path is chosen, so a
// cancelled dialog leaves no trace.
void ScriptPage::exportCsv()
{
    const ScriptKey key = m_core.browser().shownKey();
    if (key.isNull())
        return;
    const bool input = isInputKind(scriptKindOf(m_core.browser().view().dbVender));
    // Without rows to write there is nothing to ask for.
    if (input ? !m_core.input().isOpen() : !m_core.runs().hasOpenResult(key))
        return;
    // An unset chooser counts as a cancelled dialog.
    const QString path = chooseCsvFile ? chooseCsvFile() : QString();
    if (path.isEmpty())
        return;
    ++m_ownCommands;
    updateCommands();
    try {
        // Input rows are written straight from the dataset, results through the run controller,
        // which finds them by the script's key.
        if (input) {
            exportInputRows(m_core.input(), path, &m_core.log()); // a row being typed is kept first
        } else {
            m_core.runs().exportCsv(key, path);
        }
    } catch (const Error &e) {
        showError(e.message());
    }
    --m_ownCommands;
    updateCommands();
}

// The copy goes through the viewer's own selection, so the whole text stays selected afterwards in
// place of what the user had marked.
void ScriptPage::copySql()
{
    m_sql->selectAll();
    m_sql->copy();
}

// The message box used for errors thrown by the core and for refused runs, with the application's
// display name as its title.
void ScriptPage::showError(const QString &message)
{
    messageBoxes::inform(this, {QMessageBox::Critical, QApplication::applicationDisplayName(), message});
}

} // namespace qv::ui
