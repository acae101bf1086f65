#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QVariantList>

namespace qv {
class InputDataset;

namespace ui {

// The input rows as a table for the grid and the form's record selector.
// The rows are read when nothing is pending; the row being edited or
// appended is read from the dataset itself, so walking the table never posts
// it behind the user's back. Edits are checked against the field as the
// form checks them; a refused one changes nothing and is reported.
class InputRowsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Column
    {
        QString field;
        QString caption;
        bool readOnly = false;
    };

    InputRowsModel(InputDataset &input, QObject *parent = nullptr);

    void setColumns(const QList<Column> &columns);
    const QList<Column> &columns() const { return m_columns; }
    // Reads the rows again (after a post, a cancel, a deletion or a new script).
    void reload();
    // The same without resetting the views, where the number of rows stayed.
    void refresh();
    // The row being edited or appended, or -1.
    int pendingRow() const;
    // The dataset's current row (-1 when there is none).
    int currentRow() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Moves the dataset to a row, storing a pending row of another one first.
    // False (and refused() says why) when the pending row cannot be stored.
    bool moveToRow(int row);

Q_SIGNALS:
    void refused(const QString &reason);

private:
    void readRows();
    QVariant valueAt(int row, const QString &field) const;

    InputDataset &m_input;
    QList<Column> m_columns;
    QStringList m_fields; // every field of the dataset, for the cached rows
    QList<QVariantList> m_rows;
};

// The text a value is shown and typed as.
QString inputValueText(const QVariant &value);

} // namespace ui
} // namespace qv
