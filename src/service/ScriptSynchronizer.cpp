#include "service/ScriptSynchronizer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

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
#include "util/TextHash.h"

#include <QLocale>

namespace qv {

const QString ScriptSynchronizer::UpdatedAlertHeader = QStringLiteral("== Script ต่อไปนี้ได้รับการ Update แล้ว. ==========");
const QString ScriptSynchronizer::DeletedAlertHeader = QStringLiteral("== Script ต่อไปนี้ได้ถูกลบออกไปแล้ว. ==========");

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

// Whether text is already CatalogTree::scriptNodeText(number, title): most
// captions stay as they are, and making each anew to compare cost more than
// the rest of the update stage.
bool isScriptNodeText(const QString &text, int number, const QString &title)
{
    char16_t digits[12];
    int n = 0;
    unsigned v = unsigned(std::max(number, 0));
    do {
        digits[n++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v);
    if (number < 0 || text.size() != n + 2 + title.size())
        return false;
    for (int i = 0; i < n; ++i)
        if (text[i].unicode() != digits[n - 1 - i])
            return false;
    return text[n] == QLatin1Char('.') && text[n + 1] == QLatin1Char(' ') && QStringView(text).mid(n + 2) == title;
}

void logException(LogPage &log, const QString &type, const QString &message)
{
    log.add(QStringLiteral("Exception class name = ") + type);
    log.add(QStringLiteral("Exception message = ") + message);
}

} // namespace

// What the update stage of one check carries from script to script.
struct ScriptSynchronizer::Stage
{
    CatalogNode *serviceNode = nullptr;
    ScriptService *service = nullptr;
    QStringList entries;
    bool added = false; // a new row is waiting to be saved

    // The service's scripts by id, each with its position among the
    // service's children (which only grow during the update stage). Scripts
    // sharing an id are chained in catalog order through `next`.
    struct Position
    {
        CatalogNode *node = nullptr;
        int index = 0;
        qsizetype next = -1; // the next script with this id in positions
    };
    std::vector<Position> positions;
    // id -> first and last in positions
    std::unordered_map<QString, std::pair<qsizetype, qsizetype>, TextHash> byId;

