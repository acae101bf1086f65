#include "app/AppCore.h"

#include <QDir>
#include <QTimer>

#include "app/BatchRunner.h"
#include "app/OutboxController.h"
#include "app/RunController.h"
#include "app/ScheduleController.h"
#include "app/ScriptBrowser.h"
#include "app/ServiceController.h"
#include "catalog/InputDataset.h"
#include "data/HospitalSettings.h"
#include "data/IniFile.h"
#include "platform/SecretProtector.h"
#include "run/JobQueue.h"
#include "run/ReportParams.h"
#include "run/ResultSpill.h"
#include "run/SqlMonitor.h"
#include "schedule/EventList.h"
#include "service/ServiceContext.h"
#include "util/Error.h"
#include "util/StartupMark.h"

namespace qv {

namespace {

QString withSeparator(const QString &dir)
{
    QString d = QDir::cleanPath(QDir(dir).absolutePath());
    if (!d.endsWith(QLatin1Char('/')))
        d += QLatin1Char('/');
    return d;
}

// Section [outbox], key retry_days: how long unacknowledged uploads are retried.
int outboxRetryDays(const QString &iniPath)
{
    IniFile ini(iniPath);
    ini.load();
    bool ok = false;
    const int days = ini.value(QStringLiteral("outbox"), QStringLiteral("retry_days")).toInt(&ok);
    return ok && days >= 0 ? days : Outbox::DefaultRetryDays;
}

} // namespace

AppCore::AppCore(const Clock &clock, const Options &options, QObject *parent)
    : QObject(parent),
      m_clock(clock),
      m_appDir(withSeparator(options.appDir)),
      m_exeName(options.exeName),
      m_keyFolder(options.keyFolder),
      m_holdsFolder(options.holdsFolder),
      m_log(clock),
      m_memoLogs(clock),
      m_secrets(SecretProtector::create(options.keyFolder)),
      m_status({QStringLiteral("Quorvalindex " QUORVALINDEX_VERSION), QString(), QString(),
                QStringLiteral("Last script sync: N/A")})
{
    m_params = std::make_unique<ReportParams>([this] { return m_profile; }, m_clock);
    m_stores.setFolder(m_appDir);
    m_events = std::make_unique<EventList>(m_clock);
    m_input = std::make_unique<InputDataset>(
        [params = m_params.get()](const QString &value) { return params->paramValue(value); }, m_appDir);
    m_input->setCatalog(&m_catalog); // a synchronisation may free the script of the rows on hand

    m_jobs = std::make_unique<JobQueue>();
    m_runs = std::make_unique<RunController>(RunController::Deps{
        m_catalog, m_stores, *m_params, *m_input, m_events.get(), m_clock, m_notifier, m_appDir,
        [this](const QString &stored) { return unprotect(stored); }, [this] { return m_profile; }, *m_jobs});
    connect(m_runs.get(), &RunController::openSettingsRequested, this, &AppCore::openSettingsRequested);
    m_outboxStore = std::make_unique<Outbox>(m_appDir, m_clock);
    m_outbox = std::make_unique<OutboxController>(*m_outboxStore, m_stores, *m_jobs, m_clock, m_log);
    m_runs->setOutbox(m_outboxStore.get());
    m_browser = std::make_unique<ScriptBrowser>(m_catalog, m_stores, *m_params, *m_input, m_appDir, m_log, *m_runs);
    m_schedules = std::make_unique<ScheduleController>(m_stores, *m_events, m_log, m_clock, m_notifier, *m_runs);
    connect(m_schedules.get(), &ScheduleController::schedulesChanged, this, &AppCore::catalogChanged);
    m_batch = std::make_unique<BatchRunner>(m_stores, *m_runs);

    m_serviceContext.reset(new ServiceContext{m_stores, m_catalog, *m_events, m_log, m_memoLogs, m_notifier, m_clock,
                                              m_settings, *m_secrets, [this] {
                                                  // After a synchronisation: the script shown may be one
                                                  // whose database is out of reach.
                                                  runUnattended([this] { m_browser->reselect(); });
                                              }});
    m_services = std::make_unique<ServiceController>(
        *m_serviceContext, *m_jobs, [this](const std::function<void()> &work) { runUnattended(work); });
    connect(m_services.get(), &ServiceController::statusTextChanged, this,
            [this](const QString &text) { setStatus(3, text); });
    connect(m_services.get(), &ServiceController::catalogChanged, this, [this] {
        if (m_catalog.services().empty())
            m_browser->reset();
        Q_EMIT catalogChanged();
    });
    // A command in progress traces on its script's own log.
    m_trace = std::make_unique<SqlTraceLog>([this]() -> LogPage & {
        LogPage *active = m_runs ? m_runs->activeLog() : nullptr;
        return active ? *active : m_log;
    });
}

void AppCore::runUnattended(const std::function<void()> &work)
{
    try {
        work();
    } catch (const Error &e) {
        m_log.addException(e.typeName(), e.message());
    } catch (const std::exception &e) {
        m_log.addException(QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
    } catch (...) {
        m_log.addException(QStringLiteral("Exception"), QStringLiteral("unknown error"));
    }
}

AppCore::~AppCore()
{
    // The events go first: none may fire into a half-destroyed core.
    m_services.reset();
    m_events->clear();
    // The worker ends before what its jobs report to.
    m_runs.reset();
    m_outbox.reset();
}

QString AppCore::settingsPath() const
{
    return m_appDir + m_exeName + QStringLiteral(".ini");
}

QString AppCore::unprotect(const QString &stored) const
{
    return m_secrets->unprotect(stored);
}

void AppCore::setStatus(int index, const QString &text)
{
    while (m_status.size() <= index)
        m_status << QString();
    m_status[index] = text;
    Q_EMIT statusPanelChanged(index, text);
}

void AppCore::setProfile(const HospitalProfile &profile)
{
    m_profile = profile;
    setStatus(1, profile.hoscode);
    setStatus(2, profile.hosname);
}

void AppCore::setUnit(const QString &hoscode)
{
    HospitalProfile profile = m_profile;
    HospitalSettings settings(profile, settingsPath(), m_appDir + HospitalSettings::DirectoryFile);
    if (!settings.open())
        throw Error(HospitalSettings::MissingDirectoryText + QStringLiteral(" (") + m_appDir
                    + HospitalSettings::DirectoryFile + QStringLiteral(")"));
    settings.setCode(hoscode);
    if (!settings.tickShown())
        throw Error(QStringLiteral("The unit code \"%1\" is not in %2").arg(hoscode, HospitalSettings::DirectoryFile));
    if (settings.saveEnabled())
        settings.save();
    setProfile(profile);
}

void AppCore::start(const QStringList &arguments)
{
    m_params->buildYearList();
    QDir dir(m_appDir);
    dir.mkpath(QStringLiteral("Tmp"));
    dir.mkpath(QStringLiteral("Export"));
    // A result's rows live in Tmp while it is open; a holder that was
    // killed could not remove them.
    if (m_holdsFolder)
        ResultSpill::removeLeftovers(dir.filePath(QStringLiteral("Tmp")));
    setProfile(HospitalSettings::readProfile(settingsPath()));
    m_settings = AppSettings::read(settingsPath());

    // The catalog is built and the schedules registered while the history is
    // still being read; they count only once every store has loaded: a
    // history that cannot be read leaves them out, and the scripts without
    // the next runs the registration corrected.
    m_stores.beginLoad(m_appDir);
    const DataTable::Snapshot scriptsAsLoaded = m_stores.scriptsTable.snapshot();
    DataTable &services = m_stores.servicesTable;
    for (services.first(); !services.eof(); services.next())
        m_catalog.updateServiceBranchFromTables(services.text(QStringLiteral("id")), services, m_stores.scriptsTable);
    registerStoredSchedules();
    try {
        m_stores.finishLoad();
    } catch (...) {
        m_events->clear();
        m_stores.scriptsTable.restore(scriptsAsLoaded);
        while (!m_catalog.services().empty())
            m_catalog.deleteServiceNode(m_catalog.services().back().get());
        throw;
    }
    Q_EMIT catalogChanged();

    if (arguments.contains(QStringLiteral("hello")))
        Q_EMIT balloonRequested();
    m_services->syncTimer().start();
    m_outboxStore->setRetryDays(outboxRetryDays(settingsPath()));
    // The outbox is read at every check: what a run before this one left
    // unacknowledged is retried as well.
    m_outbox->timer().start();
    m_started = true;
    startupMark("core");
}

// Every stored schedule of a registered service, service by service in
// the services' order and by script id within each, as the catalog lists them.
void AppCore::registerStoredSchedules()
{
    DataTable &services = m_stores.servicesTable;
    DataTable &scripts = m_stores.scriptsTable;
    if (services.isEmpty())
        return;
    const QString previousOrder = scripts.activeIndex();
    scripts.setIndexFieldNames({QStringLiteral("parent_id"), QStringLiteral("id")});
    const int planAt = scripts.fieldIndex(QStringLiteral("event_cron_string"));
    for (services.first(); !services.eof(); services.next()) {
        scripts.setMasterRestriction({QStringLiteral("parent_id")}, {services.text(QStringLiteral("id"))});
        for (scripts.first(); !scripts.eof(); scripts.next())
            if (planAt >= 0 && !scripts.value(planAt).toString().isEmpty())
                m_schedules->registerStored(scripts);
    }
    scripts.clearMasterRestriction();
    scripts.setActiveIndex(previousOrder);
}

void AppCore::shutdown()
{
    m_services->syncTimer().stop();
    m_outbox->timer().stop();
    m_events->clear();
    if (!m_started)
        return;
    // Next-run times corrected in memory at start-up are written now.
    if (m_stores.scriptsTable.hasPendingChanges())
        m_stores.saveScripts();
    m_started = false;
}

} // namespace qv
