/*
 * Shows the script model in a tree and keeps its current row in step with the core's script
 * browser. A row made current by the user goes through onCurrentChanged() to the browser; a
 * selection made elsewhere comes back through followBrowser() to selectOnly(). Two flags stop the
 * echo: m_selectingFromList mutes the way back, m_followingBrowser the way out. Menu commands are
 * not carried out here but leave as signals with a key, a service id or a submit flag.
 */
#include "catalog/ui/ScriptListView.h"

#include "app/AppCore.h"
#include "app/RunController.h"
#include "app/ScriptBrowser.h"
#include "catalog/ui/ScriptListModel.h"
#include "data/Records.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace qv::ui {

ScriptListView::ScriptListView(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("scriptList"));
    isCtrlDown = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier); };

    m_model = new ScriptListModel(core.stores(), this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("scriptTree"));
    m_tree->setAccessibleName(QStringLiteral("รายงาน"));
    m_tree->setModel(m_model);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setSortingEnabled(false);
    m_tree->setItemsExpandable(true);
    m_tree->setAllColumnsShowFocus(true);
    // With equal heights the tree measures one row instead of each one, which matters with
    // thousands of scripts.
    m_tree->setUniformRowHeights(true);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView *header = m_tree->header();
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    // Lets the text columns shrink with a narrow panel instead of stopping at the style's own
    // minimum.
    header->setMinimumSectionSize(8);
    // The columns share the list's width (fitColumns); the schedule icon's
    // stays narrow.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->resizeSection(ScriptListModel::StatusColumn, StatusColumnWidth);
    // Two filters, because key releases reach the tree while the width that fitColumns() shares
    // out is that of its viewport.
    m_tree->installEventFilter(this);
    m_tree->viewport()->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);

    buildMenu();

    // Connected after setModel(), which gives the tree a new selection model; an earlier
    // connection would watch the old one.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { onCurrentChanged(current); });
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Q_EMIT rowsSelectedChanged(hasSelectedRows()); });
    // The position comes in viewport coordinates, while the menu wants a screen position.
    connect(m_tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { popupMenu(m_tree->viewport()->mapToGlobal(pos)); });
    connect(&core.browser(), &ScriptBrowser::selectionChanged, this, &ScriptListView::followBrowser);
    connect(&core, &AppCore::catalogChanged, this, &ScriptListView::reload);
    // A submission writes the script's last run and status.
    connect(&core.runs(), &RunController::submitFinished, this, &ScriptListView::reload);

    // The model has already read its rows; this call expands and spans the groups, sizes the
    // columns and announces the first selection state.
    reload();
}

// The flag sent with the run signals says whether the results are to be submitted as well.
void ScriptListView::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("scriptListMenu"));
    connect(addMenuAction(QStringLiteral("runSelectedAndSubmitAction"),
                          QStringLiteral("ประมวล และส่งข้อมูล เฉพาะรายการที่เลือก")),
            &QAction::triggered, this, [this] { Q_EMIT runSelectedRequested(true); });
    m_menu->addSeparator();
    connect(addMenuAction(QStringLiteral("runAllAction"), QStringLiteral("ประมวลรายงานทั้งหมดเท่านั้น (ไม่ส่งข้อมูล)")),
            &QAction::triggered, this, [this] { Q_EMIT runAllRequested(false); });
    QAction *runAllAndSubmit = addMenuAction(QStringLiteral("runAllAndSubmitAction"),
                                             QStringLiteral("ประมวลทั้งหมด พร้อมทั้งส่งข้อมูล"));
    runAllAndSubmit->setVisible(false); // never offered
    connect(runAllAndSubmit, &QAction::triggered, this, [this] { Q_EMIT runAllRequested(true); });
    m_menu->addSeparator();
    // The key is worked out when the action is triggered, not when the menu is built, so it
    // follows the script shown at that moment.
    connect(addMenuAction(QStringLiteral("scheduleAction"), QStringLiteral("ตั้งเวลาทำงาน")), &QAction::triggered, this,
            [this] { Q_EMIT scheduleRequested(commandKey()); });
    m_menu->addSeparator();
    connect(addMenuAction(QStringLiteral("servicePropertiesAction"), QStringLiteral("Quorvalindex Service properties")),
            &QAction::triggered, this, [this] {
                // Without a service nothing is sent, so a receiver gets no empty id from here.
                const QString id = commandServiceId();
                if (!id.isEmpty())
                    Q_EMIT servicePropertiesRequested(id);
            });
    connect(addMenuAction(QStringLiteral("removeServiceAction"), QStringLiteral("ลบ")), &QAction::triggered, this,
            [this] {
                const QString id = commandServiceId();
                if (!id.isEmpty())
                    Q_EMIT removeServiceRequested(id);
            });
    m_clearSchedule = addMenuAction(QStringLiteral("clearScheduleAction"), QStringLiteral("Clear schedule setting"));
    m_clearSchedule->setVisible(false);
    connect(m_clearSchedule, &QAction::triggered, this, [this] { Q_EMIT clearScheduleRequested(commandKey()); });
    // Decided as the menu opens, whoever opens it (the list or the run
    // button's drop-down).
    connect(m_menu, &QMenu::aboutToShow, this, [this] { m_clearSchedule->setVisible(isCtrlDown && isCtrlDown()); });
    // An open popup takes the keyboard from the tree, so key releases have to be caught on the
    // menu too.
    m_menu->installEventFilter(this);
}

// The menu owns the action. The object name identifies it independently of its caption.
QAction *ScriptListView::addMenuAction(const QString &name, const QString &caption)
{
    QAction *action = m_menu->addAction(caption);
    action->setObjectName(name);
    return action;
}

