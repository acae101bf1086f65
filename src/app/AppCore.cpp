#include "app/AppCore.h"

#include <QDir>
#include <QLocale>

#include "catalog/InputDataset.h"
#include "catalog/InputView.h"
#include "catalog/ScriptDocument.h"
#include "catalog/ScriptTemplates.h"
#include "data/HospitalSettings.h"
#include "platform/SecretProtector.h"
#include "run/ReportParams.h"
#include "run/ScriptConnection.h"
#include "run/ScriptQuery.h"
#include "run/ScriptRunner.h"
#include "run/SqlMonitor.h"
#include "run/SubmitCommand.h"
#include "schedule/EventList.h"
#include "schedule/ScheduleDisplay.h"
#include "schedule/ScheduleRegistration.h"
#include "schedule/ScheduleRowStore.h"
#include "schedule/ScheduledEvent.h"
#include "service/ScriptSynchronizer.h"
#include "service/ServiceContext.h"
#include "service/ServiceMaintenance.h"
#include "service/ServiceRegistration.h"
#include "util/Error.h"

namespace qv {

namespace {

QString withSeparator(const QString &dir)
{
    QString d = QDir::cleanPath(QDir(dir).absolutePath());
    if (!d.endsWith(QLatin1Char('/')))
        d += QLatin1Char('/');
    return d;
}

bool isInputResult(const QString &result)
{
    return result == CheckResult::FormInput || result == CheckResult::DataGrid;
}

} // namespace

AppCore::AppCore(const Clock &clock, const Options &options, QObject *parent)
    : QObject(parent),
      m_clock(clock),
      m_appDir(withSeparator(options.appDir)),
      m_exeName(options.exeName),
      m_keyFolder(options.keyFolder),
      m_log(clock),
      m_memoLogs(clock),
      m_secrets(SecretProtector::create(options.keyFolder)),
      m_status({QStringLiteral("Quorvalindex " QUORVALINDEX_VERSION), QString(), QString(),
                QStringLiteral("Last script sync: N/A")})
{
    m_params = std::make_unique<ReportParams>([this] { return m_profile; }, m_clock);
    m_runner = std::make_unique<ScriptRunner>(*m_params, m_clock, m_log, m_notifier,
                                              [this](const QString &stored) { return unprotect(stored); });
    connect(m_runner.get(), &ScriptRunner::openSettingsRequested, this, &AppCore::openSettingsRequested);
    m_stores.setFolder(m_appDir);
    m_events = std::make_unique<EventList>(m_clock);
    m_serviceContext.reset(new ServiceContext{m_stores, m_catalog, *m_events, m_log, m_memoLogs, m_notifier, m_clock,
                                              m_settings, *m_secrets, [this] {
                                                  // After a synchronisation: the script shown may be one
                                                  // whose database is out of reach.
                                                  if (CatalogNode *node = m_catalog.selected())
                                                      runUnattended([&] { tvScriptListChange(node); });
                                              }});
    m_sync = std::make_unique<ScriptSynchronizer>(*m_serviceContext);
    // The timer's tick goes through the core, so that nothing a
    // synchronisation throws reaches the event loop and ends the program.
    disconnect(&m_sync->Timer1(), &QTimer::timeout, m_sync.get(), nullptr);
    connect(&m_sync->Timer1(), &QTimer::timeout, this, [this] { runUnattended([this] { m_sync->btnSyncClick(); }); });
    m_input = std::make_unique<InputDataset>(
        [params = m_params.get()](const QString &value) { return params->ApplyReportParams(value); }, m_appDir);
    m_input->setCatalog(&m_catalog); // a synchronisation may free the script of the rows on hand
    m_templates = std::make_unique<ScriptTemplates>(*m_input, m_appDir);
    m_inputView = std::make_unique<InputView>();
    m_trace = std::make_unique<SqlTraceLog>(m_log);
    m_submit = std::make_unique<SubmitCommand>(m_stores, *m_params, *m_input, m_events.get(), m_clock, m_log,
                                               m_notifier, m_appDir);
    connect(m_sync.get(), &ScriptSynchronizer::statusTextChanged, this, [this](const QString &text) { setStatus(3, text); });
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

QTimer &AppCore::timer1()
{
    return m_sync->Timer1();
}

AppCore::~AppCore()
{
    // The events go first: none may fire into a half-destroyed core.
    m_sync.reset();
    m_events->clear();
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
    setProfile(HospitalSettings::readProfile(settingsPath()));
    m_settings = AppSettings::read(settingsPath());

    m_stores.load(m_appDir);

    DataTable &services = m_stores.CDS_reg_scripts;
    for (services.first(); !services.eof(); services.next())
        m_catalog.UpdateDatatree(services.text(QStringLiteral("id")), services, m_stores.CDS_scripts_data,
                                 [this](DataTable &scripts) { registerSchedule(scripts); });
    Q_EMIT catalogChanged();

    if (arguments.contains(QStringLiteral("hello")))
        Q_EMIT balloonRequested();
    timer1().start();
    m_started = true;
}

void AppCore::shutdown()
{
    timer1().stop();
    m_events->clear();
    if (!m_started)
        return;
    // Next-run times corrected in memory at start-up are written now.
    if (m_stores.CDS_scripts_data.hasPendingChanges())
        m_stores.saveScripts();
    m_started = false;
}

void AppCore::registerSchedule(DataTable &scripts)
{
    const ScheduleRow row = readScheduleRow(scripts);
    try {
        const ScheduleRegistration reg = registerScheduledRun(
            *m_events, row, [this](ScheduledEvent &event) { onScheduleFired(event); });
        if (reg.nextRunChanged) {
            scripts.edit();
            scripts.setValue(QStringLiteral("event_next_run"), reg.nextRun);
            scripts.post();
        }
    } catch (const Error &e) {
        // One broken plan must not keep the other scripts from their schedules.
        m_log.addStamped(QStringLiteral(" ") + scheduledEventName(row.parent_id, row.id) + QStringLiteral(": ")
                         + e.message());
    }
}

// --- selection -------------------------------------------------------------

TDataObject *AppCore::selectedScript() const
{
    CatalogNode *node = m_catalog.selected();
    return node ? node->script() : nullptr;
}

TQuorvalindex *AppCore::selectedService() const
{
    CatalogNode *node = m_catalog.selected();
    if (!node)
        return nullptr;
    if (node->service())
        return node->service();
    return node->parent() ? node->parent()->service() : nullptr;
}

bool AppCore::focusScriptRow(const ScriptKey &key)
{
    if (m_catalog.tag() == CatalogTree::TagRebuilding)
        return false;
    CatalogNode *node = m_catalog.findScript(key.parentId, key.id);
    if (!node)
        return false;
    if (node == m_catalog.selected())
        return true;
    m_catalog.setTag(CatalogTree::TagFromList);
    selectNode(node);
    return true;
}

void AppCore::selectNode(CatalogNode *node)
{
    m_catalog.setSelected(node);
    tvScriptListChange(node);
}

QString AppCore::checkScript(const TQuorvalindex &service, TDataObject &script)
{
    const ScriptDocument document(script.SQL.join(QLatin1Char('\n')));
    return document.checkResult([&]() {
        ensureScriptQuery(script, *m_params);
        script.UniConnection->applySettings(service, [this](const QString &s) { return unprotect(s); });
        return script.UniConnection->tableNames();
    });
}

void AppCore::tvScriptListChange(CatalogNode *node)
{
    struct Repaint
    {
        AppCore *core;
        ~Repaint() { Q_EMIT core->viewChanged(); }
    } repaint{this};

    m_view.submitEnabled = false;
    m_log.clear();
    m_view.editorText.clear();
    m_input->savePendingInput();

    if (!node || (!node->service() && !node->script()) || m_catalog.tag() == CatalogTree::TagRebuilding) {
        m_view.result = nullptr;
        return;
    }
    TDataObject *script = node->script();
    TQuorvalindex *service = node->parent() ? node->parent()->service() : nullptr;
    if (script && service && !script->SQL.isEmpty()) {
        if (script->VenderName.isEmpty())
            script->VenderName = checkScript(*service, *script);
        const QString result = script->VenderName;
        const ScriptDocument document(script->SQL.join(QLatin1Char('\n')));
        m_view.dbVender = result;
        m_view.debugPanelVisible = !isInputResult(result);
        m_view.runVisible = true;
        m_view.copySqlVisible = true;
        m_view.saveVisible = false;
        m_view.inputView = ScriptView::InputView::None;
        if (result == CheckResult::NotSpecific) {
            m_view.editorText = document.text();
        } else if (result == CheckResult::InvalidDb) {
            m_view.editorText = QStringLiteral("//INVALID_DB");
        } else if (isInputResult(result)) {
            m_view.copySqlVisible = false;
            *m_inputView = m_templates->show(*script, document, result);
            m_view.inputView = m_inputView->kind == InputView::Kind::Form ? ScriptView::InputView::Form
                : m_inputView->kind == InputView::Kind::Grid              ? ScriptView::InputView::Grid
                                                                          : ScriptView::InputView::None;
            m_view.saveVisible = m_inputView->showSave();
            m_view.runVisible = m_inputView->showRun();
        } else {
            m_view.editorText = document.sqlFor(result);
        }
        m_view.title = script->Title;
        m_view.version = QStringLiteral("Script ID: ") + script->ID + QStringLiteral("    Script date: ")
            + script->LastUpdate;
        m_log.setLines(script->Log);
        moveListTo(*service, *script);
        if (script->UniQuery) {
            m_view.result = script->UniQuery.get();
            m_view.recordCountVisible = m_view.result->isOpen();
            if (m_view.recordCountVisible)
                m_view.recordCountText = QString::number(m_view.result->recordCount()) + QStringLiteral(" record(s).");
        } else {
            m_view.result = nullptr;
            m_view.recordCountVisible = false;
        }
        m_view.submitEnabled = isInputResult(result);
    }
    m_view.params = m_params->RefreshReportParams(script, m_view.editorText, service ? service->Provider : QString());
}

void AppCore::moveListTo(const TQuorvalindex &service, const TDataObject &script)
{
    const bool found = locateScriptRow({service.ID, script.ID});
    m_view.historyVisible = found;
    // The history shows the rows of the current script only.
    if (found)
        m_stores.CDS_Logs.setMasterRestriction({QStringLiteral("parent_id"), QStringLiteral("id")},
                                               {service.ID, script.ID});
    m_catalog.setTag(CatalogTree::TagIdle);
}

bool AppCore::locateScriptRow(const ScriptKey &key)
{
    return m_stores.CDS_scripts_data.locate({QStringLiteral("parent_id"), QStringLiteral("id")},
                                            {key.parentId, key.id});
}

QList<ScriptKey> AppCore::allScriptKeys()
{
    // The list's order: by service, then by title.
    struct Entry
    {
        ScriptKey key;
        QString title;
    };
    QList<Entry> entries;
    DataTable &scripts = m_stores.CDS_scripts_data;
    const int keep = scripts.recNo();
    for (scripts.first(); !scripts.eof(); scripts.next())
        entries.push_back({{scripts.text(QStringLiteral("parent_id")), scripts.text(QStringLiteral("id"))},
                           scripts.text(QStringLiteral("title"))});
    if (keep >= 0)
        scripts.moveTo(keep);
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.key.parentId != b.key.parentId)
            return a.key.parentId < b.key.parentId;
        return a.title < b.title;
    });
    QList<ScriptKey> keys;
    for (const Entry &e : entries)
        keys << e.key;
    return keys;
}

