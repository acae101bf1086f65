/*
 * Shows the input rows as a table and turns the navigator buttons, the Tab key and cell edits into
 * calls on the shared InputDataset. InputRowsModel stands between the view and the dataset, and
 * moving to another row goes through its moveToRow, which stores a pending row first. The append,
 * delete, post and cancel handlers share one order: change the dataset, reload the model, focus a
 * row, then update the buttons and the position. Focusing a row in turn moves the dataset, through
 * the currentRowChanged handler.
 */
#include "catalog/ui/InputGrid.h"
#include "catalog/ui/InputMessageLine.h"

#include "app/AppCore.h"
#include "app/ScriptBrowser.h"
#include "app/ui/MessageBoxes.h"
#include "catalog/InputDataset.h"
#include "catalog/InputLayout.h"
#include "catalog/InputView.h"
#include "catalog/ui/InputRowsModel.h"
#include "util/Error.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::ui {

// The view asks here where the cursor should go, with MoveNext for Tab. Only a Tab that may append
// is handled; other moves are left to QTableView.
QModelIndex InputTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex current = currentIndex();
    if (action == MoveNext && appendOnTab && model() && current.isValid() && current.row() == model()->rowCount() - 1) {
        // Hidden columns at the right end do not count. With five columns and the last two hidden,
        // this stops at 2, so Tab in column 2 appends.
        int lastVisible = model()->columnCount() - 1;
        while (lastVisible > 0 && isColumnHidden(lastVisible))
            --lastVisible;
        if (current.column() >= lastVisible) {
            // The signal is connected directly to appendRow, so the new row exists when this line
            // returns and the row count below includes it. If the append was refused, the cursor
            // goes to the last row already there.
            Q_EMIT appendRequested();
            int first = 0;
            // Looks for the first column that is both shown and editable, and settles for the last
            // column when there is none.
            while (first < model()->columnCount() - 1
                   && (isColumnHidden(first) || !(model()->flags(model()->index(0, first)) & Qt::ItemIsEditable)))
                ++first;
            return model()->index(model()->rowCount() - 1, first);
        }
    }
    return QTableView::moveCursor(action, modifiers);
}

InputGrid::InputGrid(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("cxGridData"));
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    m_navigator = new QWidget(this);
    m_navigator->setObjectName(QStringLiteral("navigator"));
    auto *nav = new QHBoxLayout(m_navigator);
    nav->setContentsMargins(0, 0, 0, 0);
    auto button = [this, nav](const QString &name, const QString &text, const QString &caption) {
        auto *b = new QToolButton(m_navigator);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(caption);
        b->setAccessibleName(caption);
        nav->addWidget(b);
        return b;
    };
    connect(button(QStringLiteral("navAppend"), QStringLiteral("+"), QStringLiteral("Append")), &QToolButton::clicked,
            this, &InputGrid::appendRow);
    connect(button(QStringLiteral("navDelete"), QStringLiteral("−"), QStringLiteral("Delete")), &QToolButton::clicked,
            this, &InputGrid::deleteRow);
    // The post and cancel buttons are kept in members because updateState enables them only while
    // a row is being edited.
    m_post = button(QStringLiteral("navPost"), QStringLiteral("✓"), QStringLiteral("Post"));
    connect(m_post, &QToolButton::clicked, this, &InputGrid::postRow);
    m_cancel = button(QStringLiteral("navCancel"), QStringLiteral("✗"), QStringLiteral("Cancel"));
    connect(m_cancel, &QToolButton::clicked, this, &InputGrid::cancelRow);
    m_position = new QLabel(m_navigator);
    m_position->setObjectName(QStringLiteral("navPosition"));
    m_position->setAccessibleName(QStringLiteral("Record position"));
    nav->addWidget(m_position);
    top->addWidget(m_navigator);
    top->addStretch();
    m_save = new QPushButton(QStringLiteral("บันทึก"), this);
    m_save->setObjectName(QStringLiteral("btnSave"));
    m_save->setAccessibleName(QStringLiteral("บันทึก"));
    // Runs the same handler as the navigator's post button, so a row can still be stored when the
    // navigator is hidden.
    connect(m_save, &QPushButton::clicked, this, &InputGrid::postRow);
    top->addWidget(m_save);
    layout->addLayout(top);

    m_message = new InputMessageLine(this);
    layout->addWidget(m_message);

    m_model = new InputRowsModel(core.input(), this);
    m_view = new InputTableView(this);
    m_view->setObjectName(QStringLiteral("cxGridInput"));
    m_view->setAccessibleName(QStringLiteral("Input rows"));
    m_view->setModel(m_model);
    m_view->setTabKeyNavigation(true);
    m_view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                            | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    layout->addWidget(m_view, 1);

    connect(m_view, &InputTableView::appendRequested, this, &InputGrid::appendRow);
    connect(m_model, &InputRowsModel::refused, this, &InputGrid::showMessage);
    // An accepted value clears the last message. A refused one emits refused and no dataChanged,
    // so its message stays.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        showMessage(QString());
        updateState();
    });
    // Needs the selection model that setModel created. The pending row is left alone, so focusing
    // a newly appended row does not try to store it.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // Leaving a row stores it, as moving in the dataset does.
                if (current.isValid() && current.row() != m_model->pendingRow())
                    m_model->moveToRow(current.row());
                updateState();
            });
    connect(&core.input(), &InputDataset::editingChanged, this, &InputGrid::updateState);
    connect(&core.browser(), &ScriptBrowser::viewChanged, this, &InputGrid::rebuild);
    rebuild();
}

