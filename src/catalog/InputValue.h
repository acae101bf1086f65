#pragma once

#include "data/DataTable.h"

#include <QString>
#include <QVariant>

namespace qv {

// What staff type into an input field, checked against the field before it
// reaches the row. A value that does not fit (too long, not a number, out of
// the column's range, not a date) is refused with qv::Error saying why; it is
// never cut or stored as something else. An empty text is a null.
//
// Accepted texts: whole numbers for the integer kinds, a decimal number with
// "." for floating point, yyyy-MM-dd for dates, yyyy-MM-dd hh:mm[:ss] (or
// with "T") for date-times, hh:mm[:ss] for times, true/false/1/0/yes/no for
// booleans.
QVariant inputValueFromText(const FieldDef &field, const QString &text);

// The same check for a value that already has a type (a spin box's number,
// a calendar's date): throws qv::Error when it does not fit the field.
QVariant checkedInputValue(const FieldDef &field, const QVariant &value);

} // namespace qv
