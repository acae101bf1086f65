/*
 * Shows the history of the script open in the browser in a read-only grid. refresh() takes the key
 * and the visibility from the browser and passes the key on to the HistoryModel; the connected
 * signals all lead to it, so there is one path for every change.
 */
#include "run/ui/HistoryPage.h"

#include "app/AppCore.h"
#include "app/RunController.h"
#include "app/ScriptBrowser.h"
#include "run/ui/HistoryModel.h"

#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

namespace qv::ui {

HistoryPage::HistoryPage(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("historyPage"));
    m_model = new HistoryModel(core.stores().history(), this);
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("historyGrid"));
    m_grid->setAccessibleName(QStringLiteral("ประวัติการส่งข้อมูล"));
    m_grid->setModel(m_model);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setStretchLastSection(true);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Widths are set after setModel(), because the header has no sections to size before that.
    m_grid->setColumnWidth(HistoryModel::FileIdColumn, 220);
    m_grid->setColumnWidth(HistoryModel::SubmitDateColumn, 160);
    m_grid->setColumnWidth(HistoryModel::StatusColumn, 160);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);

    // The grid follows the script shown, and a finished submission adds its
    // rows.
    connect(&core.browser(), &ScriptBrowser::selectionChanged, this, &HistoryPage::refresh);
    connect(&core.browser(), &ScriptBrowser::viewChanged, this, &HistoryPage::refresh);
    connect(&core.runs(), &RunController::submitFinished, this, &HistoryPage::refresh);
    // Fills the page for a script that was already shown before the signals were connected.
    refresh();
}

void HistoryPage::refresh()
{
    const ScriptKey key = m_core.browser().shownKey();
    const bool visible = !key.isNull() && m_core.browser().view().historyVisible;
    // A hidden grid gets the null key, so it does not hold on to the rows of an earlier script.
    m_model->show(visible ? key : ScriptKey{});
    m_grid->setVisible(visible);
}

} // namespace qv::ui