    void addPosition(const QString &id, CatalogNode *node, int index)
    {
        const qsizetype at = qsizetype(positions.size());
        positions.push_back({node, index});
        const auto [found, inserted] = byId.try_emplace(id, at, at);
        if (!inserted) {
            positions[size_t(found->second.second)].next = at;
            found->second.second = at;
        }
    }
};

ScriptSynchronizer::ScriptSynchronizer(ServiceContext &context, QObject *parent) : QObject(parent), m_ctx(context)
{
    // Precise, so that the countdown is the interval as set (a coarse timer
    // may move it by up to 5%).
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(FirstSyncMs);
    connect(&m_timer, &QTimer::timeout, this, &ScriptSynchronizer::syncAll);
}

void ScriptSynchronizer::setSpread(std::function<double()> random, int firstWindowMs)
{
    m_random = std::move(random);
    if (m_random && m_nominalMs == FirstSyncMs && m_runCount == 0)
        m_timer.setInterval(firstSyncMs(m_random(), firstWindowMs));
}

int ScriptSynchronizer::firstSyncMs(double r, int windowMs)
{
    return FirstSyncMs + int(std::lround(std::clamp(r, 0.0, 1.0) * std::max(0, windowMs)));
}

int ScriptSynchronizer::spreadIntervalMs(int nominalMs, double r)
{
    const double factor = 1.0 - IntervalSpread + 2.0 * IntervalSpread * std::clamp(r, 0.0, 1.0);
    return std::max(1, int(std::lround(nominalMs * factor)));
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

void ScriptSynchronizer::logResponse(const HttpResponse &response)
{
    m_ctx.memoLogs.add(QStringLiteral("Response: ") + QString::number(response.statusCode) + QStringLiteral(" - ")
                       + response.statusText);
}

ServiceSyncRequest ScriptSynchronizer::request(CatalogNode *serviceNode, const QString &address)
{
    if (!serviceNode || !serviceNode->service())
        throw Error(QStringLiteral("The update check needs a service node of the catalog."));
    const ScriptService *service = serviceNode->service();
    ServiceSyncRequest result;
    result.serviceId = service->id;
    result.address = address;
    try {
        const ServiceCredentials credentials = serviceCredentials(service->userName, service->password, m_ctx.settings,
                                                                  m_ctx.secrets);
        result.userName = credentials.userName;
        result.password = credentials.password;
    } catch (const std::exception &e) {
        result.setupFailure = SyncFailure::of(e);
    }
    for (const auto &child : serviceNode->children())
        if (const Script *script = child->script())
            result.known.push_back({script->id, script->lastUpdate});
    const DataTable &scripts = m_ctx.stores.scriptsTable;
    result.idWidth = textFieldWidth(scripts, IdField);
    result.stampWidth = textFieldWidth(scripts, LastUpdateField);
    return result;
}

SyncRequest ScriptSynchronizer::request()
{
    SyncRequest all;
    for (const auto &node : m_ctx.catalog.services()) {
        const ScriptService *service = node->service();
        if (!service)
            continue;
        ServiceSyncRequest one = request(node.get(), service->address);
        one.hasRow = m_ctx.stores.servicesTable.locate({IdField}, {service->id});
        all.services << one;
    }
    return all;
}

bool ScriptSynchronizer::checkService(CatalogNode *serviceNode, const QString &address)
{
    const std::atomic<bool> never{false};
    return applyCheck(fetchService(request(serviceNode, address), never), serviceNode);
}

bool ScriptSynchronizer::applyCheck(const ServiceSyncFetch &fetch)
{
    CatalogNode *node = m_ctx.catalog.findService(fetch.serviceId);
    if (!node || !node->service())
        throw Error(QStringLiteral("The service is no longer registered."));
    return applyCheck(fetch, node);
}

bool ScriptSynchronizer::applyCheck(const ServiceSyncFetch &fetch, CatalogNode *serviceNode)
{
    ScriptService *service = serviceNode->service();
    m_ctx.memoLogs.add(StartingLine);
    if (fetch.setupFailure)
        fetch.setupFailure->raise();
    if (!fetch.requestError.isEmpty()) {
        // A request error shows no message; a 500-or-more keeps its status.
        logResponse(fetch.infoResponse);
        m_failure = fetch.requestError;
        return false;
    }
    const HttpResponse &response = fetch.infoResponse;
    if (response.statusCode != 200 && !fetch.infoFailure) {
        m_failure = QStringLiteral("The service answered %1 %2").arg(response.statusCode).arg(response.statusText);
        m_ctx.notifier.message(response.statusText.isEmpty() ? QString::number(response.statusCode)
                                                             : response.statusText);
        logResponse(response);
        return false;
    }
    logResponse(response);
    if (fetch.infoFailure)
        fetch.infoFailure->raise();

    const ServiceInfo &info = fetch.info;
    if (!info.isValid()) {
        m_ctx.log.add(QStringLiteral("Invalid RESTFul respond!"));
        return true;
    }
    const QList<ScriptEntry> &listed = info.scriptArray();
    service->name = info.title;

    RebuildMarker marker(m_ctx.catalog);
    DataTable &scripts = m_ctx.stores.scriptsTable;

    Stage stage;
    stage.serviceNode = serviceNode;
    stage.service = service;

    // Update stage: every script starts unconfirmed; what the service still
    // lists is confirmed, updated when its stamp is newer and its text was
    // fetched, or added. The catalog is taken as it is now: a script that
    // went away since the fetch stays away, one that came meanwhile counts.
    try {
        const auto &children = serviceNode->children();
        stage.byId.reserve(children.size());
        stage.positions.reserve(children.size());
        for (size_t n = 0; n < children.size(); ++n) {
            CatalogNode *child = children[n].get();
            if (!child->script())
                continue;
            child->setImageIndex(CatalogTree::RemovedScriptImage);
            stage.addPosition(child->script()->id, child, int(n));
        }

        // The widths once, not a field lookup for every listed script.
        const int idWidth = textFieldWidth(scripts, IdField);
        const int stampWidth = textFieldWidth(scripts, LastUpdateField);
        qsizetype nextFetch = 0;
        for (qsizetype i = 0; i < listed.size(); ++i) {
            const ScriptEntry &entry = listed[i];
            // An id the store cannot hold whole would come back cut and no
            // longer match: refused, as registration refuses it, and only it.
            if (!fitsWidth(idWidth, entry.id)) {
                refuseScript(entry);
                continue;
            }
            const ScriptFetch *fetched = nullptr;
            if (nextFetch < fetch.scripts.size() && fetch.scripts[nextFetch].entryIndex == i)
                fetched = &fetch.scripts[nextFetch++];
            if (fetched) {
                logScriptRequest(*fetched);
                if (fetched->failure)
                    fetched->failure->raise();
            }
            // Stamps are kept to the width of their field; comparing the
            // listed one as it would be kept means an unchanged stamp is
            // never taken for a new one.
            const QString stamp = fittedToWidth(stampWidth, entry.lastUpdate);
            // Every script with this id, in catalog order: the same id may
            // be there more than once, and one added earlier in this loop
            // counts as known.
            const auto matches = stage.byId.find(entry.id);
            const bool known = matches != stage.byId.end();
            if (known) {
                // By index: an update may add nothing, but keep clear of
                // references into a vector (and a map) that addNewScript() grows.
                for (qsizetype p = matches->second.first; p >= 0; p = stage.positions[size_t(p)].next) {
                    const Stage::Position at = stage.positions[size_t(p)];
                    CatalogNode *node = at.node;
                    node->setImageIndex(CatalogTree::ScriptImage);
                    if (fetched && fetched->ok() && isNewerStamp(stamp, node->script()->lastUpdate))
                        updateKnownScript(stage, node, *fetched);
                    if (!isScriptNodeText(node->text(), at.index, node->script()->title))
                        node->setText(CatalogTree::scriptNodeText(at.index, node->script()->title));
                }
            }
            // A script known when the fetch began and gone now was removed
            // meanwhile: it does not come back.
            if (!known && fetched && fetched->isNew && fetched->ok())
                addNewScript(stage, *fetched);
        }
    } catch (const std::exception &e) {
        // Nothing is removed after a failed update stage: every script counts
        // as still listed. What was fetched before the failure stays in
        // memory; scripts added before it are kept in the store file.
        if (scripts.state() != DataTable::State::Browse)
            scripts.cancel();
        for (const auto &child : serviceNode->children()) {
            if (!child->script())
                continue;
            child->setImageIndex(CatalogTree::ScriptImage);
            child->setText(CatalogTree::scriptNodeText(child->indexInParent(), child->script()->title));
        }
        stage.entries.clear();
        const SyncFailure failure = SyncFailure::of(e);
        logException(m_ctx.memoLogs, failure.typeName, failure.message);
    }

    QStringList removed;
    const bool removedAny = removeUnlisted(serviceNode, removed);
    if (removedAny)
        m_ctx.catalog.renumber(serviceNode);

    // One write for all of it. A write that fails is this check's failure:
    // no alert tells of changes the file does not hold.
    if (!stage.entries.isEmpty() || removedAny || stage.added) {
        scripts.mergeChangeLog();
        m_ctx.stores.saveScripts();
    }
    if (!stage.entries.isEmpty())
        m_ctx.notifier.alert(QString::number(stage.entries.size()) + QStringLiteral(" script(s) has been updated!"),
                             alertText(UpdatedAlertHeader, stage.entries), UpdatedAlertPicture);
    if (removedAny)
        m_ctx.notifier.alert(QString::number(removed.size()) + QStringLiteral(" script(s) has been deleted!"),
                             alertText(DeletedAlertHeader, removed), DeletedAlertPicture);
    return true;
}

void ScriptSynchronizer::logScriptRequest(const ScriptFetch &fetch)
{
    m_ctx.memoLogs.add(QStringLiteral("script/id/") + fetch.id);
    m_ctx.memoLogs.add(StartingLine);
    logResponse(fetch.response);
}

void ScriptSynchronizer::updateKnownScript(Stage &stage, CatalogNode *node, const ScriptFetch &fetch)
{
    DataTable &scripts = m_ctx.stores.scriptsTable;
    Script *script = node->script();
    const QStringList sql = sqlLines(fetch.script.sql);
    // The check result belongs to the text it was worked out from.
    if (sql != script->sqlLines)
        script->checkResult.clear();
    script->lastUpdate = fittedToWidth(scripts, LastUpdateField, fetch.script.lastUpdate);
    script->sqlLines = sql;
    script->title = fetch.script.title;
    stage.entries << fetch.script.lastUpdate + QStringLiteral(": ") + fetch.script.title;

    // Only the row of this service's script; another service may hold the same id.
    if (scripts.locate({ParentIdField, IdField}, {stage.service->id, fetch.id})) {
        scripts.edit();
        scripts.setValue(LastUpdateField, script->lastUpdate);
        scripts.setValue(QStringLiteral("sql"), fetch.script.sql);
        scripts.setValue(QStringLiteral("title"), script->title);
        scripts.post();
    }
}

void ScriptSynchronizer::addNewScript(Stage &stage, const ScriptFetch &fetch)
{
    DataTable &scripts = m_ctx.stores.scriptsTable;
    const QString stamp = fittedToWidth(scripts, LastUpdateField, fetch.script.lastUpdate);
    scripts.append();
    scripts.setValue(IdField, fetch.id);
    scripts.setValue(ParentIdField, stage.service->id);
    scripts.setValue(LastUpdateField, stamp);
    scripts.setValue(QStringLiteral("sql"), fetch.script.sql);
    scripts.setValue(QStringLiteral("title"), fetch.script.title);
    scripts.post();
    stage.added = true;

    auto script = std::make_unique<Script>();
    script->id = fetch.id;
    script->lastUpdate = stamp;
    script->sqlLines = sqlLines(fetch.script.sql);
    script->title = fetch.script.title;
    const int position = int(stage.serviceNode->children().size());
    CatalogNode *node = stage.serviceNode->addScriptChild(CatalogTree::scriptNodeText(position, fetch.script.title),
                                                          CatalogTree::ScriptImage, std::move(script));
    stage.addPosition(fetch.id, node, position);
    stage.entries << fetch.script.lastUpdate + QStringLiteral(": ") + fetch.script.title;
}

void ScriptSynchronizer::refuseScript(const ScriptEntry &entry)
{
    const QString line = QStringLiteral("Script \"%1\" (%2) is left out: its id is %3 characters long; the store "
                                        "keeps at most %4.")
                             .arg(entry.id, entry.title)
                             .arg(entry.id.size())
                             .arg(m_ctx.stores.scriptsTable.field(IdField).width);
    m_ctx.log.add(line);
    m_ctx.memoLogs.add(line);
}

bool ScriptSynchronizer::removeUnlisted(CatalogNode *serviceNode, QStringList &entries)
{
    DataTable &scripts = m_ctx.stores.scriptsTable;
    const QString serviceId = serviceNode->service()->id;
    bool removedAny = false;
    for (int i = int(serviceNode->children().size()) - 1; i >= 0; --i) {
        CatalogNode *node = serviceNode->children()[size_t(i)].get();
        if (!node->script() || node->imageIndex() != CatalogTree::RemovedScriptImage)
            continue;
        try {
            const QString scriptId = node->script()->id;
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
    // Setting a different interval restarts the countdown; the same one must
    // not. With the spread each run has drawn its own countdown already.
    if (m_random) {
        if (m_nominalMs != ms)
            m_timer.setInterval(spreadIntervalMs(ms, m_random()));
    } else if (m_timer.interval() != ms) {
        m_timer.setInterval(ms);
    }
    m_nominalMs = ms;
}

void ScriptSynchronizer::beginRun()
{
    if (!m_timer.isActive())
        m_timer.start();
    // A fresh draw for every run, so that agents which met once (all failing
    // against the same dead collector) drift apart instead of staying in step.
    else if (m_random && m_runCount > 0)
        m_timer.setInterval(spreadIntervalMs(m_nominalMs, m_random()));
    ++m_runCount;
    m_resultText.clear();
    m_serviceResults.clear();
}

void ScriptSynchronizer::applyService(const ServiceSyncFetch &fetch, CatalogNode *node)
{
    ScriptService *service = node->service();
    try {
        if (!fetch.hasRow || !m_ctx.stores.servicesTable.locate({IdField}, {service->id})) {
            m_ctx.notifier.message(QStringLiteral("Internal data not found!"));
            m_serviceResults.push_back({service->id, false, QStringLiteral("Internal data not found!")});
            return;
        }
        m_failure.clear();
        bool answered = false;
        try {
            answered = applyCheck(fetch, node);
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
            m_serviceResults.push_back({service->id, true, QString()});
        } else {
            m_resultText = QStringLiteral("Failed");
            setTimerInterval(retryIntervalMs(m_runCount));
            m_serviceResults.push_back({service->id, false, m_failure});
        }
    } catch (const Error &e) {
        logException(m_ctx.memoLogs, e.typeName(), e.message());
        m_serviceResults.push_back({service->id, false, e.message()});
    } catch (const std::exception &e) {
        logException(m_ctx.memoLogs, QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()));
        m_serviceResults.push_back({service->id, false, QString::fromLocal8Bit(e.what())});
    }
}

void ScriptSynchronizer::finishRun()
{
    if (m_ctx.catalog.selected() && m_ctx.reselect)
        m_ctx.reselect();

    m_statusText = QStringLiteral("Last script sync: ") + QLocale().toString(m_ctx.clock.now(), QLocale::ShortFormat)
        + QStringLiteral(" [") + m_resultText + QStringLiteral("]") + QStringLiteral(" [Retry count:")
        + QString::number(m_runCount) + QStringLiteral("]");
    Q_EMIT statusTextChanged(m_statusText);
}

namespace {

// Marks a synchronisation as running for as long as it lives.
struct SyncingFlag
{
    bool &flag;
    explicit SyncingFlag(bool &f) : flag(f) { flag = true; }
    ~SyncingFlag() { flag = false; }
};

} // namespace

void ScriptSynchronizer::syncAll()
{
    // A tick that arrives while a synchronisation waits on one of its message
    // boxes would run a second one on the same request channels.
    if (m_syncing)
        return;
    if (m_ctx.catalog.services().empty()) {
        m_timer.stop();
        return;
    }
    SyncingFlag syncing(m_syncing);
    beginRun();

    // The list is read afresh each time round.
    const std::atomic<bool> never{false};
    for (size_t i = 0; i < m_ctx.catalog.services().size(); ++i) {
        CatalogNode *node = m_ctx.catalog.services()[i].get();
        ScriptService *service = node->service();
        if (!service)
            continue;
        ServiceSyncRequest one = request(node, service->address);
        one.hasRow = m_ctx.stores.servicesTable.locate({IdField}, {service->id});
        applyService(fetchService(one, never), node);
    }
    finishRun();
}

bool ScriptSynchronizer::apply(const SyncFetchResult &result)
{
    if (result.cancelled || m_syncing)
        return false;
    if (m_ctx.catalog.services().empty()) {
        m_timer.stop();
        return true;
    }
    SyncingFlag syncing(m_syncing);
    beginRun();
    for (const ServiceSyncFetch &fetch : result.services) {
        // A service removed since its request has nothing left to bring in line.
        CatalogNode *node = m_ctx.catalog.findService(fetch.serviceId);
        if (node && node->service())
            applyService(fetch, node);
    }
    finishRun();
    return true;
}

} // namespace qv
