#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/ScriptKey.h"
#include "catalog/CatalogTree.h"
#include "data/AppSettings.h"
#include "data/HospitalProfile.h"
#include "data/Stores.h"
#include "util/Clock.h"
#include "util/LogPage.h"

class QTimer;

namespace qv {

class BatchRunner;
class EventList;
class InputDataset;
class JobQueue;
class Outbox;
class OutboxController;
class ReportParams;
class RunController;
class ScheduleController;
class ScriptBrowser;
class ScriptSynchronizer;
class SecretProtector;
class ServiceController;
class SqlTraceLog;
struct ServiceContext;

// The composition root of the program without its windows: it owns what
// lives for the whole run (stores, catalog, profile, scheduled events, the
// log page) and wires the controllers that do the work. The desktop
// windows, the command line and the tests all drive the same controllers.
class AppCore : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString appDir; // the application folder
        QString exeName = QStringLiteral("quorvalindex");
        QString keyFolder; // per-user key folder for stored passwords ("" = user's config folder)
        // This process holds the folder (its lock): start() may clear what a
        // holder before it left behind in Tmp.
        bool holdsFolder = false;
    };

    AppCore(const Clock &clock, const Options &options, QObject *parent = nullptr);
    ~AppCore() override;

    // The start-up steps of the main window without the window: year list,
    // folders Tmp and Export, profile, stores, event list, catalog with
    // schedules, the synchronisation timer. Throws qv::Error when a store
    // cannot be read; the later steps are then skipped.
    void start(const QStringList &arguments);
    // The orderly end: every scheduled event stopped and freed, pending
    // store changes written.
    void shutdown();

    // --- the controllers ---------------------------------------------------------
    RunController &runs() { return *m_runs; }
    ScriptBrowser &browser() { return *m_browser; }
    BatchRunner &batch() { return *m_batch; }
    ScheduleController &schedules() { return *m_schedules; }
    ServiceController &services() { return *m_services; }
    JobQueue &jobs() { return *m_jobs; }
    // What the collectors have not acknowledged yet, and its retries.
    OutboxController &outbox() { return *m_outbox; }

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
    // The input rows of the input script shown.
    InputDataset &input() { return *m_input; }
    QString statusPanel(int index) const { return m_status.value(index); }

    // The clear form of a stored password, at the moment of use.
    QString unprotect(const QString &stored) const;

Q_SIGNALS:
    void statusPanelChanged(int index, const QString &text);
    void openSettingsRequested();
    void balloonRequested();
    void catalogChanged();

private:
    // Runs what a timer or a synchronisation started on its own: nobody
    // waits for the outcome, so a failure goes to the log page and the
    // program goes on.
    void runUnattended(const std::function<void()> &work);
    void setStatus(int index, const QString &text);
    void registerStoredSchedules();

    const Clock &m_clock;
    QString m_appDir;
    QString m_exeName;
    QString m_keyFolder;
    bool m_holdsFolder = false;
    Stores m_stores;
    CatalogTree m_catalog;
    HospitalProfile m_profile;
    AppSettings m_settings;
    LogPage m_log;
    LogPage m_memoLogs;
    Notifier m_notifier;
    std::unique_ptr<SecretProtector> m_secrets;
    std::unique_ptr<ReportParams> m_params;
    std::unique_ptr<EventList> m_events;
    std::unique_ptr<InputDataset> m_input;
    std::unique_ptr<JobQueue> m_jobs; // the worker thread for long work
    std::unique_ptr<RunController> m_runs;
    std::unique_ptr<ScriptBrowser> m_browser;
    std::unique_ptr<ScheduleController> m_schedules;
    std::unique_ptr<BatchRunner> m_batch;
    std::unique_ptr<ServiceContext> m_serviceContext;
    std::unique_ptr<ServiceController> m_services;
    std::unique_ptr<Outbox> m_outboxStore;
    std::unique_ptr<OutboxController> m_outbox;
    std::unique_ptr<SqlTraceLog> m_trace; // the database trace on the log page
    QStringList m_status;
    bool m_started = false;
};

} // namespace qv
