/*
 * Shows one record of the browser's input script as a set of field editors and carries values
 * between them and the shared InputDataset. A change of view runs rebuild, which drops the old
 * editors, makes new ones and lets showCurrentRow fill them. A user's edit travels through
 * onEdited into the dataset, and the dataset's editingChanged signal switches the save button.
 * Choosing a record goes through the rows model, which stores a pending row before it moves; save
 * posts the row and reads the rows again.
 */
#include "catalog/ui/InputForm.h"
#include "catalog/ui/InputMessageLine.h"

#include "app/AppCore.h"
#include "app/ScriptBrowser.h"
#include "app/ui/MessageBoxes.h"
#include "catalog/InputDataset.h"
#include "catalog/InputLayout.h"
#include "catalog/InputView.h"
#include "catalog/ui/InputFieldEditor.h"
#include "catalog/ui/InputRowsModel.h"
#include "util/Error.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace qv::ui {

InputForm::InputForm(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("Panel_FormInput"));
    auto *layout = new QVBoxLayout(this);

    auto *hintBar = new QHBoxLayout;
    auto *heading = new QLabel(QStringLiteral("Hint:"), this);
    heading->setObjectName(QStringLiteral("lbHintHeading"));
    heading->setAccessibleName(QStringLiteral("Hint:"));
    m_hint = new QLabel(this);
    m_hint->setObjectName(QStringLiteral("lbHint"));
    m_hint->setAccessibleName(QStringLiteral("Hint"));
    hintBar->addWidget(heading);
    hintBar->addWidget(m_hint, 1);
    m_save = new QPushButton(QStringLiteral("บันทึก"), this);
    m_save->setObjectName(QStringLiteral("btnSave"));
    m_save->setAccessibleName(QStringLiteral("บันทึก"));
    hintBar->addWidget(m_save);
    layout->addLayout(hintBar);

    m_message = new InputMessageLine(this);
    layout->addWidget(m_message);

    m_selectorModel = new InputRowsModel(core.input(), this);
    m_recordSelector = new QTableView(this);
    m_recordSelector->setObjectName(QStringLiteral("cxGrid3"));
    m_recordSelector->setAccessibleName(QStringLiteral("Records"));
    m_recordSelector->setModel(m_selectorModel);
    m_recordSelector->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_recordSelector->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_recordSelector->setSelectionMode(QAbstractItemView::SingleSelection);
    m_recordSelector->setShowGrid(false);
    m_recordSelector->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_recordSelector->setMaximumHeight(140);
    layout->addWidget(m_recordSelector);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("dxLayoutControl1"));
    m_scroll->setAccessibleName(QStringLiteral("Form"));
    m_scroll->setWidgetResizable(true);
    layout->addWidget(m_scroll, 1);

    connect(m_save, &QPushButton::clicked, this, &InputForm::save);
    connect(&core.input(), &InputDataset::editingChanged, this, &InputForm::updateSaveButton);
    connect(&core.browser(), &ScriptBrowser::viewChanged, this, &InputForm::rebuild);
    // The view gets its selection model from setModel, so this connection has to come after that
    // call.
    connect(m_recordSelector->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // selectRow in showCurrentRow fires this signal too. Without the flag that call
                // would come back here as if the user had picked the record.
                if (!m_selecting && current.isValid())
                    onRecordSelected(current.row());
            });
    connect(m_selectorModel, &InputRowsModel::refused, this, &InputForm::showMessage);
    // Comes last because it uses the widgets and the selector model made above.
    rebuild();
}

QString InputForm::message() const
{
    return m_message->message();
}

void InputForm::showMessage(const QString &text)
{
    m_message->showMessage(text);
}

void InputForm::updateSaveButton()
{
    m_save->setEnabled(m_core.input().isEditing());
}

