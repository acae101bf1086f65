/*
 * Changes or removes a service that is already registered, keeping its stored rows, its record in
 * the catalog and its scheduled events in step. Saving runs from validation through the row to the
 * record, so an entry that is turned down changes nothing. Removal runs from the stores through
 * the events to the catalog branch, because the later steps still read the node's children. Both
 * work directly on the stores and the catalog that the context refers to.
 */
#include "service/ServiceMaintenance.h"

#include "catalog/CatalogTree.h"
#include "data/HistoryStore.h"
#include "data/StoreColumns.h"
#include "data/Stores.h"
#include "platform/SecretProtector.h"
#include "schedule/EventList.h"
#include "schedule/ScheduleRegistration.h"
#include "service/CommaText.h"
#include "service/FieldWidthCheck.h"
#include "util/Error.h"
#include "util/LogPage.h"

#include <optional>

namespace qv {

namespace {

// What the dialog writes is written whole, empty values as "" (not null).
QString cell(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

} // namespace

ServiceMaintenance::ServiceMaintenance(const ServiceContext &context) : m_ctx(context) {}

CatalogNode *ServiceMaintenance::serviceNodeOf(CatalogNode *selected)
{
    if (!selected)
        return nullptr;
    CatalogNode *node = selected->parent() ? selected->parent() : selected;
    return node->service() ? node : nullptr;
}

ServiceMaintenance::Properties ServiceMaintenance::propertiesOf(const ScriptService &service) const
{
    Properties p;
    // An empty provider is how a skipped database is stored, so this reads back what registration
    // wrote.
    p.database.skip = service.provider.isEmpty();
    p.database.provider = service.provider;
    p.database.address = service.dbHost;
    // An empty stored port leaves the default that DatabaseEntries starts with.
    if (!service.dbPort.isEmpty())
        p.database.port = service.dbPort;
    p.database.user = service.dbUser;
    p.database.password = m_ctx.secrets.unprotect(service.dbPassword);
    p.database.database = service.dbName;
    p.uploadUrls = service.uploadUrls;
    return p;
}

ServiceMaintenance::SaveResult ServiceMaintenance::saveProperties(CatalogNode *serviceNode,
                                                                  const Properties &properties,
                                                                  const std::function<bool()> &testConnection)
{
    if (!serviceNode || !serviceNode->service())
        return SaveResult::NoService;
    const DatabaseEntries &db = properties.database;
    // The checks run from the cheapest to the connection test, and the first one that fails ends
    // the save with a single message.
    if (properties.uploadUrls.isEmpty()) {
        m_ctx.notifier.message(ServiceRegistration::NeedUploadUrlMessage);
        return SaveResult::NeedUploadUrl;
    }
    if (!db.skip && db.database.isEmpty()) {
        m_ctx.notifier.message(ServiceRegistration::NeedDatabaseMessage);
        return SaveResult::NeedDatabaseName;
    }
    // Database entries are not checked when skipped, since they are not stored then.
    if (!db.skip) {
        const QString problem = ServiceRegistration::portProblem(db.port);
        if (!problem.isEmpty()) {
            m_ctx.notifier.message(problem);
            return SaveResult::Failed;
        }
    }
    // An empty testConnection counts as passed. No message is given here when the test fails.
    if (!db.skip && testConnection && !testConnection())
        return SaveResult::ConnectionFailed;

    // A reference to the live record: assigning to it changes the catalog at once, so that waits
    // until the row is saved.
    ScriptService &service = *serviceNode->service();
    const ServiceStore &services = m_ctx.stores.services();

    // Skipping the database leaves the stored settings as they are.
    const QString provider = db.skip ? service.provider : db.provider;
    const QString address = db.skip ? service.dbHost : db.address;
    const QString port = db.skip ? service.dbPort : db.port;
    const QString user = db.skip ? service.dbUser : db.user;
    const QString database = db.skip ? service.dbName : db.database;
    const QString uploads = commaText(properties.uploadUrls);
    // Without changeRestCredentials the stored user name is written back unchanged; restPassword
    // below follows the same flag, so the two cannot come from different sources.
    const QString restUser = properties.changeRestCredentials ? properties.restUser : service.userName;

    try {
        // Widths are checked before the tag, the row or the record is touched, so a value that is
        // too long leaves all three alone. The upload addresses are measured as the joined text,
        // which is what the column holds.
        for (const auto &[field, value] : {std::pair{ServiceColumn::Provider, provider},
                                           {ServiceColumn::DbAddress, address},
                                           {ServiceColumn::DbPort, port},
                                           {ServiceColumn::DbUser, user},
                                           {ServiceColumn::DbName, database},
                                           {ServiceColumn::UploadUrls, uploads},
                                           {ServiceColumn::User, restUser}})
            requireFits(services.width(field), field, value);
        // service.dbPassword and service.password are already in protected form and are carried
        // over as they are; protecting them again would leave them wrapped twice. Only newly
        // entered passwords go through protect.
        const QString password = db.skip ? service.dbPassword : m_ctx.secrets.protect(db.password);
        const QString restPassword = properties.changeRestCredentials ? m_ctx.secrets.protect(properties.restPassword)
                                                                      : service.password;

        m_ctx.catalog.setTag(CatalogTree::TagRebuilding);
        // The destructor sets the tag back to idle however the block is left. On an exception it
        // runs before the catch below, so the message comes up with the tree already idle.
        struct Idle
        {
            CatalogTree &tree;
            ~Idle() { tree.setTag(CatalogTree::TagIdle); }
        } idle{m_ctx.catalog};

        // Starting from the stored row keeps the columns that are not edited here, such as the
        // name and the description.
        std::optional<ServiceRow> row = m_ctx.stores.services().find(service.id);
        if (!row)
            throw Error(QStringLiteral("Internal data not found!"));
        row->provider = cell(provider);
        row->dbAddress = cell(address);
        row->dbPort = cell(port);
        row->dbUser = cell(user);
        row->dbPassword = cell(password);
        row->dbName = cell(database);
        row->uploadUrls = cell(uploads);
        row->user = cell(restUser);
        row->password = cell(restPassword);
        // The file keeps the old values when the save fails; so does the row.
        m_ctx.stores.changeTogether(
            {Stores::File::Services}, [&] { m_ctx.stores.services().update(*row); }, true);

        // Reached only when changeTogether has returned without an exception. The record takes the
        // protected passwords, the same text as the row, which is why propertiesOf unprotects
        // them.
        service.provider = provider;
        service.dbHost = address;
        service.dbPort = port;
        service.dbUser = user;
        service.dbPassword = password;
        service.dbName = database;
        service.uploadUrls = properties.uploadUrls;
        service.userName = restUser;
        service.password = restPassword;
    } catch (const Error &e) {
        m_ctx.notifier.message(e.message());
        return SaveResult::Failed;
    }
    return SaveResult::Saved;
}

bool ServiceMaintenance::removeService(CatalogNode *selected, bool dropHistory)
{
    if (!selected)
        return false;
    // A service node stands for itself, any other node for its parent. With a script selected, the
    // whole service it belongs to is removed.
    CatalogNode *serviceNode = selected->kind() == CatalogNode::Kind::Service ? selected : selected->parent();
    if (!serviceNode || !serviceNode->service())
        return false;
    ScriptService *service = serviceNode->service();
    const QString serviceId = service->id;

    // The service's history rows, also those of scripts it no longer lists.
    QStringList historyScripts;
    if (dropHistory) {
        // One entry for each script id, however many history rows it has: rows for "a", "b", "a"
        // give "a", "b". removeOf is then called once for each.
        for (const HistoryRow &row : m_ctx.stores.history().rows())
            if (row.serviceId == serviceId && !historyScripts.contains(row.scriptId))
                historyScripts << row.scriptId;
    }
    // A service may be in the catalog without a stored row. The stores are then left alone unless
    // there is history to drop, but the events and the branch are still removed.
    const bool hasRow = bool(m_ctx.stores.services().find(serviceId));
    if (hasRow || !historyScripts.isEmpty()) {
        // Runs inside changeTogether, which is called before the captured locals go out of scope.
        const auto changes = [&] {
            if (hasRow) {
                // Logged first, because the script rows can no longer be listed once removeOf has
                // run.
                for (const ScriptRow &script : m_ctx.stores.scripts().rowsOf(serviceId))
                    m_ctx.log.add(QStringLiteral("Deleting... ") + script.id);
                m_ctx.stores.scripts().removeOf(serviceId);
                m_ctx.log.add(QStringLiteral("Deleting... ") + serviceId);
                m_ctx.stores.services().remove(serviceId);
            }
            for (const QString &scriptId : historyScripts)
                m_ctx.stores.history().removeOf(serviceId, scriptId);
        };
        // One step: the rows and the history go together or not at all.
        if (historyScripts.isEmpty())
            m_ctx.stores.changeTogether({Stores::File::Services, Stores::File::Scripts}, changes);
        else
            m_ctx.stores.changeTogether({Stores::File::Services, Stores::File::Scripts, Stores::File::History},
                                        changes);
    }

    // Scheduled runs go with the scripts, also when the rows were missing.
    for (const auto &child : serviceNode->children()) {
        if (!child->script())
            continue;
        const QString scriptId = child->script()->id;
        const QString name = scheduledEventName(serviceId, scriptId);
        // A copy of the list, since remove() changes the original while this loop is running.
        const auto events = m_ctx.events.events();
        // Both name and id must match, so events of other scripts stay.
        for (ScheduledEvent *event : events)
            if (event->name() == name && event->id() == scriptId)
                m_ctx.events.remove(event);
    }
    // Comes last: the loop above reads the node's children and their script records. An exception
    // from changeTogether is not caught here, so it reaches the caller with events and branch
    // still in place.
    m_ctx.catalog.deleteServiceNode(serviceNode);
    return true;
}

bool ServiceMaintenance::catalogEmpty() const
{
    return m_ctx.catalog.services().empty();
}

} // namespace qv
