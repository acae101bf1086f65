/*
 * Presents an in-memory table to the CSV writer: names and types come from the table's field
 * definitions, and rows are walked with the table's own cursor. first() or next() places that
 * cursor and value() then reads the row it stands on, so a value may be read only after one of
 * them returned true.
 */
#include "run/DataTableCsvSource.h"

#include "data/DataTable.h"

namespace qv {

int DataTableCsvSource::fieldCount() const
{
    return int(m_table.fields().size());
}
QString DataTableCsvSource::fieldName(int i) const
{
    return m_table.fields().at(i).name;
}

QMetaType DataTableCsvSource::fieldType(int i) const
{
    switch (m_table.fields().at(i).kind) {
    case FieldKind::Date: return QMetaType::fromType<QDate>();
    case FieldKind::DateTime: return QMetaType::fromType<QDateTime>();
    case FieldKind::Time: return QMetaType::fromType<QTime>();
    case FieldKind::SmallInt:
    case FieldKind::Integer: return QMetaType::fromType<int>();
    case FieldKind::LargeInt: return QMetaType::fromType<qint64>();
    case FieldKind::Float: return QMetaType::fromType<double>();
    case FieldKind::Boolean: return QMetaType::fromType<bool>();
    case FieldKind::Blob: return QMetaType::fromType<QByteArray>();
    // Kinds without a case above are declared as text.
    default: return QMetaType::fromType<QString>();
    }
}

int DataTableCsvSource::recordCount() const
{
    return m_table.recordCount();
}

bool DataTableCsvSource::first()
{
    m_table.first();
    return !m_table.eof();
}

bool DataTableCsvSource::next()
{
    m_table.next();
    return !m_table.eof();
}

QVariant DataTableCsvSource::value(int i) const
{
    const FieldDef &f = m_table.fields().at(i);
    // The null test comes first so that a null Boolean stays an invalid QVariant.
    if (f.kind == FieldKind::Boolean)
        return m_table.isNull(f.name) ? QVariant() : QVariant(m_table.text(f.name)); // True / False
    return m_table.value(i);
}

} // namespace qv
