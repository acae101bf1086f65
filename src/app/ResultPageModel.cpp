/*
 * Fills a table view from pages of 200 rows that the run controller fetches in the background. A
 * cell without its page asks for it once and shows nothing; onPageReady stores the page and
 * announces its rows, and the view then reads the cells again. A reload drops the pages on hand
 * when the script is set, run or submitted.
 */
#include "app/ResultPageModel.h"

#include "app/RunController.h"

namespace qv {

ResultPageModel::ResultPageModel(RunController &runs, QObject *parent) : QAbstractTableModel(parent), m_runs(runs)
{
    connect(&m_runs, &RunController::pageReady, this, &ResultPageModel::onPageReady);
    connect(&m_runs, &RunController::runFinished, this, [this](const ScriptKey &key, const RunResult &) {
        if (key == m_key)
            reload();
    });
    // A submission closes the result it sent.
    connect(&m_runs, &RunController::submitFinished, this, [this](const ScriptKey &key, const SubmitResult &) {
        if (key == m_key)
            reload();
    });
}

void ResultPageModel::setScript(const ScriptKey &key)
{
    m_key = key;
    reload();
}

void ResultPageModel::reload()
{
    beginResetModel();
    m_columns = m_runs.columnsOf(m_key);
    m_rows = m_runs.hasOpenResult(m_key) ? m_runs.recordCountOf(m_key) : 0;
    m_pages.clear();
    m_recent.clear();
    m_asked.clear();
    endResetModel();
}

int ResultPageModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int ResultPageModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant ResultPageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // Row 450 lies in page 2, which starts at row 400, and is entry 50 there.
    const int page = index.row() / PageRows;
    const auto it = m_pages.constFind(page);
    if (it == m_pages.constEnd()) {
        // The cells of a missing page all come by here; the mark keeps them to one request until
        // the page arrives.
        if (!m_asked.contains(page)) {
            m_asked.insert(page);
            m_runs.fetchPage(m_key, page * PageRows, PageRows);
        }
        return {};
    }
    const int inPage = index.row() % PageRows;
    if (inPage >= it->size())
        return {};
    return it->at(inPage).value(index.column());
}

QVariant ResultPageModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_columns.value(section);
    return section + 1;
}

void ResultPageModel::onPageReady(const ScriptKey &key, int firstRow, const QList<QVariantList> &rows)
{
    if (key != m_key || firstRow % PageRows != 0)
        return;
    const int page = firstRow / PageRows;
    m_asked.remove(page);
    m_pages.insert(page, rows);
    m_recent.removeAll(page);
    m_recent.append(page);
    // Pages go by age of arrival, not by last use; 20 pages of 200 keep at most 4000 rows.
    while (m_recent.size() > KeptPages)
        m_pages.remove(m_recent.takeFirst());
    // With 450 rows in the result, the page from row 400 brings 50 rows, so the last changed row
    // is 449.
    if (!rows.isEmpty() && firstRow < m_rows)
        Q_EMIT dataChanged(index(firstRow, 0),
                           index(std::min(m_rows, firstRow + int(rows.size())) - 1, int(m_columns.size()) - 1));
}

} // namespace qv
