/*
 * Serves the stored history of one script to a table view. show() reads the script's rows into
 * m_rows, and data() answers from there without going back to the store, so rows stored later
 * appear only after another show().
 */
#include "run/ui/HistoryModel.h"

#include "data/HistoryStore.h"
#include "schedule/ScheduleDisplay.h"

namespace qv::ui {

HistoryModel::HistoryModel(const HistoryStore &history, QObject *parent)
    : QAbstractTableModel(parent), m_history(history)
{}

void HistoryModel::show(const ScriptKey &key)
{
    // The rows change only between the begin and end of the reset, which makes attached views drop
    // their old indexes and read everything again.
    beginResetModel();
    m_key = key;
    m_rows.clear();
    if (!key.isNull())
        m_rows = m_history.historyOf(key.parentId, key.id);
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const HistoryRow &row = m_rows[size_t(index.row())];
    if (role == Qt::TextAlignmentRole && index.column() == RecordsColumn)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case FileIdColumn: return row.fileId;
    // A missing record count leaves the cell empty, which keeps it distinct from a count of 0.
    case RecordsColumn: return row.recordCount ? QVariant(*row.recordCount) : QVariant();
    case SubmitDateColumn: return scheduleDateTimeText(row.uploadDate);
    case StatusColumn: return row.fileStatus;
    case RunTimeColumn: return row.runTime;
    case SubmitTimeColumn: return row.submitTime;
    default: return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The captions are indexed by section, so their order must match the Column enum.
    static const char *const captions[] = {"File ID", "Record(s)",          "Submit date",
                                           "Status",  "Execute time usage", "Submit time usage"};
    return section >= 0 && section < ColumnCount ? QVariant(QString::fromLatin1(captions[section])) : QVariant();
}

} // namespace qv::ui
