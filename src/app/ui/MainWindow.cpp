/*
 * Puts the main window together and connects it to the core: the script list and pages, the status
 * bar, the tray icon and the dialogs only emit requests or show state, and the slots here pass the
 * work on to the core's services. Closing normally hides or minimises the window; it ends the
 * program only after exitProgram or while the session is ending, and then the layout is saved once
 * and exitRequested is emitted. Batches and queued jobs share one busy state, which
 * updateBusyState turns into enabled commands and a visible progress area. The layout comes back
 * in two steps, geometry before the core starts and the year and lower panel after it.
 */
#include "app/ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppCore.h"
#include "app/BatchRunner.h"
#include "app/RunController.h"
#include "app/ScriptBrowser.h"
#include "app/ServiceController.h"
#include "app/ShellCommands.h"
#include "app/ui/AboutDialog.h"
#include "app/ui/ManualWindow.h"
#include "app/ui/MessageBoxes.h"
#include "app/ui/SelfCheckWindow.h"
#include "app/ui/UpdatePrompt.h"
#include "catalog/InputDataset.h"
#include "catalog/InputView.h"
#include "catalog/ScriptKind.h"
#include "catalog/ui/InputForm.h"
#include "catalog/ui/InputGrid.h"
#include "catalog/ui/ScriptListView.h"
#include "catalog/ui/ScriptPage.h"
#include "catalog/ui/SqlViewer.h"
#include "data/ui/SettingsDialog.h"
#include "platform/AutoStartTexts.h"
#include "platform/Platform.h"
#include "run/JobQueue.h"
#include "run/ReportParams.h"
#include "run/ui/AlertManager.h"
#include "run/ui/HistoryPage.h"
#include "run/ui/LogsPage.h"
#include "run/ui/OutboxDialog.h"
#include "schedule/ui/ClearSchedulesAction.h"
#include "schedule/ui/EventsListDialog.h"
#include "schedule/ui/TaskDialog.h"
#include "service/ui/NewServiceWizard.h"
#include "service/ui/ServicePropertiesDialog.h"
#include "service/ui/ServiceRemoval.h"
#include "util/Error.h"
#include "util/StartupMark.h"
#include "util/TextHelpers.h"

namespace qv::ui {

namespace {

// layout.ini: one section for the window.
const char *const LayoutGroup = "MainWindow";

// The program's icon, drawn here so that the window, the tray and the
// alerts need no image files next to the program.
QIcon programIcon()
{
    // Each size is painted on its own rather than scaled from one picture. At 48 pixels the corner
    // radius is 9.6 and the letter 32 pixels high; at 16 they are 3.2 and 10.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined content, which would show outside the rounded corners.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x1f, 0x6f, 0xb2));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(size * 2 / 3);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("Q"));
        // Painting has to be finished before the pixmap is handed to the icon; the painter would
        // otherwise stay active on it until the end of the loop body.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The parent owns the action, and the object name is a fixed handle that does not depend on the
// caption's language.
QAction *makeAction(QObject *parent, const QString &objectName, const QString &caption)
{
    auto *action = new QAction(caption, parent);
    action->setObjectName(objectName);
    return action;
}

} // namespace

MainWindow::MainWindow(AppCore &core, const Options &options, QWidget *parent)
    : QMainWindow(parent), m_core(core), m_options(options)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvalindex"));
    setAccessibleName(QStringLiteral("Quorvalindex"));
    // Set before buildCentre and buildTray, which both take their picture from windowIcon().
    setWindowIcon(programIcon());
    resize(1000, 680); // the design size, kept when no layout is stored

