#include "service/ScriptSynchronizer.h"

#include "catalog/CatalogTree.h"
#include "data/Stores.h"
#include "schedule/EventList.h"
#include "schedule/ScheduleRegistration.h"
#include "service/CommaText.h"
#include "service/FieldWidthCheck.h"
#include "service/ServiceAddress.h"
#include "service/ServiceCredentials.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/LogPage.h"

#include <QLocale>

namespace qv {

const QString ScriptSynchronizer::UpdatedAlertHeader =
    QStringLiteral("== Script ต่อไปนี้ได้รับการ Update แล้ว. ==========");
const QString ScriptSynchronizer::DeletedAlertHeader =
    QStringLiteral("== Script ต่อไปนี้ได้ถูกลบออกไปแล้ว. ==========");

namespace {

const QString StartingLine = QStringLiteral("Starting request to check an update script...");
const QString IdField = QStringLiteral("id");
const QString ParentIdField = QStringLiteral("parent_id");
const QString LastUpdateField = QStringLiteral("lastupdate");

QStringList sqlLines(const QString &sql)
{
    QStringList lines = sql.isEmpty() ? QStringList() : sql.split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

// The catalog's marker says "rebuild in progress" for as long as this lives.
struct RebuildMarker
{
    CatalogTree &tree;
    explicit RebuildMarker(CatalogTree &t) : tree(t) { tree.setTag(CatalogTree::TagRebuilding); }
    ~RebuildMarker() { tree.setTag(CatalogTree::TagIdle); }
};

void logException(LogPage &log, const QString &type, const QString &message)
{
    log.add(QStringLiteral("Exception class name = ") + type);
    log.add(QStringLiteral("Exception message = ") + message);
}

} // namespace

// What the update stage of one check carries from script to script.
struct ScriptSynchronizer::Stage
{
    ScriptServiceClient *client = nullptr;
    CatalogNode *serviceNode = nullptr;
    TQuorvalindex *service = nullptr;
    QStringList entries;
};

ScriptSynchronizer::ScriptSynchronizer(ServiceContext &context, QObject *parent)
    : QObject(parent)
    , m_ctx(context)
{
    // Precise, so that the countdown is the interval as set (a coarse timer
    // may move it by up to 5%).
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(FirstSyncMs);
    connect(&m_timer, &QTimer::timeout, this, &ScriptSynchronizer::btnSyncClick);
}

int ScriptSynchronizer::retryIntervalMs(int runCount)
{
    if (runCount <= 5)
        return ShortRetryMs;
    if (runCount <= 10)
        return MediumRetryMs;
    return LongRetryMs;
}

QString ScriptSynchronizer::alertText(const QString &header, const QStringList &entries)
{
    // Every comma becomes a line break, also one inside an entry.
    return header + QStringLiteral("\r\n\r\n") + commaText(entries).replace(QLatin1Char(','), QStringLiteral("\r\n"));
}

void ScriptSynchronizer::prepareClient(ScriptServiceClient &client, const QString &address,
                                       const TQuorvalindex *service)
{
    client.setAddress(address);
    applyServiceCredentials(client, service ? service->UserName : QString(), service ? service->Password : QString(),
                            m_ctx.settings, m_ctx.secrets);
}

void ScriptSynchronizer::logResponse(const HttpResponse &response)
{
    m_ctx.memoLogs.add(QStringLiteral("Response: ") + QString::number(response.statusCode) + QStringLiteral(" - ") +
                       response.statusText);
}

bool ScriptSynchronizer::CheckScriptsUpdate(const QString &RESTurl, CatalogNode *DataNode)
{
    if (!DataNode || !DataNode->service())
        throw Error(QStringLiteral("The update check needs a service node of the catalog."));
    TQuorvalindex *service = DataNode->service();

    m_ctx.memoLogs.add(StartingLine);
    // One client for every request of this check, so that they share one
    // connection where the service keeps it open. It goes away with the
    // check: the next one is hours later.
    ScriptServiceClient client;
    prepareClient(client, RESTurl, service);
    // A synchronisation's information request goes out with the HTTP
    // library's own user agent.
    client.http().setUserAgent(QByteArray());
    HttpResponse response;
    try {
        response = client.http().get(client.infoUrl());
    } catch (const Error &e) {
        // A request error shows no message; a 500-or-more keeps its status.
        logResponse(client.lastResponse());
        m_failure = e.message();
        return false;
    }
    if (response.statusCode != 200) {
        m_failure = QStringLiteral("The service answered %1 %2").arg(response.statusCode).arg(response.statusText);
        m_ctx.notifier.message(response.statusText.isEmpty() ? QString::number(response.statusCode)
                                                             : response.statusText);
        logResponse(response);
        return false;
    }
    logResponse(response);

    const ServiceInfo info = ServiceInfo::parse(response.body);
    if (!info.isValid()) {
        m_ctx.log.add(QStringLiteral("Invalid RESTFul respond!"));
        return true;
    }
    const QList<ScriptEntry> &listed = info.scriptArray();
    service->ServerName = info.title;

    RebuildMarker marker(m_ctx.catalog);
    DataTable &scripts = m_ctx.stores.CDS_scripts_data;

    Stage stage;
    stage.client = &client;
    stage.serviceNode = DataNode;
    stage.service = service;

    // Update stage: every script starts unconfirmed; what the service still
    // lists is confirmed, fetched when its stamp is newer, or added.
    try {
        for (const auto &child : DataNode->children())
            if (child->script())
                child->setImageIndex(CatalogTree::RemovedScriptImage);

        for (const ScriptEntry &entry : listed) {
            // An id the store cannot hold whole would come back cut and no
            // longer match: refused, as registration refuses it, and only it.
            if (!fits(scripts, IdField, entry.id)) {
                refuseScript(entry);
                continue;
            }
            // Stamps are kept to the width of their field; comparing the
            // listed one as it would be kept means an unchanged stamp is
            // never taken for a new one.
            const QString stamp = fittedToWidth(scripts, LastUpdateField, entry.lastUpdate);
            bool known = false;
            const size_t count = DataNode->children().size();
            for (size_t i = 0; i < count; ++i) {
                CatalogNode *node = DataNode->children()[i].get();
                if (!node->script() || node->script()->ID != entry.id)
                    continue;
                known = true;
                node->setImageIndex(CatalogTree::ScriptImage);
                node->setText(QStringLiteral("Updating..."));
                if (isNewerStamp(stamp, node->script()->LastUpdate))
                    fetchKnownScript(stage, node, entry.id);
                node->setText(CatalogTree::scriptNodeText(node->indexInParent(), node->script()->Title));
            }
            if (!known)
                fetchNewScript(stage, entry.id);
        }

        if (!stage.entries.isEmpty()) {
            scripts.mergeChangeLog();
            m_ctx.stores.saveScripts();
            m_ctx.notifier.alert(QString::number(stage.entries.size()) + QStringLiteral(" script(s) has been updated!"),
                                 alertText(UpdatedAlertHeader, stage.entries), UpdatedAlertPicture);
        }
        stage.entries.clear();
    } catch (const std::exception &e) {
        // Nothing is removed after a failed update stage: every script counts
        // as still listed. What was fetched before the failure stays.
        if (scripts.state() != DataTable::State::Browse)
            scripts.cancel();
        for (const auto &child : DataNode->children()) {
            if (!child->script())
                continue;
            child->setImageIndex(CatalogTree::ScriptImage);
            child->setText(CatalogTree::scriptNodeText(child->indexInParent(), child->script()->Title));
        }
        stage.entries.clear();
        const auto *error = dynamic_cast<const Error *>(&e);
        logException(m_ctx.memoLogs, error ? error->typeName() : QStringLiteral("Exception"),
                     error ? error->message() : QString::fromLocal8Bit(e.what()));
    }

    QStringList removed;
    if (removeUnlisted(DataNode, removed)) {
        m_ctx.catalog.renumber(DataNode);
        scripts.mergeChangeLog();
        m_ctx.stores.saveScripts();
        m_ctx.notifier.alert(QString::number(removed.size()) + QStringLiteral(" script(s) has been deleted!"),
                             alertText(DeletedAlertHeader, removed), DeletedAlertPicture);
    }
    return true;
}

ScriptServiceClient::ScriptReply ScriptSynchronizer::requestScript(Stage &stage, const QString &id)
{
    m_ctx.memoLogs.add(QStringLiteral("script/id/") + id);
    m_ctx.memoLogs.add(StartingLine);
    ScriptServiceClient &client = *stage.client;
    client.http().setUserAgent(ScriptServiceClient::ProtocolUserAgent);
    ScriptServiceClient::ScriptReply reply;
    try {
        reply.response = client.http().get(client.scriptUrl(id));
    } catch (const Error &) {
        logResponse(client.lastResponse());
        throw;
    }
    logResponse(reply.response);
    if (reply.ok())
        reply.script = ScriptText::parse(reply.response.body);
    return reply;
}

void ScriptSynchronizer::fetchKnownScript(Stage &stage, CatalogNode *node, const QString &id)
{
    const auto reply = requestScript(stage, id);
    if (!reply.ok())
        return; // kept as it is, tried again next time

    DataTable &scripts = m_ctx.stores.CDS_scripts_data;
    TDataObject *script = node->script();
    const QStringList sql = sqlLines(reply.script.sql);
    // The check result belongs to the text it was worked out from.
    if (sql != script->SQL)
        script->VenderName.clear();
    script->LastUpdate = fittedToWidth(scripts, LastUpdateField, reply.script.lastUpdate);
    script->SQL = sql;
    script->Title = reply.script.title;
    stage.entries << reply.script.lastUpdate + QStringLiteral(": ") + reply.script.title;

    // Only the row of this service's script; another service may hold the same id.
    if (scripts.locate({ParentIdField, IdField}, {stage.service->ID, id})) {
        scripts.edit();
        scripts.setValue(LastUpdateField, script->LastUpdate);
        scripts.setValue(QStringLiteral("sql"), reply.script.sql);
        scripts.setValue(QStringLiteral("title"), script->Title);
        scripts.post();
    }
}

void ScriptSynchronizer::fetchNewScript(Stage &stage, const QString &id)
{
    const auto reply = requestScript(stage, id);
    if (!reply.ok())
        return; // not added; the next check asks again

    DataTable &scripts = m_ctx.stores.CDS_scripts_data;
    const QString stamp = fittedToWidth(scripts, LastUpdateField, reply.script.lastUpdate);
    scripts.append();
    scripts.setValue(IdField, id);
    scripts.setValue(ParentIdField, stage.service->ID);
    scripts.setValue(LastUpdateField, stamp);
    scripts.setValue(QStringLiteral("sql"), reply.script.sql);
    scripts.setValue(QStringLiteral("title"), reply.script.title);
    scripts.post();
    scripts.mergeChangeLog();
    m_ctx.stores.saveScripts();

    auto script = std::make_unique<TDataObject>();
    script->ID = id;
    script->LastUpdate = stamp;
    script->SQL = sqlLines(reply.script.sql);
    script->Title = reply.script.title;
    const int position = int(stage.serviceNode->children().size());
    stage.serviceNode->addScriptChild(CatalogTree::scriptNodeText(position, reply.script.title),
                                      CatalogTree::ScriptImage, std::move(script));
    stage.entries << reply.script.lastUpdate + QStringLiteral(": ") + reply.script.title;
}

void ScriptSynchronizer::refuseScript(const ScriptEntry &entry)
{
    const QString line = QStringLiteral("Script \"%1\" (%2) is left out: its id is %3 characters long; the store "
                                        "keeps at most %4.")
                             .arg(entry.id, entry.title)
                             .arg(entry.id.size())
                             .arg(m_ctx.stores.CDS_scripts_data.field(IdField).width);
    m_ctx.log.add(line);
    m_ctx.memoLogs.add(line);
}

bool ScriptSynchronizer::removeUnlisted(CatalogNode *serviceNode, QStringList &entries)
{
    DataTable &scripts = m_ctx.stores.CDS_scripts_data;
    const QString serviceId = serviceNode->service()->ID;
    bool removedAny = false;
    for (int i = int(serviceNode->children().size()) - 1; i >= 0; --i) {
        CatalogNode *node = serviceNode->children()[size_t(i)].get();
        if (!node->script() || node->imageIndex() != CatalogTree::RemovedScriptImage)
            continue;
        try {
            const QString scriptId = node->script()->ID;
            // A marked script without a row stays, still marked.
            if (!scripts.locate({ParentIdField, IdField}, {serviceId, scriptId}))
                continue;
            entries << node->text();
            if (m_ctx.catalog.selected() == node)
                m_ctx.catalog.setSelected(serviceNode);
            serviceNode->deleteChild(node);
            removeScheduledEvent(serviceId, scriptId);
            scripts.remove();
            removedAny = true;
        } catch (const std::exception &) {
            // This script stays as far as it got; the others go on.
        }
    }
    return removedAny;
}

void ScriptSynchronizer::removeScheduledEvent(const QString &serviceId, const QString &scriptId)
{
    // Names alone can clash ("t" + "http://h/a" + "12" is "t" + "http://h/a1" + "2"),
    // so the event's script id must match too.
    const QString name = scheduledEventName(serviceId, scriptId);
    for (ScheduledEvent *event : m_ctx.events.events()) {
        if (event->name() == name && event->id() == scriptId) {
            m_ctx.events.remove(event);
            return;
        }
    }
}

void ScriptSynchronizer::setTimerInterval(int ms)
{
    // Setting a different interval restarts the countdown; the same one must not.
    if (m_timer.interval() != ms)
        m_timer.setInterval(ms);
}

void ScriptSynchronizer::btnSyncClick()
{
    // A tick that arrives while a synchronisation waits on one of its message
    // boxes would run a second one on the same request channels.
    if (m_syncing)
        return;
    if (m_ctx.catalog.services().empty()) {
        m_timer.stop();
        return;
    }
    m_syncing = true;
    struct Reset
    {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_syncing};

    if (!m_timer.isActive())
        m_timer.start();
    ++m_runCount;
    m_resultText.clear();
    m_serviceResults.clear();

    // The list is read afresh each time round.
    for (size_t i = 0; i < m_ctx.catalog.services().size(); ++i) {
        CatalogNode *node = m_ctx.catalog.services()[i].get();
        TQuorvalindex *service = node->service();
        if (!service)
            continue;
        try {
            if (!m_ctx.stores.CDS_reg_scripts.locate({IdField}, {service->ID})) {
                m_ctx.notifier.message(QStringLiteral("Internal data not found!"));
                m_serviceResults.push_back({service->ID, false, QStringLiteral("Internal data not found!")});
                continue;
            }
            m_failure.clear();
            bool answered = false;
            try {
                answered = CheckScriptsUpdate(service->BaseURL, node);
            } catch (const Error &e) {
                // An answer that is not the service's JSON (a maintenance
                // page) is as much a failure as no answer: without the
                // back-off the service would be asked every few seconds.
                logException(m_ctx.memoLogs, e.typeName(), e.message());
                m_failure = e.message();
            } catch (const std::exception &e) {
                logException(m_ctx.memoLogs, QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
                m_failure = QString::fromLocal8Bit(e.what());
            }
            if (answered) {
                m_resultText = QStringLiteral("Successed");
                setTimerInterval(SuccessMs);
                m_serviceResults.push_back({service->ID, true, QString()});
            } else {
                m_resultText = QStringLiteral("Failed");
                setTimerInterval(retryIntervalMs(m_runCount));
                m_serviceResults.push_back({service->ID, false, m_failure});
            }
        } catch (const Error &e) {
            logException(m_ctx.memoLogs, e.typeName(), e.message());
            m_serviceResults.push_back({service->ID, false, e.message()});
        } catch (const std::exception &e) {
            logException(m_ctx.memoLogs, QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
            m_serviceResults.push_back({service->ID, false, QString::fromLocal8Bit(e.what())});
        }
    }

    if (m_ctx.catalog.selected() && m_ctx.reselect)
        m_ctx.reselect();

    m_statusText = QStringLiteral("Last script sync: ") + QLocale().toString(m_ctx.clock.now(), QLocale::ShortFormat) +
                   QStringLiteral(" [") + m_resultText + QStringLiteral("]") + QStringLiteral(" [Retry count:") +
                   QString::number(m_runCount) + QStringLiteral("]");
    Q_EMIT statusTextChanged(m_statusText);
}

} // namespace qv
