#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include "app/ScriptKey.h"

namespace qv {

class RunController;
struct RunResult;

// The result grid's model: the rows of a script's open result, read from
// the worker that holds them a page at a time. A cell of a page not on hand
// is empty until the page arrives (dataChanged); only the last few pages
// are kept, so the memory does not grow with the result.
class ResultPageModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int PageRows = 200;
    static constexpr int KeptPages = 20;

    explicit ResultPageModel(RunController &runs, QObject *parent = nullptr);

    // Shows the open result of this script (none: an empty grid).
    void setScript(const ScriptKey &key);
    ScriptKey script() const { return m_key; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void reload();
    void onPageReady(const ScriptKey &key, int firstRow, const QList<QVariantList> &rows);

    RunController &m_runs;
    ScriptKey m_key;
    QStringList m_columns;
    int m_rows = 0;
    QHash<int, QList<QVariantList>> m_pages; // by page number
    QList<int> m_recent;                     // page numbers, the most recent last
    mutable QSet<int> m_asked;
};

} // namespace qv
