#pragma once

#include <QObject>
#include <QTimer>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/ScriptView.h"
#include "catalog/CatalogTree.h"
#include "data/AppSettings.h"
#include "data/HospitalProfile.h"
#include "data/Stores.h"
#include "util/Clock.h"
#include "util/LogPage.h"

namespace qv {

class EventList;
class InputDataset;
class ScriptTemplates;
class SubmitCommand;
class SqlTraceLog;
struct InputView;
class ScriptSynchronizer;
struct DatabaseEntries;
struct ServiceContext;
class ReportParams;
class ScheduledEvent;
class ScriptRunner;
class SecretProtector;
struct ScheduleSettings;

// A script is identified by its service's id and its own id together.
struct ScriptKey
{
    QString parentId;
    QString id;
    bool operator==(const ScriptKey &) const = default;
};

// Who asked for a submission: only the button (and the batch commands, which
// press it) get a closing alert.
enum class SubmitSender { Button, ScheduleEvent, CommandLine };

// The program without its windows: it owns everything that lives for the
// whole run (stores, catalog, profile, scheduled events, timers, the log page
// and the state of the script view), and every command of the main window is
// a method here. The desktop windows show this state; the command line and
// the tests drive the same methods.
class AppCore : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString appDir;     // the application folder
        QString exeName = QStringLiteral("quorvalindex");
        QString keyFolder;  // per-user key folder for stored passwords ("" = user's config folder)
    };

    AppCore(const Clock &clock, const Options &options, QObject *parent = nullptr);
    ~AppCore() override;

    // The start-up steps of the main window without the window: year list,
    // folders Tmp and Export, profile, stores, event list, catalog with
    // schedules, Timer1. Throws qv::Error when a store cannot be read; the
    // later steps are then skipped.
    void start(const QStringList &arguments);
    // The orderly end: every scheduled event stopped and freed, pending
    // store changes written.
    void shutdown();

    // --- what the core owns -------------------------------------------------
    const Clock &clock() const { return m_clock; }
    QString appDir() const { return m_appDir; } // with a trailing separator
    QString settingsPath() const;
    Stores &stores() { return m_stores; }
    CatalogTree &catalog() { return m_catalog; }
    const HospitalProfile &profile() const { return m_profile; }
    void setProfile(const HospitalProfile &profile);
    // The settings command without its window: looks the unit code up in
    // hospitals.xml and saves it as the profile. Throws qv::Error when the
    // directory is missing, the code is not in it, or the file cannot be written.
    void setUnit(const QString &hoscode);
    AppSettings &settings() { return m_settings; }
    EventList &events() { return *m_events; }
    LogPage &log() { return m_log; }
    LogPage &diagnosticLog() { return m_memoLogs; }
    Notifier &notifier() { return m_notifier; }
    ReportParams &params() { return *m_params; }
    SecretProtector &secrets() { return *m_secrets; }
    const ScriptView &view() const { return m_view; }
    QTimer &timer1();
    ScriptSynchronizer &synchronizer() { return *m_sync; }
    QString statusPanel(int index) const { return m_status.value(index); }

    // The clear form of a stored password, at the moment of use.
    QString unprotect(const QString &stored) const;

    // --- selection ------------------------------------------------------------
    CatalogNode *selectedNode() const { return m_catalog.selected(); }
    TDataObject *selectedScript() const;
    TQuorvalindex *selectedService() const;
    // Focus moved in the script list to this row: selects its catalog node.
    bool focusScriptRow(const ScriptKey &key);
    // A catalog node was selected: the selection handling of the script view.
    void selectNode(CatalogNode *node);
    void tvScriptListChange(CatalogNode *node);
    // All script rows of the list, in its order (by service, then title).
    QList<ScriptKey> allScriptKeys();

    // --- commands --------------------------------------------------------------
    enum class RunOutcome { NeedsSettings, NoScript, Succeeded, Failed };
    RunOutcome btnRunClick();
    // True when the data reached at least one upload address.
    bool btnSubmitClick(SubmitSender sender);
    void btnSyncClick();

    // Registers a service (the connection dialog's Next and Finish without
    // the window) and fetches its scripts; restUser/restPassword are the
    // service's own credentials (empty: the default ones). Throws qv::Error
    // with the message the dialog would show; nothing is written then.
    CatalogNode *addService(const QString &typedAddress, const QStringList &uploadUrls,
                            const DatabaseEntries &database, const QString &restUser = QString(),
                            const QString &restPassword = QString());
    // Removes a service with its scripts, rows and scheduled events.
    void removeService(const QString &serviceId);

    // Batch commands: run and submit the given scripts; run all; run and
    // submit all. Scripts that cannot be located are skipped; a failure that
    // the run or the submission passes on ends the batch (thrown).
    void runAndSubmit(const QList<ScriptKey> &keys);
    void runAll();
    void runAndSubmitAll();

    // The schedule command for the given scripts, "Clear schedule setting",
    // and the events list on the log page.
    void scheduleScripts(const QList<ScriptKey> &keys, const ScheduleSettings &settings);
    void clearAllSchedules();
    void listEvents();

    // The input rows of the selected input script, and what its form or
    // grid shows.
    InputDataset &input() { return *m_input; }
    const InputView &inputView() const { return *m_inputView; }
    SubmitCommand &submitCommand() { return *m_submit; }

    // Locates the scripts store on a script row (parent_id and id together).
    bool locateScriptRow(const ScriptKey &key);

Q_SIGNALS:
    void statusPanelChanged(int index, const QString &text);
    void viewChanged();
    void openSettingsRequested();
    void balloonRequested();
    void catalogChanged();

private:
    // Runs what a timer or a synchronisation started on its own: nobody
    // waits for the outcome, so a failure goes to the log page and the
    // program goes on.
    void runUnattended(const std::function<void()> &work);
    void registerSchedule(DataTable &scripts);
    void onScheduleFired(ScheduledEvent &event);
    void moveListTo(const TQuorvalindex &service, const TDataObject &script);
    void setStatus(int index, const QString &text);
    QString checkScript(const TQuorvalindex &service, TDataObject &script);

    const Clock &m_clock;
    QString m_appDir;
    QString m_exeName;
    QString m_keyFolder;
    Stores m_stores;
    CatalogTree m_catalog;
    HospitalProfile m_profile;
    AppSettings m_settings;
    LogPage m_log;
    LogPage m_memoLogs;
    Notifier m_notifier;
    std::unique_ptr<SecretProtector> m_secrets;
    std::unique_ptr<ReportParams> m_params;
    std::unique_ptr<ScriptRunner> m_runner;
    std::unique_ptr<EventList> m_events;
    ScriptView m_view;
    std::unique_ptr<ServiceContext> m_serviceContext;
    std::unique_ptr<ScriptSynchronizer> m_sync;
    QStringList m_status;
    std::unique_ptr<InputDataset> m_input;
    std::unique_ptr<ScriptTemplates> m_templates;
    std::unique_ptr<InputView> m_inputView;
    std::unique_ptr<SubmitCommand> m_submit;
    std::unique_ptr<SqlTraceLog> m_trace; // the database trace on the log page
    bool m_started = false;
};

} // namespace qv
