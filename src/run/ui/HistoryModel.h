#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "app/ScriptKey.h"
#include "data/StoreRows.h"

namespace qv {
class HistoryStore;

namespace ui {

// The history rows of one script, read-only, in the columns the history
// grid shows.
class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column {
        FileIdColumn,
        RecordsColumn,
        SubmitDateColumn,
        StatusColumn,
        RunTimeColumn,
        SubmitTimeColumn,
        ColumnCount
    };

    explicit HistoryModel(const HistoryStore &history, QObject *parent = nullptr);

    // Shows the rows of `key`; a null key shows none.
    void show(const ScriptKey &key);
    ScriptKey shownKey() const { return m_key; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    const HistoryStore &m_history;
    ScriptKey m_key;
    std::vector<HistoryRow> m_rows;
};

} // namespace ui
} // namespace qv
