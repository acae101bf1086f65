#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "data/Records.h"
#include "data/StoreRows.h"

namespace qv {

class DataTable;
class Stores;

// One node of the catalog: a service, its "Optimize data" child, or a script.
// A node owns its record; deleting a node disposes of the record.
class CatalogNode
{
public:
    enum class Kind { Service, Optimize, Script };

    Kind kind() const { return m_kind; }
    QString text() const { return m_text; }
    void setText(const QString &text) { m_text = text; }
    int imageIndex() const { return m_imageIndex; }
    void setImageIndex(int index) { m_imageIndex = index; }

    ScriptService *service() const { return m_service.get(); }
    Script *script() const { return m_script.get(); }
    // The record's class name, or empty for "Optimize data".
    QString recordClassName() const;

    CatalogNode *parent() const { return m_parent; }
    const std::vector<std::unique_ptr<CatalogNode>> &children() const { return m_children; }
    int indexInParent() const;

    CatalogNode *addChild(Kind kind, const QString &text, int imageIndex);
    // A script node that owns the record; the record is also added to this
    // service node's scripts.
    CatalogNode *addScriptChild(const QString &text, int imageIndex, std::unique_ptr<Script> script);
    void deleteChildren();
    void deleteChild(CatalogNode *child);

private:
    friend class CatalogTree;
    CatalogNode(Kind kind, const QString &text, int imageIndex, CatalogNode *parent)
        : m_kind(kind), m_text(text), m_imageIndex(imageIndex), m_parent(parent)
    {}

    Kind m_kind;
    QString m_text;
    int m_imageIndex;
    CatalogNode *m_parent;
    std::unique_ptr<ScriptService> m_service;
    std::unique_ptr<Script> m_script;
    std::vector<std::unique_ptr<CatalogNode>> m_children;
};

// The hidden catalog tree: one node per service with its "Optimize data"
// child and one numbered node per script. The selected node is the selected
// script for every command.
class CatalogTree
{
public:
    static constexpr int ServiceImage = 0;
    static constexpr int ScriptImage = 1;
    static constexpr int OptimizeImage = 5;
    static constexpr int RemovedScriptImage = 24;

    enum TagValue { TagIdle = 0, TagFromList = 1, TagRebuilding = 99 };

    // Called for every script with a non-empty event_cron_string while a
    // branch is built.
    using ScriptScheduler = std::function<void(const ScriptRow &script)>;
    // The same for updateDatatree(): the raw scripts table is positioned on
    // that row.
    using ScheduleRegistrar = std::function<void(DataTable &scripts)>;

    CatalogTree() = default;
    CatalogTree(const CatalogTree &) = delete;
    CatalogTree &operator=(const CatalogTree &) = delete;

    const std::vector<std::unique_ptr<CatalogNode>> &services() const { return m_roots; }

    // Builds (or rebuilds) the branch of a service: its "Optimize data" node
    // and one numbered node per script, in the order given. An existing
    // branch (found by service.id) keeps its service record.
    CatalogNode *updateServiceBranch(const ServiceRow &service, const std::vector<ScriptRow> &scripts,
                                     const ScriptScheduler &scheduler = {});
    // The same from the stores: the service's row and its scripts in id
    // order. An id that is not registered throws qv::Error (ErrorKind::Data).
    CatalogNode *updateServiceBranch(const Stores &stores, const QString &serviceId,
                                     const ScriptScheduler &scheduler = {});

    // For callers that still walk the raw tables: builds the branch of the
    // service on which `services` is positioned. `id` only identifies an
    // existing branch. New code uses updateServiceBranch().
    CatalogNode *updateServiceBranchFromTables(const QString &id, DataTable &services, DataTable &scripts,
                                               const ScheduleRegistrar &registrar = {});

    CatalogNode *addServiceNode(const QString &text);
    void deleteServiceNode(CatalogNode *node);

    CatalogNode *findService(const QString &serviceId) const;
    // A script is found by its service's id and its own id together.
    CatalogNode *findScript(const QString &serviceId, const QString &scriptId) const;
    // Every node in tree order (service, its children, next service, ...).
    std::vector<CatalogNode *> allNodes() const;

    // Scripts of a service are numbered from 1 in branch order.
    static QString scriptNodeText(int number, const QString &title);
    void renumber(CatalogNode *serviceNode);

    static void fillServiceRecord(ScriptService &service, const ServiceRow &row);
    static void fillScriptRecord(Script &script, const ScriptRow &row);

    CatalogNode *selected() const { return m_selected; }
    void setSelected(CatalogNode *node) { m_selected = node; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

private:
    // Finds or adds the service's node and empties its branch down to the
    // "Optimize data" node.
    CatalogNode *resetBranch(const QString &id, const ServiceRow &service);
    void addScriptNode(CatalogNode *serviceNode, int number, const ScriptRow &script);

    std::vector<std::unique_ptr<CatalogNode>> m_roots;
    CatalogNode *m_selected = nullptr;
    int m_tag = TagIdle;
};

} // namespace qv