    // The order of these calls matters: the menus, tool bar and tray menu use the actions,
    // connectCore and buildInputViews use the list and script page made by buildCentre, and
    // updateBusyState touches both the actions and the progress area.
    buildActions();
    buildMenus();
    buildToolBar();
    buildCentre();
    buildStatusBar();
    buildTray();
    m_alerts = new AlertManager(m_core, this);
    connect(m_alerts, &AlertManager::mainWindowRequested, this, &MainWindow::showAndRaise);
    m_updatePrompt = new UpdatePrompt(m_core, this, this);
    // A newer version is staged: it goes in place as the program ends.
    connect(m_updatePrompt, &UpdatePrompt::exitRequested, this, &MainWindow::exitProgram);
    m_clearSchedules = new ClearSchedulesAction(m_core, this);
    buildInputViews();
    connectCore();
    // The window filters its own events so that eventFilter sees its key releases in the same
    // place as those of the list's menu.
    installEventFilter(this);
    updateBusyState();
}

MainWindow::~MainWindow() = default;

QString MainWindow::balloonTitle()
{
    return QStringLiteral("Quorvalindex");
}

QString MainWindow::balloonText()
{
    // The text ends with the caption of the tray menu's exit action, so the two have to be changed
    // together.
    return QStringLiteral("โปรแกรมยังคงทำงานอยู่ หากต้องการปิดโปรแกรม คลิกขวาที่ Icon และเลือกเมนู ปิดโปรแกรม");
}

// --- building -------------------------------------------------------------------

void MainWindow::buildActions()
{
    // Commands offered in both the File menu and the tool bar have two actions on one slot, so
    // each place has its own caption and object name. Whoever disables one has to disable its
    // twin, as updateBusyState does for the synchronisation.
    m_addAction = makeAction(this, QStringLiteral("addServiceAction"), QStringLiteral("เพิ่ม Quorvalindex Service"));
    m_addToolAction = makeAction(this, QStringLiteral("addToolAction"), QStringLiteral("Add"));
    m_autoStartAction = makeAction(this, QStringLiteral("autoStartAction"),
                                   QString::fromUtf8(autostarttexts::MenuItem));
    m_autoStartAction->setCheckable(true);
    m_syncAction = makeAction(this, QStringLiteral("syncAction"), QStringLiteral("Synchronize script(s)"));
    m_syncToolAction = makeAction(this, QStringLiteral("syncToolAction"), QStringLiteral("Sync Scripts"));
    m_settingsAction = makeAction(this, QStringLiteral("settingsAction"), QStringLiteral("Setting"));
    m_settingsToolAction = makeAction(this, QStringLiteral("settingsToolAction"), QStringLiteral("Setting"));
    m_outboxAction = makeAction(this, QStringLiteral("outboxAction"), QStringLiteral("Outbox"));
    m_checkAction = makeAction(this, QStringLiteral("checkAction"), QStringLiteral("Check"));
    m_exitAction = makeAction(this, QStringLiteral("exitAction"), QStringLiteral("E&xit"));
    // The position carries the meaning: 0 runs and submits the selection, 1 runs everything
    // without submitting, 2 runs and submits everything. The connections below go by these
    // indexes, and the Report menu shows the same order.
    m_batchActions = {
        makeAction(this, QStringLiteral("runSubmitSelectedAction"),
                   QStringLiteral("ประมวล และส่งข้อมูล เฉพาะรายการที่เลือก")),
        makeAction(this, QStringLiteral("runAllAction"), QStringLiteral("ประมวลรายงานทั้งหมดเท่านั้น (ไม่ส่งข้อมูล)")),
        makeAction(this, QStringLiteral("runSubmitAllAction"), QStringLiteral("ประมวลทั้งหมด พร้อมทั้งส่งข้อมูล")),
    };
    m_manualAction = makeAction(this, QStringLiteral("manualAction"), QStringLiteral("คู่มือการใช้งาน"));
    m_updateAction = makeAction(this, QStringLiteral("checkUpdateAction"), QStringLiteral("Check for new update"));
    m_aboutAction = makeAction(this, QStringLiteral("aboutAction"), QStringLiteral("&About..."));
    m_toggleShownAction = makeAction(this, QStringLiteral("toggleShownAction"), QStringLiteral("ซ่อน/แสดง โปรแกรม"));
    m_trayExitAction = makeAction(this, QStringLiteral("trayExitAction"), QStringLiteral("ปิดโปรแกรม"));

    connect(m_addAction, &QAction::triggered, this, &MainWindow::addService);
    connect(m_addToolAction, &QAction::triggered, this, &MainWindow::addService);
    connect(m_autoStartAction, &QAction::toggled, this, &MainWindow::toggleAutoStart);
    connect(m_syncAction, &QAction::triggered, this, &MainWindow::synchronize);
    connect(m_syncToolAction, &QAction::triggered, this, &MainWindow::synchronize);
    connect(m_settingsAction, &QAction::triggered, this, &MainWindow::openSettings);
    connect(m_settingsToolAction, &QAction::triggered, this, &MainWindow::openSettings);
    connect(m_outboxAction, &QAction::triggered, this, &MainWindow::showOutbox);
    connect(m_checkAction, &QAction::triggered, this, &MainWindow::showSelfCheck);
    connect(m_exitAction, &QAction::triggered, this, &MainWindow::exitProgram);
    connect(m_batchActions[0], &QAction::triggered, this, [this] { runSelected(true); });
    connect(m_batchActions[1], &QAction::triggered, this, [this] { runAll(false); });
    connect(m_batchActions[2], &QAction::triggered, this, [this] { runAll(true); });
    connect(m_manualAction, &QAction::triggered, this, &MainWindow::showManual);
    connect(m_updateAction, &QAction::triggered, this, &MainWindow::checkForUpdate);
    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::showAbout);
    connect(m_toggleShownAction, &QAction::triggered, this, &MainWindow::toggleShown);
    connect(m_trayExitAction, &QAction::triggered, this, &MainWindow::exitProgram);

