#include "catalog/CatalogTree.h"

#include <algorithm>

#include "data/DataTable.h"
#include "util/TextHelpers.h"

namespace qv {

QString CatalogNode::recordClassName() const
{
    if (m_service)
        return TQuorvalindex::className();
    if (m_script)
        return TDataObject::className();
    return QString();
}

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
    m_children.push_back(std::unique_ptr<CatalogNode>(new CatalogNode(kind, text, imageIndex, this)));
    return m_children.back().get();
}

CatalogNode *CatalogNode::addScriptChild(const QString &text, int imageIndex, std::unique_ptr<TDataObject> script)
{
    CatalogNode *node = addChild(Kind::Script, text, imageIndex);
    node->m_script = std::move(script);
    if (m_service)
        m_service->AddScript(node->m_script.get());
    return node;
}

void CatalogNode::deleteChildren()
{
    if (m_service)
        m_service->clearScripts();
    m_children.clear();
}

void CatalogNode::deleteChild(CatalogNode *child)
{
    if (m_service && child->script())
        m_service->removeScript(child->script());
    m_children.erase(std::remove_if(m_children.begin(), m_children.end(),
                                    [child](const auto &c) { return c.get() == child; }),
                     m_children.end());
}

CatalogNode *CatalogTree::addServiceNode(const QString &text)
{
    m_roots.push_back(std::unique_ptr<CatalogNode>(
        new CatalogNode(CatalogNode::Kind::Service, text, ServiceImage, nullptr)));
    CatalogNode *node = m_roots.back().get();
    node->m_service = std::make_unique<TQuorvalindex>();
    return node;
}

void CatalogTree::deleteServiceNode(CatalogNode *node)
{
    if (m_selected && (m_selected == node || m_selected->parent() == node))
        m_selected = nullptr;
    node->deleteChildren();
    m_roots.erase(std::remove_if(m_roots.begin(), m_roots.end(),
                                 [node](const auto &n) { return n.get() == node; }),
                  m_roots.end());
}

CatalogNode *CatalogTree::findService(const QString &serviceId) const
{
    for (const auto &root : m_roots)
        if (root->service() && root->service()->ID == serviceId)
            return root.get();
    return nullptr;
}

CatalogNode *CatalogTree::findScript(const QString &serviceId, const QString &scriptId) const
{
    for (const auto &root : m_roots) {
        if (!root->service() || root->service()->ID != serviceId)
            continue;
        for (const auto &child : root->children())
            if (child->script() && child->script()->ID == scriptId)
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

void CatalogTree::renumber(CatalogNode *serviceNode)
{
    // "Optimize data" holds position 0, so a script's number is its position.
    for (const auto &child : serviceNode->children())
        if (child->script())
            child->setText(scriptNodeText(child->indexInParent(), child->script()->Title));
}

void CatalogTree::fillServiceRecord(TQuorvalindex &service, const DataTable &services)
{
    service.ID = services.text(QStringLiteral("id"));
    service.BaseURL = services.text(QStringLiteral("script_url"));
    service.ServerName = services.text(QStringLiteral("script_name"));
    service.ServerDesc = services.text(QStringLiteral("script_desc"));
    service.UserName = services.text(QStringLiteral("script_user"));
    service.Password = services.text(QStringLiteral("script_password"));
    const QString provider = services.text(QStringLiteral("validate_tables"));
    if (!provider.isEmpty())
        service.Provider = provider;
    service.HdcAddress = services.text(QStringLiteral("db_address"));
    const QString port = services.text(QStringLiteral("db_port"));
    if (!port.isEmpty())
        service.HdcPort = port;
    service.HdcUser = services.text(QStringLiteral("db_user"));
    service.HdcPassword = services.text(QStringLiteral("db_password"));
    service.HdcDatabase = services.text(QStringLiteral("db_name"));
    service.UploadURL.clear();
    // Empty pieces are kept: "a,b," gives three addresses, the last one empty.
    for (const QString &url : ExplodeText(QStringLiteral(","), services.text(QStringLiteral("obtimize_script"))))
        service.UploadURL << url;
}

void CatalogTree::fillScriptRecord(TDataObject &script, const DataTable &scripts)
{
    script.ID = scripts.text(QStringLiteral("id"));
    script.Title = scripts.text(QStringLiteral("title"));
    script.LastUpdate = scripts.text(QStringLiteral("lastupdate"));
    const QString sql = scripts.text(QStringLiteral("sql"));
    script.SQL = sql.isEmpty() ? QStringList() : sql.split(QLatin1Char('\n'));
    for (QString &line : script.SQL)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
}

CatalogNode *CatalogTree::UpdateDatatree(const QString &id, DataTable &services, DataTable &scripts,
                                         const ScheduleRegistrar &registrar)
{
    CatalogNode *serviceNode = findService(id);
    if (serviceNode) {
        if (m_selected && m_selected->parent() == serviceNode)
            m_selected = nullptr;
        serviceNode->deleteChildren();
    } else {
        serviceNode = addServiceNode(services.text(QStringLiteral("script_name")));
        fillServiceRecord(*serviceNode->service(), services);
    }
    TQuorvalindex *service = serviceNode->service();

    serviceNode->addChild(CatalogNode::Kind::Optimize, QStringLiteral("Optimize data"), OptimizeImage);

    // Walk only this service's scripts, in parent_id;id order.
    const QString previousOrder = scripts.activeIndex();
    scripts.setIndexFieldNames({QStringLiteral("parent_id"), QStringLiteral("id")});
    scripts.setMasterRestriction({QStringLiteral("parent_id")}, {services.text(QStringLiteral("id"))});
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

    int n = 1;
    for (scripts.first(); !scripts.eof(); scripts.next(), ++n) {
        CatalogNode *node = serviceNode->addChild(
            CatalogNode::Kind::Script, scriptNodeText(n, scripts.text(QStringLiteral("title"))), ScriptImage);
        node->m_script = std::make_unique<TDataObject>();
        fillScriptRecord(*node->m_script, scripts);
        service->AddScript(node->m_script.get());
        if (registrar && !scripts.text(QStringLiteral("event_cron_string")).isEmpty())
            registrar(scripts);
    }
    return serviceNode;
}

} // namespace qv
