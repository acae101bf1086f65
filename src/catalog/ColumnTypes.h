#pragma once

#include "data/DataTable.h"

#include <QString>

namespace qv {

// The field kind for a column type text such as "varchar(50)" or "int(11)":
// the base type (up to the first "(", then up to the first "[") compared in
// upper case. LONGTEXT gives a memo like TEXT: memos hold Unicode text here.
// Unknown types, the empty one included, give text.
FieldKind ColumnTypeToFieldKind(const QString &columnType);

// The size written in the brackets of a character type: "varchar(50)" gives
// 50, "char[8]" gives 8. Types without "char" (lower case) or without a
// bracket give 0. Throws qv::Error (EConvertError) when the text left after
// taking the brackets away is not a whole number.
int ColumnTypeSize(const QString &columnType);

} // namespace qv
