/*
 * Turns the scripts table into a two-level tree, services on top and their scripts beneath.
 * reload() is the one method that fills m_groups: it reads the rows, sorts them into groups and
 * puts them in place between the two model reset calls. The other methods read that snapshot, so a
 * change in the table shows only after another reload(). An index holds no pointer: its internal
 * id is 0 for a group row, or the group's number + 1 for a script row, and parent(), scriptAt()
 * and data() decode it.
 */
#include "catalog/ui/ScriptListModel.h"

#include "data/StoreColumns.h"
#include "data/Stores.h"
#include "schedule/ScheduleDisplay.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <map>

namespace qv::ui {

namespace {

// Internal id of a group row; a script row carries its group's number + 1.
constexpr quintptr GroupId = 0;

// Painted in code, once for each state, by the constructor; the script rows then share the two
// results, so no cell paints its own.
QIcon scheduleIcon(bool active)
{
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined content, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A clock face: green when a schedule runs, grey otherwise.
    const QColor colour = active ? QColor(0x2e, 0x9d, 0x3c) : QColor(0xb0, 0xb0, 0xb0);
    painter.setPen(QPen(colour.darker(130), 1.2));
    painter.setBrush(active ? colour : Qt::transparent);
    // The half-pixel margins centre the face on (8, 8), where both hands start: 1.5 + 13 / 2 = 8.
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    // White hands stand out on the filled face; the inactive face has no fill, so its hands take
    // the outline's colour.
    painter.setPen(QPen(active ? Qt::white : colour.darker(130), 1.5));
    painter.drawLine(QPointF(8, 8), QPointF(8, 4));
    painter.drawLine(QPointF(8, 8), QPointF(11, 8));
    return QIcon(pixmap);
}

// The columns the list shows, read straight from the scripts table as the
// typed store reads them: whole typed rows would make a date-time of every
// schedule cell of every script, and the list of thousands of scripts is
// built while the window first opens.
std::vector<ScriptRow> listedScripts(Stores &stores)
{
    DataTable &t = stores.scriptsTable;
    // Made before the restriction is lifted and the loop moves the cursor, because t is the
    // stores' own table and not a copy.
    DataTable::CursorKeeper keep(t);
    // The list covers the scripts of all services, so a restriction to one master row must not
    // narrow the walk.
    t.clearMasterRestriction();
    // Positions are looked up once here rather than by name for each row of the loop.
    const auto at = [&t](const QString &column) { return t.fieldIndex(column); };
    const int serviceAt = at(ScriptColumn::ServiceId), idAt = at(ScriptColumn::Id), titleAt = at(ScriptColumn::Title),
              enabledAt = at(ScriptColumn::Enabled), planAt = at(ScriptColumn::CronString),
              nextAt = at(ScriptColumn::NextRun), lastAt = at(ScriptColumn::LastRun),
              statusAt = at(ScriptColumn::LastStatus);
    // A negative position gives an invalid value, which the readers below turn into a null string,
    // false or zeroDateTime().
    const auto value = [&t](int i) { return i >= 0 ? t.value(i) : QVariant(); };
    // A null cell is a null string, an empty one a non-null "".
    const auto text = [&value](int i) {
        const QVariant v = value(i);
        if (!v.isValid())
            return QString();
        QString s = v.toString();
        // A valid cell whose text comes out null still becomes "", so that null is left to mean an
        // invalid value.
        return s.isNull() ? QStringLiteral("") : s;
    };
    const auto dateTime = [&value](int i) {
        const QVariant v = value(i);
        return v.isValid() ? v.toDateTime() : zeroDateTime();
    };
    std::vector<ScriptRow> rows;
    rows.reserve(size_t(t.recordCount()));
    for (t.first(); !t.eof(); t.next()) {
        ScriptRow r;
        r.serviceId = text(serviceAt);
        r.id = text(idAt);
        r.title = text(titleAt);
        // The schedule repeats the script's key, so it is a complete record that scriptData() can
        // pass to the display functions as it is.
        r.schedule.parent_id = value(serviceAt).toString();
        r.schedule.id = value(idAt).toString();
        r.schedule.event_enable = value(enabledAt).toBool();
        r.schedule.event_cron_string = text(planAt);
        r.schedule.event_next_run = dateTime(nextAt);
        r.schedule.event_last_run = dateTime(lastAt);
        r.schedule.event_last_status = text(statusAt);
        rows.push_back(std::move(r));
    }
    return rows;
}

} // namespace

// The model is filled when the constructor returns, so a view can be attached at once.
ScriptListModel::ScriptListModel(Stores &stores, QObject *parent)
    : QAbstractItemModel(parent),
      m_stores(stores),
      m_activeIcon(scheduleIcon(true)),
      m_inactiveIcon(scheduleIcon(false))
{
    reload();
}

// Indexes and ScriptRow pointers taken earlier are dead after this call. A caller that wants to
// keep its place saves ScriptKeys first and finds them again with indexOf(), as
// ScriptListView::reload() does.
void ScriptListModel::reload()
{
    beginResetModel();
    m_groups.clear();
    // Groups in ascending service id; scripts by title within a group.
    std::map<QString, std::vector<ScriptRow>> byService;
    // The returned vector lives as long as the loop, so its rows can be moved out of it.
    for (ScriptRow &row : listedScripts(m_stores))
        byService[row.serviceId].push_back(std::move(row));
    for (auto &[serviceId, scripts] : byService) {
        // Equal titles fall back to the id, which keeps the order the same at each reload: B/2,
        // A/9, A/3 becomes A/3, A/9, B/2.
        std::stable_sort(scripts.begin(), scripts.end(), [](const ScriptRow &a, const ScriptRow &b) {
            const int byTitle = QString::localeAwareCompare(a.title, b.title);
            return byTitle != 0 ? byTitle < 0 : a.id < b.id;
        });
        Group group;
        group.serviceId = serviceId;
        // A group whose service is not found is still listed; it only lacks the name, and with it
        // the tooltip.
        if (const auto service = m_stores.services().find(serviceId))
            group.serviceName = service->name;
        group.scripts = std::move(scripts);
        m_groups.push_back(std::move(group));
    }
    endResetModel();
}

// The groups come from map keys, so at most one of them has the wanted service id.
QModelIndex ScriptListModel::indexOf(const ScriptKey &key) const
{
    for (size_t g = 0; g < m_groups.size(); ++g) {
        if (m_groups[g].serviceId != key.parentId)
            continue;
        const auto &scripts = m_groups[g].scripts;
        // The second script of the third group gets row 1 and internal id 3.
        for (size_t s = 0; s < scripts.size(); ++s)
            if (scripts[s].id == key.id)
                return createIndex(int(s), 0, quintptr(g + 1));
    }
    return {};
}

// Group rows, invalid indexes and indexes of another model give a default key, which callers test
// with isNull().
ScriptKey ScriptListModel::keyAt(const QModelIndex &index) const
{
    const ScriptRow *row = scriptAt(index);
    return row ? ScriptKey{row->serviceId, row->id} : ScriptKey{};
}

// Only the internal id is looked at, so callers check the row against m_groups before they use it.
bool ScriptListModel::isGroup(const QModelIndex &index) const
{
    return index.isValid() && index.internalId() == GroupId;
}

// The pointer leads into m_groups and must not be kept beyond the next reload().
const ScriptRow *ScriptListModel::scriptAt(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.internalId() == GroupId)
        return nullptr;
    // Internal id 3 means m_groups[2]. Id 0 was turned away above, as the subtraction would wrap
    // round.
    const size_t g = index.internalId() - 1;
    if (g >= m_groups.size() || size_t(index.row()) >= m_groups[g].scripts.size())
        return nullptr;
    return &m_groups[g].scripts[size_t(index.row())];
}