    // The check mark shows whether the entry exists now; setting it here
    // must not write the entry again.
    const QSignalBlocker blocker(m_autoStartAction);
    // toggleAutoStart is already connected at this point, which is why the blocker is needed; it
    // holds until the method returns. The menus are built later and read the state then, so they
    // miss nothing.
    m_autoStartAction->setChecked(platform::autoStartEnabled(m_options.programPath));
}

void MainWindow::buildMenus()
{
    menuBar()->setObjectName(QStringLiteral("mainMenu"));
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("fileMenu"));
    file->addAction(m_addAction);
    file->addAction(m_autoStartAction);
    file->addAction(m_syncAction);
    file->addAction(m_settingsAction);
    file->addAction(m_outboxAction);
    file->addAction(m_checkAction);
    file->addSeparator();
    file->addAction(m_exitAction);

    QMenu *report = menuBar()->addMenu(QStringLiteral("Report"));
    report->setObjectName(QStringLiteral("reportMenu"));
    report->addActions(m_batchActions);

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    help->addAction(m_manualAction);
    help->addAction(m_updateAction);
    help->addSeparator();
    help->addAction(m_aboutAction);

    // title() returns a copy, so "&File" is read out as "File" while the menu keeps its shortcut
    // letter.
    for (QMenu *menu : {file, report, help})
        menu->setAccessibleName(menu->title().remove(QLatin1Char('&')));
}

void MainWindow::buildToolBar()
{
    QToolBar *toolBar = addToolBar(QStringLiteral("Toolbar"));
    toolBar->setObjectName(QStringLiteral("mainToolBar"));
    toolBar->setAccessibleName(QStringLiteral("Toolbar"));
    // Fixed in place; saveLayout stores no tool bar position.
    toolBar->setMovable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolBar->addAction(m_addToolAction);
    toolBar->addAction(m_syncToolAction);
    toolBar->addAction(m_settingsToolAction);
}

void MainWindow::buildCentre()
{
    auto *centre = new QWidget(this);
    centre->setObjectName(QStringLiteral("centre"));
    auto *layout = new QVBoxLayout(centre);
    layout->setContentsMargins(4, 4, 4, 4);

    m_mainSplitter = new QSplitter(Qt::Horizontal, centre);
    m_mainSplitter->setObjectName(QStringLiteral("mainSplitter"));
    m_mainSplitter->setAccessibleName(QStringLiteral("Script list and pages"));

    auto *left = new QWidget(m_mainSplitter);
    left->setObjectName(QStringLiteral("leftPanel"));
    left->setAccessibleName(QStringLiteral("Scripts"));
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_logo = new QLabel(left);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setAccessibleName(QStringLiteral("Quorvalindex"));
    m_logo->setPixmap(windowIcon().pixmap(48, 48));
    // A QLabel has no click signal, so eventFilter watches for the mouse release on the logo and
    // moves the script page's splitter to the top.
    m_logo->installEventFilter(this);
    leftLayout->addWidget(m_logo);
    m_scriptList = new ScriptListView(m_core, left);
    m_scriptList->setAccessibleName(QStringLiteral("Script list"));
    leftLayout->addWidget(m_scriptList, 1);

    m_pages = new QTabWidget(m_mainSplitter);
    m_pages->setObjectName(QStringLiteral("pages"));
    m_pages->setAccessibleName(QStringLiteral("Pages"));
    m_scriptPage = new ScriptPage(m_core, m_pages);
    m_logsPage = new LogsPage(m_core, m_pages);
    m_historyPage = new HistoryPage(m_core, m_pages);
    m_pages->addTab(m_scriptPage, QStringLiteral("Script"));
    m_pages->addTab(m_logsPage, QStringLiteral("Logs"));
    m_pages->addTab(m_historyPage, QStringLiteral("ประวัติการส่งข้อมูล"));

    // The order gives the sizes their meaning: index 0 is the list side, saved as LeftPanelWidth,
    // and index 1 the pages.
    m_mainSplitter->addWidget(left);
    m_mainSplitter->addWidget(m_pages);
    // Only the pages have a stretch factor, so a wider window gives its extra room to them and the
    // list keeps its width.
    m_mainSplitter->setStretchFactor(1, 1);
    // Shares out the design width of 1000; restoreLayout replaces this when a width is stored.
    m_mainSplitter->setSizes({400, 600});
    layout->addWidget(m_mainSplitter);
    setCentralWidget(centre);

    // The list shows "Clear schedule setting" when its menu opens with Ctrl
    // held; a key release, in the window or in the open menu, hides it.
    m_scriptList->contextMenu()->installEventFilter(this);
}

