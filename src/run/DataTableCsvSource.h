#pragma once

#include "run/CsvExport.h"

namespace qv {

class DataTable;

// An in-memory table (the input rows) as a CSV source. Walking it moves the
// table's cursor, which stands on the last row afterwards.
class DataTableCsvSource : public CsvSource
{
public:
    explicit DataTableCsvSource(DataTable &table) : m_table(table) {}
    int fieldCount() const override;
    QString fieldName(int i) const override;
    QMetaType fieldType(int i) const override;
    int recordCount() const override;
    bool first() override;
    bool next() override;
    QVariant value(int i) const override;

private:
    DataTable &m_table;
};

} // namespace qv