void InputForm::rebuild()
{
    // The list does not own the editors; they are children of the area taken out below. Emptying
    // it first keeps showCurrentRow and save from reaching editors that are about to be deleted.
    m_editors.clear();
    // The old controls go with the old area, later: a rebuild may start from
    // one of their own signals.
    if (QWidget *old = m_scroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // Made without a parent because setWidget takes ownership. takeWidget gives it up again, which
    // is why the old area is deleted by hand above.
    m_area = new QWidget;
    m_area->setObjectName(QStringLiteral("formArea"));
    m_scroll->setWidget(m_area);
    showMessage(QString());
    m_hint->clear();

    const InputView &view = m_core.browser().inputView();
    InputDataset &input = m_core.input();
    // With another kind of view or a closed dataset the form stays an empty area: no editors, no
    // selector columns, and the save button set from the dataset.
    if (m_core.browser().view().inputView != ScriptView::InputView::Form || !input.isOpen()) {
        m_selectorModel->setColumns({});
        m_recordSelector->hide();
        updateSaveButton();
        return;
    }

    QStringList fields;
    for (const InputControlInfo &c : view.controls)
        fields << c.fieldName;
    const InputLayout layout = InputLayout::read(view.formLayoutFile, fields, InputLayout::Target::Form);
    // A layout problem does not stop the build; the form goes on with the layout that read
    // returned.
    showMessage(layout.problem);

    auto *grid = new QGridLayout(m_area);
    int placed = 0;
    for (const QString &field : layout.arrange(fields)) {
        // fields was filled in the order of view.controls, so the position of a name in it is also
        // the index of its control, whatever order arrange returns.
        const InputControlInfo &info = view.controls.at(fields.indexOf(field));
        if (!input.cds().hasField(info.fieldName))
            continue;
        const InputLayout::Item item = layout.item(field);
        auto *editor = new InputFieldEditor(info, input.cds().field(info.fieldName), m_area);
        m_editors << editor;
        connect(editor, &InputFieldEditor::edited, this, &InputForm::onEdited);
        connect(editor, &InputFieldEditor::refused, this, &InputForm::showMessage);
        connect(editor, &InputFieldEditor::entered, this, [this](const QString &hint, bool showHint) {
            if (showHint)
                m_hint->setText(hint);
        });
        connect(editor, &InputFieldEditor::left, m_hint, &QLabel::clear);
        if (item.width > 0)
            editor->setFixedWidth(item.width);
        // A hidden editor stays in m_editors, so it is still filled and still asked for problems
        // on save. It does not raise placed, so it leaves no gap in the grid.
        if (!info.visible || item.hidden) {
            // Bound and named, but not part of the form.
            editor->hide();
            continue;
        }
        // Each field takes two grid columns, label then editor. With layout.columns at 2, the
        // sixth shown field has placed 5: row 2, label in column 2, editor in column 3. The count
        // is a divisor, so it must not be 0.
        const int row = placed / layout.columns;
        const int column = (placed % layout.columns) * 2;
        auto *label = new QLabel(item.caption.isEmpty() ? info.caption : item.caption, m_area);
        label->setObjectName(info.name + QStringLiteral("Caption"));
        label->setBuddy(editor->control());
        grid->addWidget(label, row, column);
        grid->addWidget(editor, row, column + 1);
        ++placed;
    }
    // An empty row below the fields takes the spare height and keeps them at the top. Five fields
    // in two columns fill rows 0 to 2, and 5 / 2 + 1 gives row 3.
    grid->setRowStretch(placed / layout.columns + 1, 1);

    QList<InputRowsModel::Column> selectorColumns;
    for (const QString &field : view.recordSelectorFields)
        selectorColumns << InputRowsModel::Column{field, field, true};
    // Also reads the rows and resets the model, which clears the selection, so it has to run
    // before showCurrentRow selects the current row.
    m_selectorModel->setColumns(selectorColumns);
    m_recordSelector->setVisible(view.recordSelectorVisible);
    showCurrentRow();
    updateSaveButton();
}

void InputForm::showCurrentRow()
{
    InputDataset &input = m_core.input();
    // A row being edited counts even if the table reports itself empty. With no row, each editor
    // is given an invalid QVariant.
    const bool hasRow = input.isOpen() && (input.isEditing() || !input.cds().isEmpty());
    for (InputFieldEditor *editor : std::as_const(m_editors))
        editor->showValue(hasRow ? input.cds().value(editor->fieldName()) : QVariant());
    const int row = m_selectorModel->currentRow();
    m_selecting = true;
    if (row >= 0)
        m_recordSelector->selectRow(row);
    m_selecting = false;
}

void InputForm::onEdited(const QString &field, const QVariant &value)
{
    InputDataset &input = m_core.input();
    try {
        // An empty table gets its first row from the first thing typed.
        if (!input.isEditing() && input.cds().isEmpty())
            input.append();
        input.setValue(field, value);
        showMessage(QString());
    } catch (const Error &e) {
        // A refused value is replaced in its editor by what the dataset holds, so the screen and
        // the pending row agree again.
        showMessage(e.message());
        for (InputFieldEditor *editor : std::as_const(m_editors))
            if (editor->fieldName() == field)
                editor->showValue(input.cds().value(field));
    }
}

// When the pending row cannot be stored, moveToRow returns false and the editors keep that row's
// values; the reason arrives through the model's refused signal.
void InputForm::onRecordSelected(int row)
{
    if (m_selectorModel->moveToRow(row))
        showCurrentRow();
}

void InputForm::save()
{
    InputDataset &input = m_core.input();
    // Half-typed text has not reached the dataset, so posting now would store the row without it.
    // The first problem found stops the save.
    for (InputFieldEditor *editor : std::as_const(m_editors)) {
        const QString problem = editor->pendingProblem();
        if (!problem.isEmpty()) {
            showMessage(problem);
            return;
        }
    }
    try {
        input.post();
    } catch (const Error &e) {
        messageBoxes::inform(this, {QMessageBox::Critical, QStringLiteral("Error"), e.message()});
        return;
    }
    // Runs after the post because the model copies rows only while the table is browsing. The
    // reset drops the selection, and showCurrentRow sets it again.
    m_selectorModel->reload();
    showCurrentRow();
}

} // namespace qv::ui