QModelIndex ScriptListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return size_t(row) < m_groups.size() ? createIndex(row, column, GroupId) : QModelIndex();
    // Only column 0 of a group row has children, as rowCount() also says; the two must agree.
    if (!isGroup(parent) || parent.column() != 0 || size_t(parent.row()) >= m_groups.size())
        return {};
    if (size_t(row) >= m_groups[size_t(parent.row())].scripts.size())
        return {};
    // The child stores its group's position, not its own: under group row 2 it gets id 3.
    return createIndex(row, column, quintptr(parent.row() + 1));
}

QModelIndex ScriptListModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == GroupId)
        return {};
    // The reverse of index(): id 3 leads back to group row 2. Parents are given in column 0, the
    // column that has the children.
    return createIndex(int(child.internalId() - 1), 0, GroupId);
}

int ScriptListModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_groups.size());
    if (isGroup(parent) && parent.column() == 0 && size_t(parent.row()) < m_groups.size())
        return int(m_groups[size_t(parent.row())].scripts.size());
    return 0;
}

int ScriptListModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant ScriptListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // A row that no longer fits m_groups gives an empty value here, as it does through scriptAt()
    // for scripts.
    if (isGroup(index))
        return size_t(index.row()) < m_groups.size() ? groupData(m_groups[size_t(index.row())], index, role)
                                                     : QVariant();
    const ScriptRow *script = scriptAt(index);
    return script ? scriptData(*script, index, role) : QVariant();
}

QVariant ScriptListModel::groupData(const Group &group, const QModelIndex &index, int role) const
{
    // The text sits in the first column alone; ScriptListView spans that column across the row.
    if (index.column() != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // The group names its service by the raw service id, under the
        // caption of the grouping column.
        return QStringLiteral("Script Server : ") + group.serviceId;
    case Qt::ToolTipRole: return group.serviceName.isEmpty() ? QVariant() : QVariant(group.serviceName);
    default: return {};
    }
}

QVariant ScriptListModel::scriptData(const ScriptRow &script, const QModelIndex &index, int role) const
{
    // These two roles are answered before the column is looked at, so any cell of the row can be
    // asked.
    if (role == KeyRole)
        return QVariant::fromValue(ScriptKey{script.serviceId, script.id});
    if (role == ScheduleActiveRole)
        return script.schedule.event_enable;
    switch (index.column()) {
    case StatusColumn:
        if (role == Qt::DecorationRole)
            return script.schedule.event_enable ? m_activeIcon : m_inactiveIcon;
        return {};
    case TitleColumn:
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return script.title;
        return {};
    default: break;
    }
    // The whole text also as a tip: a narrow list cuts the cells short.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case NextRunColumn: return nextRunText(script.schedule);
    case LastRunColumn: return lastRunText(script.schedule);
    case LastStatusColumn: return lastStatusText(script.schedule);
    default: return {};
    }
}

QVariant ScriptListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TitleColumn: return QStringLiteral("รายงาน");
    case NextRunColumn: return QStringLiteral("ประมวลครั้งต่อไป");
    case LastRunColumn: return QStringLiteral("ประมวลครั้งล่าสุด");
    case LastStatusColumn: return QStringLiteral("สถานะ");
    default: return {};
    }
}

Qt::ItemFlags ScriptListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A group row only opens and closes; scripts are what gets selected.
    if (isGroup(index))
        return Qt::ItemIsEnabled;
    // ItemNeverHasChildren matches rowCount(), which gives 0 for a script, and spares the view
    // from asking.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace qv::ui
