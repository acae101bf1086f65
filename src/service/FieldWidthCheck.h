#pragma once

#include <QString>

namespace qv {

class DataTable;

// The stores cut a text longer than its field's width. For values that must
// come back as they were (addresses, user names, ids) that would be silent
// damage, so they are checked first: throws qv::Error naming the field (never
// the value) when the value does not fit.
void requireFits(const DataTable &table, const QString &field, const QString &value);

} // namespace qv