void MainWindow::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    // These three lists run in parallel, and the position is also the core's panel number, used by
    // statusPanel here and by statusPanelChanged later. A new panel needs an entry in each list.
    const QStringList names = {QStringLiteral("statusVersion"), QStringLiteral("statusHoscode"),
                               QStringLiteral("statusHosname"), QStringLiteral("statusSync")};
    const QStringList roles = {QStringLiteral("Version"), QStringLiteral("Unit code"), QStringLiteral("Unit name"),
                               QStringLiteral("Script synchronisation")};
    // Zero stands for no fixed width: that panel gets stretch 1 and fills what the others leave.
    const QList<int> widths = {160, 80, 350, 0};
    for (int i = 0; i < names.size(); ++i) {
        auto *panel = new QLabel(m_core.statusPanel(i), bar);
        panel->setObjectName(names.at(i));
        panel->setAccessibleName(roles.at(i));
        if (widths.at(i))
            panel->setFixedWidth(widths.at(i));
        panel->setFrameShape(QFrame::StyledPanel);
        bar->addWidget(panel, widths.at(i) ? 0 : 1);
        m_statusPanels << panel;
    }

    m_progressArea = new QWidget(bar);
    m_progressArea->setObjectName(QStringLiteral("progressArea"));
    m_progressArea->setAccessibleName(QStringLiteral("Progress"));
    auto *layout = new QHBoxLayout(m_progressArea);
    layout->setContentsMargins(0, 0, 0, 0);
    m_progressText = new QLabel(m_progressArea);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    m_progressText->setAccessibleName(QStringLiteral("Progress"));
    m_progressBar = new QProgressBar(m_progressArea);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setAccessibleName(QStringLiteral("Working"));
    m_progressBar->setRange(0, 0); // the row count is not known in advance
    m_progressBar->setMaximumWidth(120);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), m_progressArea);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setAccessibleName(QStringLiteral("Cancel"));
    layout->addWidget(m_progressText);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_cancelButton);
    bar->addPermanentWidget(m_progressArea);
    m_progressArea->hide();
    // The click only asks the queue to cancel. The progress area goes away when jobFinished leads
    // to updateBusyState, not here.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { m_core.jobs().cancelRunning(); });
}

void MainWindow::buildTray()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
    m_trayMenu->setAccessibleName(QStringLiteral("Quorvalindex"));
    m_trayMenu->addAction(m_toggleShownAction);
    m_trayMenu->addAction(m_trayExitAction);
    // Two separate questions: m_livesInTray decides whether closing hides the window, and an icon
    // is made only if a tray is really there as well. With the option forced to true on a desktop
    // without a tray, closing still hides but no icon exists; forced to false, closing minimises
    // and no icon is made.
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    m_livesInTray = m_options.tray.value_or(available);
    if (!m_livesInTray)
        m_core.log().addStamped(
            QStringLiteral(" No system tray on this desktop: Quorvalindex runs with its window only"));
    if (!available || !m_livesInTray)
        return;
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_tray->setObjectName(QStringLiteral("trayIcon"));
    m_tray->setToolTip(QStringLiteral("Quorvalindex"));
    m_tray->setContextMenu(m_trayMenu);
    // Only a plain or double click toggles the window; the right click is left to the context menu
    // set above.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            toggleShown();
    });
    m_tray->show();
}

void MainWindow::connectCore()
{
    // The number comes from the core, so one that has no panel here is ignored rather than used as
    // an index.
    connect(&m_core, &AppCore::statusPanelChanged, this, [this](int index, const QString &text) {
        if (index >= 0 && index < m_statusPanels.size())
            m_statusPanels.at(index)->setText(text);
    });
    connect(&m_core, &AppCore::balloonRequested, this, &MainWindow::showBalloonOnce);
    // Queued: the core's call (a run asking for the unit) returns first,
    // and the dialog opens without a loop of its own inside it.
    connect(&m_core, &AppCore::openSettingsRequested, this, &MainWindow::openSettings, Qt::QueuedConnection);
    connect(&m_core.notifier(), &Notifier::messageShown, this, &MainWindow::showCoreMessage);

    // The list and the script page run nothing themselves: their requests end in the same slots as
    // the menu actions, so the busy checks hold for every way in.
    connect(m_scriptList, &ScriptListView::runSelectedRequested, this, &MainWindow::runSelected);
    connect(m_scriptList, &ScriptListView::runAllRequested, this, &MainWindow::runAll);
    connect(m_scriptList, &ScriptListView::scheduleRequested, this, &MainWindow::editSchedule);
    connect(m_scriptList, &ScriptListView::clearScheduleRequested, this, &MainWindow::clearScheduleSettings);
    connect(m_scriptList, &ScriptListView::servicePropertiesRequested, this, &MainWindow::showServiceProperties);
    connect(m_scriptList, &ScriptListView::removeServiceRequested, this, &MainWindow::removeService);
    connect(m_scriptPage, &ScriptPage::scheduleRequested, this, &MainWindow::editSchedule);
    connect(m_scriptPage, &ScriptPage::parameterSettingsRequested, this, &MainWindow::openSettings);
    // The page has no run menu of its own; it borrows the list's menu and gives only the position.
    connect(m_scriptPage, &ScriptPage::runMenuRequested, this,
            [this](const QPoint &pos) { m_scriptList->popupMenu(pos); });

    JobQueue &jobs = m_core.jobs();
    connect(&jobs, &JobQueue::jobStarted, this, [this](quint64, const QString &name) {
        showProgress(name);
        updateBusyState();
    });
    connect(&jobs, &JobQueue::progress, this, [this](const QString &stage, qint64 rows, qint64 bytes) {
        // arg() applies to the literal alone, before the stage is put in front, so a percent sign
        // in the stage is not taken for a placeholder. A stage "Read" with 1200 rows and no bytes
        // gives "Read: 1200 row(s)".
        QString text = stage + QStringLiteral(": %1 row(s)").arg(rows);
        if (bytes > 0)
            text += QStringLiteral(", ") + formatByteSize(bytes);
        showProgress(text);
    });
    // The queue reports the end before it takes the next job: the state is
    // looked at once the event loop is back.
    connect(&jobs, &JobQueue::jobFinished, this, [this] { QTimer::singleShot(0, this, &MainWindow::updateBusyState); });
}

