#pragma once

#include <QTableView>

#include "app/ScriptKey.h"

class QAction;
class QMenu;

namespace qv {
class ResultPageModel;
class RunController;

namespace ui {

// The result grid of the script page: the open result of the shown script,
// its rows fetched from the worker a page at a time as they come into view,
// so a large result neither blocks the window nor sits whole in memory.
class ResultGrid : public QTableView
{
    Q_OBJECT
public:
    static constexpr int ColumnWidth = 100;

    explicit ResultGrid(RunController &runs, QWidget *parent = nullptr);

    void setScript(const ScriptKey &key);
    ResultPageModel *pageModel() const { return m_model; }
    bool hasResult() const;
    // The grid's context menu with its single export item.
    QMenu *contextMenu() const { return m_menu; }
    QAction *exportAction() const { return m_export; }

Q_SIGNALS:
    void exportRequested();

private:
    void showContextMenu(const QPoint &pos);

    RunController &m_runs;
    ResultPageModel *m_model = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_export = nullptr;
};

} // namespace ui
} // namespace qv