QString InputGrid::message() const
{
    return m_message->message();
}

void InputGrid::showMessage(const QString &text)
{
    m_message->showMessage(text);
}

void InputGrid::rebuild()
{
    showMessage(QString());
    const InputView &view = m_core.browser().inputView();
    if (m_core.browser().view().inputView != ScriptView::InputView::Grid || !m_core.input().isOpen()) {
        m_model->setColumns({});
        m_navigator->hide();
        updateState();
        return;
    }
    QStringList fields;
    for (const GridColumnInfo &c : view.columns)
        fields << c.fieldName;
    const InputLayout layout = InputLayout::read(view.gridLayoutFile, fields, InputLayout::Target::Grid);
    showMessage(layout.problem);

    QList<InputRowsModel::Column> columns;
    for (const QString &field : layout.arrange(fields)) {
        const GridColumnInfo &info = view.columns.at(fields.indexOf(field));
        const QString caption = layout.item(field).caption;
        // A caption from the layout file wins over the one in the field list.
        columns << InputRowsModel::Column{info.fieldName, caption.isEmpty() ? info.caption : caption, info.readOnly};
    }
    // The columns must exist in the model before the view can hide or size them.
    m_model->setColumns(columns);
    // Hidden state and width are set for each column, default width included, so nothing carries
    // over from the columns of the script shown before.
    for (int i = 0; i < columns.size(); ++i) {
        const InputLayout::Item item = layout.item(columns.at(i).field);
        m_view->setColumnHidden(i, item.hidden);
        if (item.width > 0)
            m_view->setColumnWidth(i, item.width);
        else
            m_view->horizontalHeader()->resizeSection(i, m_view->horizontalHeader()->defaultSectionSize());
    }
    m_navigator->setVisible(view.navigatorVisible);
    m_view->appendOnTab = view.navigatorVisible;
    updateState();
}

// Ignores a negative row, which callers pass when the table has become empty. With no current
// cell, as after a model reset, column 0 is used.
void InputGrid::focusRow(int row)
{
    if (row < 0 || m_model->columnCount() == 0)
        return;
    int column = m_view->currentIndex().isValid() ? m_view->currentIndex().column() : 0;
    m_view->setCurrentIndex(m_model->index(row, column));
}

void InputGrid::appendRow()
{
    try {
        // The row being left is stored first, so the rows are read with it.
        if (m_core.input().isEditing())
            m_core.input().post();
        // The model copies rows only while the table is browsing, so this has to stand between the
        // post and the append.
        m_model->reload();
        m_core.input().append();
    } catch (const Error &e) {
        showMessage(e.message());
        m_model->reload();
        return;
    }
    // This second reload does not copy the rows again; it makes the view count the pending row.
    // With three stored rows the count becomes 4 and row 3 is focused.
    m_model->reload();
    focusRow(m_model->rowCount() - 1);
    updateState();
}

void InputGrid::deleteRow()
{
    const int row = m_view->currentIndex().isValid() ? m_view->currentIndex().row() : m_model->currentRow();
    if (row < 0 || row >= m_model->rowCount())
        return;
    MessageRequest question{QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete record?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
    if (messageBoxes::ask(this, question) != QMessageBox::Yes)
        return;
    InputDataset &input = m_core.input();
    try {
        // The pending row is removed where it stands. For another row the dataset moves there
        // first, which stores the pending one; if that is refused, nothing is deleted.
        if (row != m_model->pendingRow()) {
            if (!m_model->moveToRow(row))
                return;
        }
        input.removeCurrent();
    } catch (const Error &e) {
        showMessage(e.message());
    }
    m_model->reload();
    // Deleting row 4 of five leaves four rows, so row 3 is focused. Deleting the only row gives
    // -1, which focusRow ignores.
    focusRow(qMin(row, m_model->rowCount() - 1));
    updateState();
}

void InputGrid::postRow()
{
    try {
        m_core.input().post();
    } catch (const Error &e) {
        // After a failed post the method returns without reloading, so the typed values stay in
        // view.
        messageBoxes::inform(this, {QMessageBox::Critical, QStringLiteral("Error"), e.message()});
        return;
    }
    // Asked after the post, so it is the dataset's record number and not the place counted for a
    // row being inserted.
    const int row = m_model->currentRow();
    m_model->reload();
    focusRow(row);
    updateState();
}

void InputGrid::cancelRow()
{
    // Asked before the cancel, while an appended row still has its place. With three stored rows
    // that is 3, and after the cancel the focus goes to row 2.
    const int row = m_model->currentRow();
    m_core.input().cancel();
    m_model->reload();
    focusRow(qMin(row, m_model->rowCount() - 1));
    updateState();
}

void InputGrid::updateState()
{
    const bool editing = m_core.input().isEditing();
    m_save->setEnabled(editing);
    m_post->setEnabled(editing);
    m_cancel->setEnabled(editing);
    const int row = m_model->currentRow();
    // Rows count from 0 inside and from 1 on screen: a row appended after three others reads "4 of
    // 4". A negative row leaves the label blank.
    m_position->setText(row < 0 ? QString() : QStringLiteral("%1 of %2").arg(row + 1).arg(m_model->rowCount()));
}

} // namespace qv::ui