// --- layout ---------------------------------------------------------------------

void MainWindow::restoreLayout()
{
    QSettings layout(m_options.layoutPath, QSettings::IniFormat);
    layout.beginGroup(QString::fromLatin1(LayoutGroup));
    // Width stands for the whole section: without it no layout was saved, and the design size and
    // default split stay.
    if (!layout.contains(QStringLiteral("Width")))
        return;
    const QRect stored(layout.value(QStringLiteral("Left")).toInt(), layout.value(QStringLiteral("Top")).toInt(),
                       layout.value(QStringLiteral("Width")).toInt(), layout.value(QStringLiteral("Height")).toInt());
    // A stored size of zero or below is ignored together with its position; the remaining values
    // are still read.
    if (stored.width() > 0 && stored.height() > 0) {
        resize(stored.size());
        move(stored.topLeft());
    }
    // Added after the normal size is set, so leaving the maximised state returns to that size.
    const QString state = layout.value(QStringLiteral("State")).toString();
    if (state == QLatin1String("maximized"))
        setWindowState(windowState() | Qt::WindowMaximized);
    const int left = layout.value(QStringLiteral("LeftPanelWidth"), -1).toInt();
    if (left > 0) {
        const QList<int> sizes = m_mainSplitter->sizes();
        // Leaves at least 100 pixels for the pages. With sizes 400 and 600 and a stored width of
        // 950, the total becomes 1050 and the split 950 to 100.
        const int total = std::max(sizes.value(0) + sizes.value(1), left + 100);
        m_mainSplitter->setSizes({left, total - left});
    }
}

void MainWindow::restoreYearAndPanels()
{
    // Separate from restoreLayout because DesktopSession calls it only after the core has started,
    // when the stored index can be compared with the filled year list.
    QSettings layout(m_options.layoutPath, QSettings::IniFormat);
    layout.beginGroup(QString::fromLatin1(LayoutGroup));
    const int year = layout.value(QStringLiteral("SelectedYear"), -1).toInt();
    m_core.params().setSelectedIndex(year);
    QComboBox *years = m_scriptPage->yearList();
    // An index past the end selects nothing: a stored 5 with three entries gives -1. A missing
    // value is already -1 and passes through.
    years->setCurrentIndex(year < years->count() ? year : -1);

    // Kept as pending; a window not yet visible applies it in showEvent, a visible one right away.
    m_pendingLowerHeight = layout.value(QStringLiteral("LowerPanelHeight"), -1).toInt();
    if (isVisible())
        applyLowerPanelHeight();
}

// The splitter shares out its height only once it has one: before the
// window is first shown the stored height waits.
void MainWindow::applyLowerPanelHeight()
{
    QSplitter *sql = m_scriptPage->sqlSplitter();
    const int lower = m_pendingLowerHeight;
    // A missing or zero height leaves the split alone, and so does a splitter with fewer than two
    // panes.
    if (lower > 0 && sql->count() >= 2) {
        QList<int> sizes = sql->sizes();
        int total = 0;
        for (int size : sizes)
            total += size;
        // The upper pane must keep at least one pixel; this also skips a splitter that has no
        // height yet. With sizes 300 and 100 and a stored height of 150, the result is 250 and
        // 150.
        if (total > lower) {
            // Only the first and last pane get height; a pane between them would be left with
            // none.
            sizes.fill(0);
            sizes.last() = lower;
            sizes.first() = total - lower;
            sql->setSizes(sizes);
        }
    }
    // Dropped even when it could not be applied, so that a later show does not undo a split the
    // user has dragged since.
    m_pendingLowerHeight = -1;
    m_scriptPage->moveSplitterToTop();
}