// --- commands ----------------------------------------------------------------

AppCore::RunOutcome AppCore::btnRunClick()
{
    TDataObject *script = selectedScript();
    const ScriptRunner::Outcome outcome = m_runner->run(selectedService(), script, m_view.editorText);
    switch (outcome) {
    case ScriptRunner::Outcome::NeedsSettings:
        return RunOutcome::NeedsSettings;
    case ScriptRunner::Outcome::NoScript:
        return RunOutcome::NoScript;
    case ScriptRunner::Outcome::Succeeded:
        m_view.result = script->UniQuery.get();
        m_view.submitEnabled = true;
        m_view.recordCountVisible = true;
        m_view.recordCountText = QString::number(m_view.result->recordCount()) + QStringLiteral(" record(s).");
        m_view.params = m_params->RefreshReportParams(script, m_view.editorText, selectedService()->Provider);
        Q_EMIT viewChanged();
        return RunOutcome::Succeeded;
    case ScriptRunner::Outcome::Failed:
        m_view.result = script && script->UniQuery ? script->UniQuery.get() : nullptr;
        m_view.recordCountVisible = false;
        Q_EMIT viewChanged();
        return RunOutcome::Failed;
    }
    return RunOutcome::Failed;
}

bool AppCore::btnSubmitClick(SubmitSender sender)
{
    TDataObject *script = selectedScript();
    TQuorvalindex *service = selectedService();
    if (!script || !service)
        return false;
    const SubmitCommand::Sender how = sender == SubmitSender::ScheduleEvent ? SubmitCommand::Sender::Schedule
        : sender == SubmitSender::Button                                   ? SubmitCommand::Sender::Button
                                                                           : SubmitCommand::Sender::Batch;
    const SubmitCommand::Result result = m_submit->btnSubmitClick(how, service, script);
    // A submission of a query result closes it: the grid shows nothing until the next run.
    if (!isInputResult(script->VenderName)) {
        m_view.recordCountVisible = false;
    }
    Q_EMIT viewChanged();
    return result.succeeded > 0;
}