void ScriptListView::popupMenu(const QPoint &globalPos)
{
    m_menu->popup(globalPos);
}

// The event filter calls this for the release of any key, not only Ctrl; the next opening of the
// menu decides afresh.
void ScriptListView::hideClearScheduleItem()
{
    m_clearSchedule->setVisible(false);
}

// Shares the width beside the icon among the text columns, the title
// taking the largest part; whatever rounding leaves goes to the title.
void ScriptListView::fitColumns()
{
    struct Share
    {
        int column;
        int percent;
    };
    static constexpr Share Shares[] = {{ScriptListModel::NextRunColumn, 20},
                                       {ScriptListModel::LastRunColumn, 20},
                                       {ScriptListModel::LastStatusColumn, 20}};
    QHeaderView *header = m_tree->header();
    // A viewport 447 wide leaves 403 beside the icon: the three shares get 403 * 20 / 100 = 80
    // each and the title the remaining 163. A viewport narrower than the icon leaves 0 rather than
    // a negative width.
    const int room = std::max(m_tree->viewport()->width() - StatusColumnWidth, 0);
    int title = room;
    for (const Share &share : Shares) {
        const int width = room * share.percent / 100;
        header->resizeSection(share.column, width);
        title -= width;
    }
    header->resizeSection(ScriptListModel::TitleColumn, title);
}

// Both events are only observed; they still go on to the widget they were meant for.
bool ScriptListView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == m_tree->viewport())
        fitColumns();
    if (event->type() == QEvent::KeyRelease && (watched == m_tree || watched == m_menu))
        hideClearScheduleItem();
    return QWidget::eventFilter(watched, event);
}

QList<ScriptKey> ScriptListView::selectedKeys() const
{
    QList<ScriptKey> keys;
    // selectedRows() reports a row only when all its columns are selected, which is why reload()
    // selects up to the last column.
    QModelIndexList rows = m_tree->selectionModel()->selectedRows(0);
    // In list order, whatever order the user picked them in.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) {
        // A script's parent row is its group's number, so row 5 of group 0 comes before row 0 of
        // group 1.
        const int ga = a.parent().row(), gb = b.parent().row();
        return ga != gb ? ga < gb : a.row() < b.row();
    });
    for (const QModelIndex &index : rows) {
        const ScriptKey key = m_model->keyAt(index);
        if (!key.isNull())
            keys << key;
    }
    return keys;
}

bool ScriptListView::hasSelectedRows() const
{
    return m_tree->selectionModel()->hasSelection();
}

// The reset destroys the tree's indexes, so selection and current row are carried across as keys.
// Scripts that are gone from the store drop out of both.
void ScriptListView::reload()
{
    const QList<ScriptKey> selected = selectedKeys();
    const ScriptKey current = m_model->keyAt(m_tree->currentIndex());
    // Held over the reset and the restoring, so that moving the current row back does not ask the
    // browser to select a script.
    m_followingBrowser = true;
    m_model->reload();
    m_tree->expandAll();
    // Spanning is set again for the groups that exist now, since their number may have changed.
    for (int g = 0; g < m_model->rowCount(); ++g)
        m_tree->setFirstColumnSpanned(g, QModelIndex(), true);
    QItemSelection selection;
    for (const ScriptKey &key : selected) {
        const QModelIndex index = m_model->indexOf(key);
        if (index.isValid())
            selection.select(index, index.siblingAtColumn(ScriptListModel::ColumnCount - 1));
    }
    const QModelIndex currentIndex = m_model->indexOf(current);
    // NoUpdate moves the current row without selecting it; the selection is set as a whole by the
    // next call.
    if (currentIndex.isValid())
        m_tree->selectionModel()->setCurrentIndex(currentIndex, QItemSelectionModel::NoUpdate);
    m_tree->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_followingBrowser = false;
    fitColumns(); // a reset model may give its columns their default widths
    // A model reset clears the selection without a signal, so listeners are told explicitly.
    Q_EMIT rowsSelectedChanged(hasSelectedRows());
}

void ScriptListView::onCurrentChanged(const QModelIndex &current)
{
    // A group row gives a null key and leaves the shown script in place; the script already shown
    // is not selected a second time.
    if (m_followingBrowser)
        return;
    const ScriptKey key = m_model->keyAt(current);
    if (key.isNull() || key == m_core.browser().shownKey())
        return;
    // The flag covers a selectionChanged that arrives while select() is still running.
    m_selectingFromList = true;
    m_core.browser().select(key);
    m_selectingFromList = false;
}

void ScriptListView::followBrowser(const ScriptKey &key)
{
    // A selection the list made keeps the user's multi-selection; one made
    // elsewhere (a schedule firing, a new service) leaves only that row
    // selected.
    if (m_selectingFromList || key.isNull())
        return;
    selectOnly(key);
}

void ScriptListView::selectOnly(const ScriptKey &key)
{
    const QModelIndex index = m_model->indexOf(key);
    if (!index.isValid())
        return;
    // Setting the current index fires currentChanged, which must not travel back to the browser.
    m_followingBrowser = true;
    m_tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_tree->scrollTo(index);
    m_followingBrowser = false;
}

// The script on show has priority over the tree's current row; the key is null when neither names
// a script.
ScriptKey ScriptListView::commandKey() const
{
    const ScriptKey shown = m_core.browser().shownKey();
    return shown.isNull() ? m_model->keyAt(m_tree->currentIndex()) : shown;
}

QString ScriptListView::commandServiceId() const
{
    // Commands act on the service of the selected script.
    if (const ScriptService *service = m_core.browser().selectedService())
        return service->id;
    // On a group row the key is a default one, so the id is empty and the menu handlers send
    // nothing.
    return m_model->keyAt(m_tree->currentIndex()).parentId;
}

} // namespace qv::ui