void MainWindow::saveLayout() const
{
    QSettings layout(m_options.layoutPath, QSettings::IniFormat);
    layout.beginGroup(QString::fromLatin1(LayoutGroup));
    // The normal geometry: a maximised window comes back maximised over the
    // size it had before.
    const QRect normal = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
    layout.setValue(QStringLiteral("Left"), normal.x());
    layout.setValue(QStringLiteral("Top"), normal.y());
    layout.setValue(QStringLiteral("Width"), normal.width());
    layout.setValue(QStringLiteral("Height"), normal.height());
    layout.setValue(QStringLiteral("State"), isMaximized() ? QStringLiteral("maximized") : QStringLiteral("normal"));
    // A splitter that was never laid out may give 0 here; the restoring code accepts only values
    // above zero and then keeps its default. The same holds for the lower panel's height.
    layout.setValue(QStringLiteral("LeftPanelWidth"), m_mainSplitter->sizes().value(0));
    const QList<int> sql = m_scriptPage->sqlSplitter()->sizes();
    if (sql.size() >= 2)
        layout.setValue(QStringLiteral("LowerPanelHeight"), sql.last());
    layout.setValue(QStringLiteral("SelectedYear"), m_core.params().selectedIndex());
    layout.endGroup();
    layout.sync();
}

// --- showing, hiding, ending ----------------------------------------------------------

void MainWindow::setBalloonRecorder(std::function<void(const QString &, const QString &)> recorder)
{
    // Once set, the recorder receives title and text in place of the tray icon, so the balloon can
    // be observed on a desktop without a tray.
    m_balloonRecorder = std::move(recorder);
}

void MainWindow::showBalloonOnce()
{
    // One flag serves closing to the tray, a hidden start and the core's own request, so the
    // balloon appears once in the window's life, whichever comes first. It is set even when there
    // is neither recorder nor tray icon to show it.
    if (m_balloonShown)
        return;
    m_balloonShown = true;
    if (m_balloonRecorder)
        m_balloonRecorder(balloonTitle(), balloonText());
    else if (m_tray)
        m_tray->showMessage(balloonTitle(), balloonText(), QSystemTrayIcon::Information);
}

void MainWindow::exitProgram()
{
    // closeEvent reads this flag to tell a real exit from a click on the close button. It has to
    // be set before close(), which delivers the event.
    m_exitAsked = true;
    close();
}

void MainWindow::toggleShown()
{
    // Goes through closeEvent like the close button, so without a tray the window is minimised
    // instead. isVisible() is true for a minimised window too.
    if (isVisible())
        close(); // hides, with the balloon the first time
    else
        showAndRaise();
}

void MainWindow::showAndRaise()
{
    // Clears only the minimised flag: a window that was maximised before comes back maximised,
    // which showNormal() would lose.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The only way to a real close. The layout is written while the window still has its geometry,
    // and exitRequested then lets the session quit the application.
    if (m_exitAsked || m_endingSession) {
        saveLayoutOnce();
        event->accept();
        Q_EMIT exitRequested();
        return;
    }
    // Closing only hides: the schedules and the synchronisation go on.
    // Without a tray to come back from, the window is minimised instead.
    event->ignore();
    // Goes by m_livesInTray and not by the icon itself, so a forced option decides here as well.
    if (!m_livesInTray) {
        showMinimized();
        return;
    }
    hide();
    showBalloonOnce();
}

void MainWindow::showEvent(QShowEvent *event)
{
    // Runs at every show, also on the return from the tray; only the start-up mark is limited to
    // the first time.
    QMainWindow::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        startupMark("window");
    }
    if (m_pendingLowerHeight > 0)
        applyLowerPanelHeight();
    else
        m_scriptPage->moveSplitterToTop();
}

void MainWindow::saveLayoutOnce()
{
    // Closing, the application's aboutToQuit and the session's finish all come here. The first
    // call wins, so a later one cannot overwrite the layout with the state of a closed window.
    if (m_layoutSaved)
        return;
    saveLayout();
    m_layoutSaved = true;
}

void MainWindow::setEndingSession(bool ending)
{
    // Set while the session manager asks and taken back by a zero timer; a close that arrives in
    // between is accepted as a real one.
    m_endingSession = ending;
}

// --- events ------------------------------------------------------------------------

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Events are only observed: each branch falls through to the base class, so the menu and the
    // logo still handle them.
    if (event->type() == QEvent::KeyRelease && (watched == this || watched == m_scriptList->contextMenu()))
        m_scriptList->hideClearScheduleItem();
    else if (watched == m_logo && event->type() == QEvent::MouseButtonRelease)
        m_scriptPage->moveSplitterToTop();
    return QMainWindow::eventFilter(watched, event);
}

// --- commands ------------------------------------------------------------------------

void MainWindow::openModal(QDialog *dialog)
{
    // The dialog deletes itself on closing and open() returns at once, so callers set it up
    // completely beforehand and keep no pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
}

