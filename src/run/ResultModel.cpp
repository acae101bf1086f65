/*
 * Serves a view from the query's one cursor: the counts come from the open query, and a cell read
 * first moves the cursor to its row, so the model shares its position with whatever else uses that
 * query.
 */
#include "run/ResultModel.h"

#include "run/ScriptQuery.h"

namespace qv {

void ResultModel::setQuery(std::shared_ptr<ScriptQuery> query)
{
    beginResetModel();
    m_query = std::move(query);
    endResetModel();
}

int ResultModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_query || !m_query->isOpen() ? 0 : m_query->recordCount();
}

int ResultModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_query || !m_query->isOpen() ? 0 : m_query->fieldCount();
}

QVariant ResultModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || !m_query || !m_query->isOpen())
        return {};
    // Seeking is skipped when the cursor already stands on the row, so reading the cells of one
    // row moves it once.
    if (m_query->at() != index.row() && !m_query->seek(index.row()))
        return {};
    return m_query->value(index.column());
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || !m_query || !m_query->isOpen())
        return {};
    if (orientation == Qt::Horizontal)
        return m_query->fieldName(section);
    return section + 1;
}

} // namespace qv