void AppCore::btnSyncClick()
{
    m_sync->btnSyncClick();
}

CatalogNode *AppCore::addService(const QString &typedAddress, const QStringList &uploadUrls,
                                 const DatabaseEntries &database, const QString &restUser,
                                 const QString &restPassword)
{
    // The messages the dialog would show are what the caller reports.
    QStringList messages;
    const QMetaObject::Connection c = connect(&m_notifier, &Notifier::messageShown, this,
                                              [&messages](const QString &m) { messages << m; });
    struct Disconnect
    {
        QMetaObject::Connection c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnectLater{c};

    ServiceRegistration registration(*m_serviceContext, *m_sync);
    registration.uploadUrls = uploadUrls;
    if (!restUser.isEmpty())
        registration.setRestCredentials(restUser, restPassword);
    if (registration.next(typedAddress) != ServiceRegistration::NextResult::Accepted)
        throw Error(messages.isEmpty() ? QStringLiteral("The service did not answer as expected") : messages.join(QLatin1Char('\n')));
    for (const QString &line : registration.detailLines())
        m_log.add(line);
    if (registration.finish(database) != ServiceRegistration::FinishResult::Registered)
        throw Error(messages.isEmpty() ? QStringLiteral("The service could not be registered") : messages.join(QLatin1Char('\n')));
    Q_EMIT catalogChanged();
    return registration.registeredNode();
}

void AppCore::removeService(const QString &serviceId)
{
    CatalogNode *node = m_catalog.findService(serviceId);
    if (!node)
        throw Error(QStringLiteral("No service \"%1\" is registered").arg(serviceId));
    ServiceMaintenance maintenance(*m_serviceContext);
    if (!maintenance.removeService(node))
        throw Error(QStringLiteral("The service \"%1\" could not be removed").arg(serviceId));
    if (maintenance.catalogEmpty())
        m_view = ScriptView();
    Q_EMIT catalogChanged();
}

void AppCore::runAndSubmit(const QList<ScriptKey> &keys)
{
    for (const ScriptKey &key : keys) {
        if (!locateScriptRow(key) || !focusScriptRow(key))
            continue;
        // Input scripts (form or grid) have nothing to run: their rows are sent.
        if (!isInputResult(m_view.dbVender)) {
            btnRunClick();
            if (m_view.result && m_view.result->isOpen() && m_view.submitEnabled)
                btnSubmitClick(SubmitSender::Button);
        } else if (m_view.submitEnabled) {
            btnSubmitClick(SubmitSender::Button);
        }
    }
}

void AppCore::runAll()
{
    for (const ScriptKey &key : allScriptKeys()) {
        if (!locateScriptRow(key) || !focusScriptRow(key))
            continue;
        btnRunClick();
    }
}

void AppCore::runAndSubmitAll()
{
    runAndSubmit(allScriptKeys());
}

// --- schedules -----------------------------------------------------------------

void AppCore::scheduleScripts(const QList<ScriptKey> &keys, const ScheduleSettings &settings)
{
    m_log.add(settings.planString);
    DataTable &scripts = m_stores.CDS_scripts_data;
    for (const ScriptKey &key : keys) {
        if (!locateScriptRow(key))
            continue;
        ScheduleRow row = rowWithSettings(readScheduleRow(scripts), settings);
        const ScheduleRegistration reg = registerScheduledRun(
            *m_events, row, [this](ScheduledEvent &event) { onScheduleFired(event); });
        m_log.add(nextEventLogLine(reg.nextRun));
        row.event_valid_from = reg.event->validFrom();
        row.event_valid_to = reg.event->validTo();
        row.event_next_run = reg.nextRun;
        scripts.edit();
        writeScheduleRow(scripts, row);
        scripts.post();
    }
    m_stores.saveScripts();
    Q_EMIT catalogChanged();
}

void AppCore::clearAllSchedules()
{
    m_events->clear();
    DataTable &scripts = m_stores.CDS_scripts_data;
    for (scripts.first(); !scripts.eof(); scripts.next()) {
        ScheduleRow row = readScheduleRow(scripts);
        clearSchedule(row);
        scripts.edit();
        writeScheduleRow(scripts, row);
        scripts.post();
    }
    m_stores.saveScripts();
    Q_EMIT catalogChanged();
}

void AppCore::listEvents()
{
    for (const QString &line : eventsListLines(*m_events))
        m_log.add(line);
}

void AppCore::onScheduleFired(ScheduledEvent &event)
{
    m_log.add(triggeredLogLine(m_clock.now()));
    // Find the event's own script row: by service id and script id, since
    // two scripts can share an event name.
    ScriptKey key;
    bool found = false;
    DataTable &scripts = m_stores.CDS_scripts_data;
    for (scripts.first(); !scripts.eof(); scripts.next()) {
        const QString parentId = scripts.text(QStringLiteral("parent_id"));
        const QString id = scripts.text(QStringLiteral("id"));
        if (isEventOfScript(event, parentId, id)) {
            key = {parentId, id};
            found = true;
            break;
        }
    }
    if (!found)
        return;
    try {
        locateScriptRow(key);
        if (!focusScriptRow(key))
            return;
        if (!isInputResult(m_view.dbVender)) {
            btnRunClick();
            if (m_view.result && m_view.result->isOpen() && m_view.submitEnabled)
                btnSubmitClick(SubmitSender::ScheduleEvent);
        } else if (m_view.submitEnabled) {
            btnSubmitClick(SubmitSender::ScheduleEvent);
        }
    } catch (const Error &e) {
        // Nobody is at the machine: the failure goes to the log and an alert.
        m_log.addException(e.typeName(), e.message());
        m_notifier.alert(QStringLiteral("Error:"), e.message(), 8);
    } catch (const std::exception &e) {
        // Whatever else fails must not leave the event loop: the other
        // schedules and the synchronisation go on.
        const QString message = QString::fromLocal8Bit(e.what());
        m_log.addException(QStringLiteral("Exception"), message);
        m_notifier.alert(QStringLiteral("Error:"), message, 8);
    }
}

} // namespace qv