// Keeps each kind of dialog to one shown window: it brings an open T forward and returns true,
// else the caller creates one. Only direct children are searched, so a dialog has to be created
// with this window as its parent to be found.
template<class T>
bool MainWindow::raiseOpen()
{
    // A closed one may wait for its deletion: only a shown one counts.
    for (T *open : findChildren<T *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (open->isVisible()) {
            open->raise();
            open->activateWindow();
            return true;
        }
    }
    return false;
}

void MainWindow::addService()
{
    if (!raiseOpen<NewServiceWizard>())
        openModal(new NewServiceWizard(m_core, this));
}

void MainWindow::showServiceProperties(const QString &serviceId)
{
    // The kind of dialog decides, not the service: while one is shown, a request for another
    // service only raises it.
    if (!raiseOpen<ServicePropertiesDialog>())
        openModal(new ServicePropertiesDialog(m_core, serviceId, this));
}

void MainWindow::removeService(const QString &serviceId)
{
    confirmAndRemoveService(m_core, serviceId, this);
}

void MainWindow::editSchedule(const ScriptKey &key)
{
    if (key.isNull() || raiseOpen<TaskDialog>())
        return;
    auto *dialog = new TaskDialog(m_core, key, this);
    // Several scripts selected in the list, the one asked for among them:
    // they all get the schedule.
    const QList<ScriptKey> selected = m_scriptList->selectedKeys();
    // A selection that does not contain the requested script is ignored, and only that script gets
    // the schedule.
    if (selected.size() > 1 && selected.contains(key)) {
        QList<ScriptKey> keys = selected;
        // Moves the requested script to the front and keeps the order of the others: A, B, C with
        // C requested becomes C, A, B.
        keys.move(keys.indexOf(key), 0); // the window shows the first
        dialog->setKeys(keys);
    }
    openModal(dialog);
}

void MainWindow::clearScheduleSettings(const ScriptKey &)
{
    // The key sent by the list is not used; the action is triggered as it stands.
    m_clearSchedules->trigger();
}

void MainWindow::showManual()
{
    if (!raiseOpen<ManualWindow>())
        openModal(new ManualWindow(m_core, this));
}

void MainWindow::showAbout()
{
    if (raiseOpen<AboutDialog>())
        return;
    // Opened through openModal and not AboutDialog::showAbout, which would block here in an event
    // loop of its own.
    auto *dialog = new AboutDialog(m_core, this);
    // The size has to be final before the centre is worked out from it.
    dialog->adjustSize();
    // Centred on the screen, not on the window that opened it.
    if (QScreen *screen = dialog->screen())
        dialog->move(screen->availableGeometry().center() - dialog->rect().center());
    openModal(dialog);
}

void MainWindow::checkForUpdate()
{
    m_updatePrompt->checkNow();
}

void MainWindow::showEventsList()
{
    if (!raiseOpen<EventsListDialog>())
        openModal(new EventsListDialog(m_core, this));
}

void MainWindow::showOutbox()
{
    if (!raiseOpen<OutboxDialog>())
        openModal(new OutboxDialog(m_core, this));
}

void MainWindow::showSelfCheck()
{
    // A window already shown is only raised, so a check in progress is not started again.
    if (m_selfCheck && m_selfCheck->isVisible()) {
        m_selfCheck->raise();
        m_selfCheck->activateWindow();
        return;
    }
    // Unlike the dialogs opened by openModal, this one is not set to delete itself here: the same
    // window is opened again later, and each opening starts a new check.
    if (!m_selfCheck)
        m_selfCheck = new SelfCheckWindow(m_core, this);
    m_selfCheck->setWindowModality(Qt::ApplicationModal);
    m_selfCheck->open();
    m_selfCheck->startCheck();
}

// --- input views -----------------------------------------------------------------

// The input form and grid stand in the place of the SQL text; the view of
// the script shown says which one is seen.
void MainWindow::buildInputViews()
{
    QStackedWidget *stack = m_scriptPage->editorStack();
    m_inputForm = new InputForm(m_core, stack);
    m_inputGrid = new InputGrid(m_core, stack);
    // Both join the stack that already holds the SQL viewer; showEditorForView picks one by
    // pointer, so their order in the stack does not matter.
    stack->addWidget(m_inputForm);
    stack->addWidget(m_inputGrid);
    connect(&m_core.browser(), &ScriptBrowser::viewChanged, this, &MainWindow::showEditorForView);
    connect(m_scriptPage->saveButton(), &QToolButton::clicked, this, &MainWindow::saveInput);
    connect(m_scriptPage->eventsListButton(), &QToolButton::clicked, this, &MainWindow::showEventsList);
    // Sets the editor for the view the browser holds now; later changes arrive through
    // viewChanged.
    showEditorForView();
}

