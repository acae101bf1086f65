/*
 * Keeps a copy of the dataset's rows and lays the row being edited over it, so that a table view
 * can show both. readRows fills the copy only while the table is browsing, and valueAt takes the
 * pending row straight from the dataset. Cell edits go through setData, which calls moveToRow
 * first so that a pending edit of another row is stored. Both catch Error and emit refused, so no
 * such exception reaches the view.
 */
#include "catalog/ui/InputRowsModel.h"

#include "catalog/InputDataset.h"
#include "util/Error.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

namespace qv::ui {

QString inputValueText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDate: return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime: return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QTime: return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3.
    case QMetaType::Double: return QString::number(value.toDouble(), 'g', 15);
    default: return value.isValid() ? value.toString() : QString();
    }
}

InputRowsModel::InputRowsModel(InputDataset &input, QObject *parent) : QAbstractTableModel(parent), m_input(input) {}

void InputRowsModel::setColumns(const QList<Column> &columns)
{
    beginResetModel();
    m_columns = columns;
    endResetModel();
    reload();
}

// The reset makes a view drop its current cell and any open editor, so callers set the focus again
// afterwards.
void InputRowsModel::reload()
{
    beginResetModel();
    readRows();
    endResetModel();
}

void InputRowsModel::refresh()
{
    // Without a reset, so an editor open in the view survives; a change in
    // the number of rows needs the reset.
    const int before = rowCount();
    const QList<QVariantList> old = m_rows;
    readRows();
    if (rowCount() != before) {
        // The old copy is put back so that reload announces the reset before the contents change.
        // Storing an edited row leaves the count alone, while an appended row, once stored, takes
        // the copy from 3 rows to 4 and ends up here.
        m_rows = old;
        reload();
        return;
    }
    if (before > 0)
        Q_EMIT dataChanged(index(0, 0), index(before - 1, columnCount() - 1));
    Q_EMIT headerDataChanged(Qt::Vertical, 0, qMax(0, before - 1));
}

// A closed dataset empties the copy. While a row is being edited or inserted the earlier copy is
// kept, because walking the table would leave the pending row.
void InputRowsModel::readRows()
{
    DataTable &t = m_input.cds();
    if (!m_input.isOpen()) {
        m_rows.clear();
        m_fields.clear();
    } else if (t.state() == DataTable::State::Browse) {
        m_rows.clear();
        m_fields.clear();
        for (const FieldDef &f : t.fields())
            m_fields << f.name;
        // The walk below moves the table's own cursor, so the record number is kept and restored.
        // A negative one means there is no record to return to.
        const int current = t.recNo();
        for (t.first(); !t.eof(); t.next()) {
            QVariantList row;
            for (int i = 0; i < m_fields.size(); ++i)
                row << t.value(i);
            m_rows << row;
        }
        if (current >= 0)
            t.moveTo(current);
    }
}

// An inserted row sits just after the copied ones, at index 3 when there are three. An edited row
// keeps its record number, and -1 means no row is pending.
int InputRowsModel::pendingRow() const
{
    if (!m_input.isOpen())
        return -1;
    switch (m_input.cds().state()) {
    case DataTable::State::Insert: return int(m_rows.size());
    case DataTable::State::Edit: return m_input.cds().recNo();
    default: return -1;
    }
}

int InputRowsModel::currentRow() const
{
    if (!m_input.isOpen())
        return -1;
    return m_input.cds().state() == DataTable::State::Insert ? int(m_rows.size()) : m_input.cds().recNo();
}

int InputRowsModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_rows.size()) + (m_input.isOpen() && m_input.cds().state() == DataTable::State::Insert ? 1 : 0);
}

int InputRowsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant InputRowsModel::valueAt(int row, const QString &field) const
{
    // Has to come first, since an inserted row has no entry in m_rows. Elsewhere an unknown field
    // or a row past the copy gives an invalid QVariant.
    if (row == pendingRow())
        return m_input.cds().hasField(field) ? m_input.cds().value(field) : QVariant();
    const qsizetype i = m_fields.indexOf(field);
    return row < m_rows.size() && i >= 0 ? m_rows.at(row).value(i) : QVariant();
}

QVariant InputRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // Display and edit roles return the same text, which lets setData compare the typed text with
    // what was shown.
    return inputValueText(valueAt(index.row(), m_columns.at(index.column()).field));
}

QVariant InputRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section < m_columns.size() ? m_columns.at(section).caption : QVariant();
    return section == pendingRow() ? QStringLiteral("*") : QString::number(section + 1);
}

Qt::ItemFlags InputRowsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!m_columns.at(index.column()).readOnly)
        f |= Qt::ItemIsEditable;
    return f;
}

bool InputRowsModel::moveToRow(int row)
{
    if (row == pendingRow())
        return true;
    try {
        // The pending row is stored before the cursor moves, and refresh brings its values into
        // the copy.
        if (m_input.isEditing()) {
            m_input.savePendingInput();
            refresh();
        }
        if (row >= 0 && row < m_rows.size())
            m_input.cds().moveTo(row);
    } catch (const Error &e) {
        // The false return tells callers to stop, since the row they wanted is not the current
        // one.
        Q_EMIT refused(e.message());
        return false;
    }
    return true;
}

bool InputRowsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || m_columns.at(index.column()).readOnly)
        return false;
    const int row = index.row();
    const QString field = m_columns.at(index.column()).field;
    const QString text = value.toString();
    if (text == data(index, Qt::EditRole).toString())
        return true; // nothing changed: the row does not go into edit
    // setText takes no row number, so the dataset must already stand on this row.
    if (!moveToRow(row))
        return false;
    try {
        if (row >= m_rows.size() && !m_input.isEditing())
            m_input.append();
        m_input.setText(field, text);
    } catch (const Error &e) {
        Q_EMIT refused(e.message());
        return false;
    }
    Q_EMIT dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
    // The row header is announced too, because its number turns into a star while the row is
    // pending.
    Q_EMIT headerDataChanged(Qt::Vertical, row, row);
    return true;
}

} // namespace qv::ui
