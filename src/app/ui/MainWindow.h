#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>

#include "app/ScriptKey.h"

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QWidget;

namespace qv {
class AppCore;

namespace ui {

class AlertManager;
class ClearSchedulesAction;
class HistoryPage;
class LogsPage;
class ScriptListView;
class ScriptPage;
class SelfCheckWindow;
class UpdatePrompt;

// The program's window: toolbar, menus, the script list on the left, the
// pages Script / Logs / history on the right, the status bar with the
// progress of the job in progress, and the tray icon. Closing it only hides
// it to the tray; the program ends through Exit or the end of the session.
// Every command calls the core; the window only shows its state.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    struct Options
    {
        QString layoutPath;  // layout.ini of the application folder
        QString programPath; // the executable the auto-start entry starts
        // Whether the program lives in a system tray (nullopt: ask the
        // desktop). Without one, closing minimises instead of hiding, so
        // the window is never out of reach.
        std::optional<bool> tray;
    };

    MainWindow(AppCore &core, const Options &options, QWidget *parent = nullptr);
    ~MainWindow() override;

    static QString balloonTitle();
    static QString balloonText();

    // Restores size, position, state and the left panel's width from the
    // layout file (nothing stored: the design sizes stay).
    void restoreLayout();
    // Restores what depends on the year list built at start-up: the selected
    // year (nothing stored: no year selected) and the lower panel's height.
    void restoreYearAndPanels();
    void saveLayout() const;
    // What the end of the program writes, once: the layout.
    void saveLayoutOnce();
    // Set while the user's session ends: a close request then closes for real.
    void setEndingSession(bool ending);

    // The balloon goes to `recorder` instead of the tray when one is set
    // (tests; desktops without a tray).
    void setBalloonRecorder(std::function<void(const QString &title, const QString &text)> recorder);
    bool livesInTray() const { return m_livesInTray; }

    ScriptListView *scriptList() const { return m_scriptList; }
    ScriptPage *scriptPage() const { return m_scriptPage; }
    UpdatePrompt *updatePrompt() const { return m_updatePrompt; }

public Q_SLOTS:
    // A real end of the program (File "E&xit", the tray's "ปิดโปรแกรม").
    void exitProgram();
    // The tray icon's click and "ซ่อน/แสดง โปรแกรม".
    void toggleShown();
    void showAndRaise();
    // Shows the balloon the first time in this run, later calls do nothing.
    void showBalloonOnce();
    void openSettings();

    // Commands with windows of their own. Each opens modal for the window
    // without a loop of its own, so timers and scheduled runs go on behind.
    void addService();
    void showServiceProperties(const QString &serviceId);
    void removeService(const QString &serviceId);
    void editSchedule(const qv::ScriptKey &key);
    void clearScheduleSettings(const qv::ScriptKey &key);
    void showManual();
    void showAbout();
    void checkForUpdate();
    void showEventsList();
    // The uploads not acknowledged yet, with Retry now and Drop.
    void showOutbox();
    // "Check": the self-check in a window of its own, on a thread of its own.
    void showSelfCheck();

Q_SIGNALS:
    // The window closed for real: the program ends.
    void exitRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildActions();
    void buildMenus();
    void buildToolBar();
    void buildCentre();
    void buildStatusBar();
    void buildTray();
    void connectCore();
    // Opens `dialog` (deleted when closed) modal for the window.
    void openModal(QDialog *dialog);
    // Raises the open dialog of type T instead of opening a second one.
    template<class T>
    bool raiseOpen();
    void buildInputViews();
    void showEditorForView();
    void saveInput();
    void synchronize();
    void runSelected(bool submit);
    void runAll(bool submit);
    void runBatch(const std::function<void()> &batch);
    void showCoreMessage(const QString &text);
    void showProgress(const QString &text);
    void updateBusyState();
    void toggleAutoStart(bool on);
    void applyLowerPanelHeight();

    AppCore &m_core;
    Options m_options;
    bool m_livesInTray = true;
    bool m_exitAsked = false;     // a real exit was asked for
    bool m_endingSession = false; // the user's session ends: close for real
    bool m_balloonShown = false;
    bool m_layoutSaved = false;
    bool m_shownOnce = false;
    bool m_batchRunning = false;
    int m_pendingLowerHeight = -1; // stored height waiting for the first show
    std::function<void(const QString &, const QString &)> m_balloonRecorder;

    QSplitter *m_mainSplitter = nullptr;
    ScriptListView *m_scriptList = nullptr;
    ScriptPage *m_scriptPage = nullptr;
    LogsPage *m_logsPage = nullptr;
    HistoryPage *m_historyPage = nullptr;
    QTabWidget *m_pages = nullptr;
    QLabel *m_logo = nullptr;
    QList<QLabel *> m_statusPanels;
    QWidget *m_progressArea = nullptr;
    QLabel *m_progressText = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    AlertManager *m_alerts = nullptr;
    UpdatePrompt *m_updatePrompt = nullptr;
    ClearSchedulesAction *m_clearSchedules = nullptr;
    QWidget *m_inputForm = nullptr;
    QWidget *m_inputGrid = nullptr;
    // Kept (hidden) once opened: a check under way uses the core until it ends.
    SelfCheckWindow *m_selfCheck = nullptr;

    QAction *m_addAction = nullptr;
    QAction *m_addToolAction = nullptr;
    QAction *m_autoStartAction = nullptr;
    QAction *m_syncAction = nullptr;
    QAction *m_syncToolAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_settingsToolAction = nullptr;
    QAction *m_outboxAction = nullptr;
    QAction *m_checkAction = nullptr;
    QAction *m_exitAction = nullptr;
    QList<QAction *> m_batchActions;
    QAction *m_manualAction = nullptr;
    QAction *m_updateAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_toggleShownAction = nullptr;
    QAction *m_trayExitAction = nullptr;
};

} // namespace ui
} // namespace qv
