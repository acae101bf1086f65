#include "service/ServiceMaintenance.h"

#include "catalog/CatalogTree.h"
#include "data/Stores.h"
#include "platform/SecretProtector.h"
#include "schedule/EventList.h"
#include "schedule/ScheduleRegistration.h"
#include "service/CommaText.h"
#include "service/FieldWidthCheck.h"
#include "util/Error.h"
#include "util/LogPage.h"

#include <QVariant>

namespace qv {

namespace {

const QStringList EditedFields = {
    QStringLiteral("validate_tables"), QStringLiteral("db_address"), QStringLiteral("db_port"),
    QStringLiteral("db_user"),         QStringLiteral("db_password"), QStringLiteral("db_name"),
    QStringLiteral("obtimize_script"),
};

} // namespace

ServiceMaintenance::ServiceMaintenance(ServiceContext &context)
    : m_ctx(context)
{
}

CatalogNode *ServiceMaintenance::serviceNodeOf(CatalogNode *selected)
{
    if (!selected)
        return nullptr;
    CatalogNode *node = selected->parent() ? selected->parent() : selected;
    return node->service() ? node : nullptr;
}

ServiceMaintenance::Properties ServiceMaintenance::propertiesOf(const TQuorvalindex &service) const
{
    Properties p;
    p.database.skip = service.Provider.isEmpty();
    p.database.provider = service.Provider;
    p.database.address = service.HdcAddress;
    if (!service.HdcPort.isEmpty())
        p.database.port = service.HdcPort;
    p.database.user = service.HdcUser;
    p.database.password = m_ctx.secrets.unprotect(service.HdcPassword);
    p.database.database = service.HdcDatabase;
    p.uploadUrls = service.UploadURL;
    return p;
}

ServiceMaintenance::SaveResult ServiceMaintenance::saveProperties(CatalogNode *serviceNode, const Properties &properties,
                                                                  const std::function<bool()> &testConnection)
{
    if (!serviceNode || !serviceNode->service())
        return SaveResult::NoService;
    const DatabaseEntries &db = properties.database;
    if (properties.uploadUrls.isEmpty()) {
        m_ctx.notifier.message(ServiceRegistration::NeedUploadUrlMessage);
        return SaveResult::NeedUploadUrl;
    }
    if (!db.skip && db.database.isEmpty()) {
        m_ctx.notifier.message(ServiceRegistration::NeedDatabaseMessage);
        return SaveResult::NeedDatabaseName;
    }
    if (!db.skip && testConnection && !testConnection())
        return SaveResult::ConnectionFailed;

    TQuorvalindex &service = *serviceNode->service();
    DataTable &services = m_ctx.stores.CDS_reg_scripts;

    // Skipping the database leaves the stored settings as they are.
    const QString provider = db.skip ? service.Provider : db.provider;
    const QString address = db.skip ? service.HdcAddress : db.address;
    const QString port = db.skip ? service.HdcPort : db.port;
    const QString user = db.skip ? service.HdcUser : db.user;
    const QString database = db.skip ? service.HdcDatabase : db.database;
    const QString uploads = commaText(properties.uploadUrls);

    QList<QVariant> before;
    try {
        for (const auto &[field, value] : {std::pair{QStringLiteral("validate_tables"), provider},
                                           {QStringLiteral("db_address"), address},
                                           {QStringLiteral("db_port"), port},
                                           {QStringLiteral("db_user"), user},
                                           {QStringLiteral("db_name"), database},
                                           {QStringLiteral("obtimize_script"), uploads}})
            requireFits(services, field, value);
        const QString password = db.skip ? service.HdcPassword : m_ctx.secrets.protect(db.password);

        m_ctx.catalog.setTag(CatalogTree::TagRebuilding);
        struct Idle
        {
            CatalogTree &tree;
            ~Idle() { tree.setTag(CatalogTree::TagIdle); }
        } idle{m_ctx.catalog};

        if (!services.locate({QStringLiteral("id")}, {service.ID}))
            throw Error(QStringLiteral("Internal data not found!"));
        for (const QString &field : EditedFields)
            before << services.value(field);

        services.edit();
        services.setValue(QStringLiteral("validate_tables"), provider);
        services.setValue(QStringLiteral("db_address"), address);
        services.setValue(QStringLiteral("db_port"), port);
        services.setValue(QStringLiteral("db_user"), user);
        services.setValue(QStringLiteral("db_password"), password);
        services.setValue(QStringLiteral("db_name"), database);
        services.setValue(QStringLiteral("obtimize_script"), uploads);
        services.post();
        try {
            m_ctx.stores.saveRegScripts(true);
        } catch (...) {
            // The file keeps the old values; so does the row.
            if (services.locate({QStringLiteral("id")}, {service.ID})) {
                services.edit();
                for (int i = 0; i < EditedFields.size(); ++i)
                    services.setValue(EditedFields[i], before[i]);
                services.post();
            }
            throw;
        }

        service.Provider = provider;
        service.HdcAddress = address;
        service.HdcPort = port;
        service.HdcUser = user;
        service.HdcPassword = password;
        service.HdcDatabase = database;
        service.UploadURL = properties.uploadUrls;
    } catch (const Error &e) {
        if (services.state() != DataTable::State::Browse)
            services.cancel();
        m_ctx.notifier.message(e.message());
        return SaveResult::Failed;
    }
    return SaveResult::Saved;
}

bool ServiceMaintenance::removeService(CatalogNode *selected)
{
    if (!selected)
        return false;
    CatalogNode *serviceNode = selected->kind() == CatalogNode::Kind::Service ? selected : selected->parent();
    if (!serviceNode || !serviceNode->service())
        return false;
    TQuorvalindex *service = serviceNode->service();
    const QString serviceId = service->ID;

    DataTable &services = m_ctx.stores.CDS_reg_scripts;
    DataTable &scripts = m_ctx.stores.CDS_scripts_data;
    if (services.locate({QStringLiteral("id")}, {serviceId})) {
        scripts.setMasterRestriction({QStringLiteral("parent_id")}, {serviceId});
        try {
            while (!scripts.isEmpty()) {
                scripts.first();
                m_ctx.log.add(QStringLiteral("Deleting... ") + scripts.text(QStringLiteral("id")));
                scripts.remove();
            }
        } catch (...) {
            scripts.clearMasterRestriction();
            throw;
        }
        scripts.clearMasterRestriction();
        m_ctx.log.add(QStringLiteral("Deleting... ") + serviceId);
        services.remove();
        m_ctx.stores.saveRegScripts();
        m_ctx.stores.saveScripts();
    }

    // Scheduled runs go with the scripts, also when the rows were missing.
    for (const auto &child : serviceNode->children()) {
        if (!child->script())
            continue;
        const QString scriptId = child->script()->ID;
        const QString name = scheduledEventName(serviceId, scriptId);
        const auto events = m_ctx.events.events();
        for (ScheduledEvent *event : events)
            if (event->name() == name && event->id() == scriptId)
                m_ctx.events.remove(event);
    }
    m_ctx.catalog.deleteServiceNode(serviceNode);
    return true;
}

bool ServiceMaintenance::catalogEmpty() const
{
    return m_ctx.catalog.services().empty();
}

} // namespace qv
