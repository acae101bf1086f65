#pragma once

#include <QAbstractTableModel>
#include <memory>

namespace qv {

class ScriptQuery;

// A read-only table view of a script's open result. It reads each cell
// from the query's cursor when asked, so the rows stay in one place.
class ResultModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Binds the model to a query (null unbinds); call again after a run.
    void setQuery(std::shared_ptr<ScriptQuery> query);
    const std::shared_ptr<ScriptQuery> &query() const { return m_query; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<ScriptQuery> m_query;
};

} // namespace qv
