/*
 * Keeps a two-level tree in which service nodes are the roots and their children are one fixed
 * node followed by numbered scripts. A build goes through resetBranch, which finds or creates the
 * service node and empties it, and then addScriptNode once per script row. Nodes own their
 * records, while a service record is also handed raw pointers to its scripts, so removal has to
 * detach those pointers before the nodes are destroyed. The tree's selection is a raw pointer too,
 * and is cleared when a rebuild or a service deletion would destroy its node.
 */
#include "catalog/CatalogTree.h"

#include <algorithm>

#include "data/DataTable.h"
#include "data/StoreColumns.h"
#include "data/Stores.h"
#include "util/Error.h"
#include "util/TextHelpers.h"

namespace qv {

QString CatalogNode::recordClassName() const
{
    if (m_service)
        return ScriptService::className();
    if (m_script)
        return Script::className();
    return QString();
}

// Searches the parent's children by address, so the cost grows with the number of siblings. A root
// has no parent and gives -1, whatever its place among the services.
int CatalogNode::indexInParent() const
{
    if (!m_parent)
        return -1;
    const auto &siblings = m_parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return int(i);
    return -1;
}

CatalogNode *CatalogNode::addChild(Kind kind, const QString &text, int imageIndex)
{
    // The constructor is private, so std::make_unique cannot call it. The returned pointer stays
    // valid when the vector grows, because the vector moves the owning pointers and not the nodes.
    m_children.push_back(std::unique_ptr<CatalogNode>(new CatalogNode(kind, text, imageIndex, this)));
    return m_children.back().get();
}

CatalogNode *CatalogNode::addScriptChild(const QString &text, int imageIndex, std::unique_ptr<Script> script)
{
    CatalogNode *node = addChild(Kind::Script, text, imageIndex);
    node->m_script = std::move(script);
    // The service gets a raw pointer and the node keeps ownership. On a node without a service
    // record the script is simply stored.
    if (m_service)
        m_service->addScript(node->m_script.get());
    return node;
}

void CatalogNode::deleteChildren()
{
    // The service must let go of its script pointers first, since the next step destroys the
    // scripts they refer to.
    if (m_service)
        m_service->clearScripts();
    m_children.clear();
}

// The child's script is taken out of the service's list while it still exists. A pointer that is
// not among the children erases nothing, but it must still be valid because it is read first.
void CatalogNode::deleteChild(CatalogNode *child)
{
    if (m_service && child->script())
        m_service->removeScript(child->script());
    m_children.erase(
        std::remove_if(m_children.begin(), m_children.end(), [child](const auto &c) { return c.get() == child; }),
        m_children.end());
}

CatalogNode *CatalogTree::addServiceNode(const QString &text)
{
    m_roots.push_back(
        std::unique_ptr<CatalogNode>(new CatalogNode(CatalogNode::Kind::Service, text, ServiceImage, nullptr)));
    CatalogNode *node = m_roots.back().get();
    node->m_service = std::make_unique<ScriptService>();
    return node;
}

void CatalogTree::deleteServiceNode(CatalogNode *node)
{
    // The parent test is enough to cover the whole branch, since the tree has no level below a
    // service's children.
    if (m_selected && (m_selected == node || m_selected->parent() == node))
        m_selected = nullptr;
    node->deleteChildren();
    m_roots.erase(std::remove_if(m_roots.begin(), m_roots.end(), [node](const auto &n) { return n.get() == node; }),
                  m_roots.end());
}

CatalogNode *CatalogTree::findService(const QString &serviceId) const
{
    for (const auto &root : m_roots)
        if (root->service() && root->service()->id == serviceId)
            return root.get();
    return nullptr;
}

// Script ids are compared only within the matching service, so two services may both hold a script
// with id "7".
CatalogNode *CatalogTree::findScript(const QString &serviceId, const QString &scriptId) const
{
    for (const auto &root : m_roots) {
        if (!root->service() || root->service()->id != serviceId)
            continue;
        for (const auto &child : root->children())
            if (child->script() && child->script()->id == scriptId)
                return child.get();
    }
    return nullptr;
}

std::vector<CatalogNode *> CatalogTree::allNodes() const
{
    std::vector<CatalogNode *> nodes;
    for (const auto &root : m_roots) {
        nodes.push_back(root.get());
        for (const auto &child : root->children())
            nodes.push_back(child.get());
    }
    return nodes;
}

QString CatalogTree::scriptNodeText(int number, const QString &title)
{
    return QString::number(number) + QStringLiteral(". ") + title;
}

// Call this after scripts were removed or moved. If the script at position 2 of four children
// goes, the one shown as "3. Sales" moves up to position 2 and becomes "2. Sales".
void CatalogTree::renumber(CatalogNode *serviceNode)
{
    // "Optimize data" holds position 0, so a script's number is its position.
    for (const auto &child : serviceNode->children())
        if (child->script())
            child->setText(scriptNodeText(child->indexInParent(), child->script()->title));
}

void CatalogTree::fillServiceRecord(ScriptService &service, const ServiceRow &row)
{
    service.id = row.id;
    service.address = row.url;
    service.name = row.name;
    service.description = row.description;
    service.userName = row.user;
    service.password = row.password;
    // An empty provider, like an empty port below, leaves the value the record already has; the
    // other fields are overwritten even with empty text.
    if (!row.provider.isEmpty())
        service.provider = row.provider;
    service.dbHost = row.dbAddress;
    if (!row.dbPort.isEmpty())
        service.dbPort = row.dbPort;
    service.dbUser = row.dbUser;
    service.dbPassword = row.dbPassword;
    service.dbName = row.dbName;
    service.uploadUrls.clear();
    // Empty pieces are kept: "a,b," gives three addresses, the last one empty.
    for (const QString &url : explodeText(QStringLiteral(","), row.uploadUrls))
        service.uploadUrls << url;
}

void CatalogTree::fillScriptRecord(Script &script, const ScriptRow &row)
{
    script.id = row.id;
    script.title = row.title;
    script.lastUpdate = row.lastUpdate;
    // Splitting an empty string would give one empty line, so empty SQL is turned into an empty
    // list here.
    script.sqlLines = row.sql.isEmpty() ? QStringList() : row.sql.split(QLatin1Char('\n'));
    // Removes the rest of a Windows line end: "a\r\nb" is split into "a\r" and "b", and ends as
    // "a" and "b".
    for (QString &line : script.sqlLines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
}

CatalogNode *CatalogTree::resetBranch(const QString &id, const ServiceRow &service)
{
    CatalogNode *serviceNode = findService(id);
    if (serviceNode) {
        // Only a selected child is about to be destroyed. A selected service node survives the
        // rebuild and stays selected.
        if (m_selected && m_selected->parent() == serviceNode)
            m_selected = nullptr;
        serviceNode->deleteChildren();
    } else {
        serviceNode = addServiceNode(service.name);
        fillServiceRecord(*serviceNode->service(), service);
    }
    // Added before any script so that it takes position 0, which renumber relies on.
    serviceNode->addChild(CatalogNode::Kind::Optimize, QStringLiteral("Optimize data"), OptimizeImage);
    return serviceNode;
}

void CatalogTree::addScriptNode(CatalogNode *serviceNode, int number, const ScriptRow &script)
{
    CatalogNode *node = serviceNode->addChild(CatalogNode::Kind::Script, scriptNodeText(number, script.title),
                                              ScriptImage);
    node->m_script = std::make_unique<Script>();
    fillScriptRecord(*node->m_script, script);
    // The service node must already have its record, as it is used here without a check.
    serviceNode->service()->addScript(node->m_script.get());
}

CatalogNode *CatalogTree::updateServiceBranch(const ServiceRow &service, const std::vector<ScriptRow> &scripts,
                                              const ScriptScheduler &scheduler)
{
    CatalogNode *serviceNode = resetBranch(service.id, service);
    int n = 1;
    for (const ScriptRow &script : scripts) {
        addScriptNode(serviceNode, n++, script);
        if (scheduler && !script.schedule.event_cron_string.isEmpty())
            scheduler(script);
    }
    return serviceNode;
}

CatalogNode *CatalogTree::updateServiceBranch(const Stores &stores, const QString &serviceId,
                                              const ScriptScheduler &scheduler)
{
    const std::optional<ServiceRow> service = stores.services().find(serviceId);
    // Thrown before the tree is touched, so an existing branch stays as it was.
    if (!service)
        throw Error(QStringLiteral("The service \"%1\" is not registered.").arg(serviceId), ErrorKind::Data);
    return updateServiceBranch(*service, stores.scripts().rowsOf(serviceId), scheduler);
}

CatalogNode *CatalogTree::updateServiceBranchFromTables(const QString &id, DataTable &services, DataTable &scripts,
                                                        const ScheduleRegistrar &registrar)
{
    const ServiceRow service = serviceRowAt(services);
    CatalogNode *serviceNode = resetBranch(id, service);

    // Walk only this service's scripts, in parent_id;id order.
    const QString previousOrder = scripts.activeIndex();
    scripts.setIndexFieldNames({ScriptColumn::ServiceId, ScriptColumn::Id});
    scripts.setMasterRestriction({ScriptColumn::ServiceId}, {service.id});
    // Puts the table's filter and order back when the function is left, also when reading a row or
    // the registrar throws. The cursor position is not restored.
    struct Restore
    {
        DataTable &t;
        QString order;
        ~Restore()
        {
            t.clearMasterRestriction();
            t.setActiveIndex(order);
        }
    } restore{scripts, previousOrder};

    // Only the columns a script node keeps, and the plan: reading whole rows
    // would make a date-time of every schedule cell of every script.
    const auto column = [&scripts](const QString &name) { return scripts.fieldIndex(name); };
    const int idAt = column(ScriptColumn::Id), titleAt = column(ScriptColumn::Title),
              lastUpdateAt = column(ScriptColumn::LastUpdate), sqlAt = column(ScriptColumn::Sql),
              planAt = column(ScriptColumn::CronString);
    // A missing column or an invalid value gives a null string, while a valid value that converts
    // to null becomes an empty one, so the two remain distinguishable.
    const auto text = [&scripts](int at) {
        if (at < 0)
            return QString();
        const QVariant v = scripts.value(at);
        if (!v.isValid())
            return QString();
        QString s = v.toString();
        return s.isNull() ? QStringLiteral("") : s;
    };
    int n = 1;
    for (scripts.first(); !scripts.eof(); scripts.next()) {
        ScriptRow script;
        script.serviceId = service.id;
        script.id = text(idAt);
        script.title = text(titleAt);
        script.lastUpdate = text(lastUpdateAt);
        script.sql = text(sqlAt);
        addScriptNode(serviceNode, n++, script);
        // The registrar receives the table on the current row and must leave it there, because the
        // loop moves on from that position.
        if (registrar && !text(planAt).isEmpty())
            registrar(scripts);
    }
    return serviceNode;
}

} // namespace qv
