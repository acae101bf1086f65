#pragma once

#include <QString>

namespace qv {

class DataTable;

// The stores cut a text longer than its field's width. For values that must
// come back as they were (addresses, user names, ids) that would be silent
// damage, so they are checked first: throws qv::Error naming the field (never
// the value) when the value does not fit.
void requireFits(const DataTable &table, const QString &field, const QString &value);
// The same by the width a store gives for the column (0: any length).
void requireFits(int width, const QString &field, const QString &value);
bool fits(const DataTable &table, const QString &field, const QString &value);

// The value as the field keeps it: cut to the field's width (UTF-16 units,
// never inside a surrogate pair), for values where a shortened copy is
// harmless and comparing like with like is what matters (version stamps).
QString fittedToWidth(const DataTable &table, const QString &field, const QString &value);

// The same by a width taken beforehand, for work away from the store (a
// synchronisation's fetch): 0 means the field keeps any length.
int textFieldWidth(const DataTable &table, const QString &field);
bool fitsWidth(int width, const QString &value);
QString fittedToWidth(int width, const QString &value);

} // namespace qv
