#pragma once

#include <QStringList>

namespace qv {

// The comma text of a string list: entries joined by ","; an entry holding a
// blank or control character, a comma or a double quote is put in double
// quotes, with inner double quotes doubled.
QString commaText(const QStringList &entries);

} // namespace qv