void MainWindow::showEditorForView()
{
    const ScriptBrowser &browser = m_core.browser();
    const bool input = isInputKind(scriptKindOf(browser.view().dbVender));
    // The input view is asked for only when the script is of an input kind. Any other script
    // counts as None, which shows the SQL text and hides the save button.
    const InputView::Kind kind = input ? browser.inputView().kind : InputView::Kind::None;
    QStackedWidget *stack = m_scriptPage->editorStack();
    if (kind == InputView::Kind::Form)
        stack->setCurrentWidget(m_inputForm);
    else if (kind == InputView::Kind::Grid)
        stack->setCurrentWidget(m_inputGrid);
    else
        stack->setCurrentWidget(m_scriptPage->sqlViewer());
    m_scriptPage->saveButton()->setVisible(kind != InputView::Kind::None);
}

// "บันทึก" of the page: the row being edited is written to the data file.
void MainWindow::saveInput()
{
    // An error leaving this slot would end up in the application's notify guard, which only writes
    // it to stderr; caught here, the user sees that saving failed.
    try {
        m_core.input().savePendingInput();
    } catch (const Error &e) {
        messageBoxes::inform(this, {QMessageBox::Critical, QStringLiteral("Error"), e.message()});
    }
}

void MainWindow::openSettings()
{
    // Modal for the window, without a loop of its own: timers and scheduled
    // runs go on behind it.
    if (raiseOpen<SettingsDialog>())
        return;
    auto *dialog = new SettingsDialog(m_core, this);
    // The parameters shown may come from the settings just changed.
    connect(dialog, &QDialog::finished, m_scriptPage, &ScriptPage::refreshParameters);
    openModal(dialog);
}

void MainWindow::synchronize()
{
    m_core.services().startSync();
    // Looks at the queue right after the request, so the commands go off without waiting for the
    // jobStarted signal if it is already busy.
    updateBusyState();
}

void MainWindow::runSelected(bool submit)
{
    // Read once and captured by value: the selection may change while the batch lets the event
    // loop turn, but the scripts to run stay the same.
    const QList<ScriptKey> keys = m_scriptList->selectedKeys();
    if (submit)
        runBatch([this, keys] { m_core.batch().runAndSubmit(keys); });
    else
        runBatch([this, keys] {
            // Without submitting, each key goes to the run controller in turn; with submitting,
            // the batch runner gets the whole list. An empty selection does nothing here.
            for (const ScriptKey &key : keys)
                m_core.runs().run(key);
        });
}

void MainWindow::runAll(bool submit)
{
    if (submit)
        runBatch([this] { m_core.batch().runAndSubmitAll(); });
    else
        runBatch([this] { m_core.batch().runAll(); });
}

// A batch waits for each script while the event loop turns; its commands
// stay off until it ends so that a second one is not started inside it.
void MainWindow::runBatch(const std::function<void()> &batch)
{
    // A request made while a batch or any queued job runs is dropped, not kept for later. This
    // also covers the list's own signals, which do not pass through the disabled actions.
    if (m_batchRunning || m_core.jobs().isBusy())
        return;
    m_batchRunning = true;
    updateBusyState();
    // Errors are caught here so that the lines below still run; with the flag left set, every
    // later batch would be refused.
    try {
        batch();
    } catch (const Error &e) {
        messageBoxes::inform(this, {QMessageBox::Critical, QStringLiteral("Quorvalindex"), e.message()});
    }
    m_batchRunning = false;
    updateBusyState();
}

void MainWindow::showCoreMessage(const QString &text)
{
    messageBoxes::inform(this, {QMessageBox::Information, QStringLiteral("Quorvalindex"), text});
}

void MainWindow::showProgress(const QString &text)
{
    // The text replaces the previous one, so the area shows the latest stage only.
    m_progressText->setText(text);
    m_progressArea->show();
}

void MainWindow::updateBusyState()
{
    // Both sources are needed: between two scripts of a batch the queue can be idle for a moment,
    // and m_batchRunning then keeps the commands off. The state is worked out anew at each call,
    // so extra calls do no harm.
    const bool busy = m_batchRunning || m_core.jobs().isBusy();
    for (QAction *action : m_batchActions)
        action->setEnabled(!busy);
    m_syncAction->setEnabled(!busy);
    m_syncToolAction->setEnabled(!busy);
    m_progressArea->setVisible(busy);
    // Cleared when idle so that the next job does not open with the last one's text.
    if (!busy)
        m_progressText->clear();
}

// The last argument of setAutoStart means remove, hence the negation. The core's folder ends with
// a slash, and cleanPath turns /srv/qv/ into /srv/qv, the form the autostart command also passes
// on, so both ways write the same arguments for a folder.
void MainWindow::toggleAutoStart(bool on)
{
    // A failure is not reported: the next start shows the real state.
    platform::setAutoStart(m_options.programPath, autoStartArguments(QDir::cleanPath(m_core.appDir())), !on);
}

} // namespace qv::ui
