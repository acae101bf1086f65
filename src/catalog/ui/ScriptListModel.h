#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <vector>

#include "app/ScriptKey.h"
#include "data/StoreRows.h"

namespace qv {
class Stores;

namespace ui {

// The scripts of the scripts store as the list shows them: one group row per
// service (by service id), under it one row per script, ordered by title.
// Read-only; reload() reads the store again.
class ScriptListModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Column { StatusColumn, TitleColumn, NextRunColumn, LastRunColumn, LastStatusColumn, ColumnCount };
    enum Role { KeyRole = Qt::UserRole + 1, ScheduleActiveRole };

    explicit ScriptListModel(Stores &stores, QObject *parent = nullptr);

    void reload();

    // The index (column 0) of a script's row; invalid when it is not listed.
    QModelIndex indexOf(const ScriptKey &key) const;
    ScriptKey keyAt(const QModelIndex &index) const; // null for group rows
    bool isGroup(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Group
    {
        QString serviceId;
        QString serviceName;
        std::vector<ScriptRow> scripts;
    };

    const ScriptRow *scriptAt(const QModelIndex &index) const;
    QVariant groupData(const Group &group, const QModelIndex &index, int role) const;
    QVariant scriptData(const ScriptRow &script, const QModelIndex &index, int role) const;

    Stores &m_stores;
    std::vector<Group> m_groups;
    QIcon m_activeIcon;
    QIcon m_inactiveIcon;
};

} // namespace ui
} // namespace qv
