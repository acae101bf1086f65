/*
 * Shows one script's result in a read-only table that selects whole rows, fed by a
 * ResultPageModel. The model holds the key of the shown script: setScript passes it on, and
 * hasResult reads it back to ask the run controller. The context menu does no export itself but
 * emits exportRequested for a connected receiver to act on.
 */
#include "run/ui/ResultGrid.h"

#include <QHeaderView>
#include <QMenu>

#include "app/ResultPageModel.h"
#include "app/RunController.h"

namespace qv::ui {

ResultGrid::ResultGrid(RunController &runs, QWidget *parent) : QTableView(parent), m_runs(runs)
{
    setObjectName(QStringLiteral("resultGrid"));
    setAccessibleName(QStringLiteral("Result"));
    m_model = new ResultPageModel(runs, this);
    setModel(m_model);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAlternatingRowColors(true);
    // Rows of a page not yet on hand come in later: a fixed row height
    // keeps the scroll bar from jumping when they do.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setDefaultSectionSize(ColumnWidth);
    // Each reset puts the columns back to ColumnWidth, so a width the user has dragged lasts until
    // the next reset.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        for (int c = 0; c < m_model->columnCount(); ++c)
            setColumnWidth(c, ColumnWidth);
    });

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("resultGridMenu"));
    m_export = m_menu->addAction(QStringLiteral("Export to CSV file."));
    m_export->setObjectName(QStringLiteral("exportCsvFileAction"));
    connect(m_export, &QAction::triggered, this, &ResultGrid::exportRequested);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &ResultGrid::showContextMenu);
}

void ResultGrid::setScript(const ScriptKey &key)
{
    m_model->setScript(key);
}

bool ResultGrid::hasResult() const
{
    // With no script set, the answer is false without asking the controller.
    return !m_model->script().isNull() && m_runs.hasOpenResult(m_model->script());
}

void ResultGrid::showContextMenu(const QPoint &pos)
{
    // Worked out at each opening, since a result can open or close while the menu is hidden.
    m_export->setEnabled(hasResult());
    m_menu->popup(viewport()->mapToGlobal(pos));
}

} // namespace qv::ui
