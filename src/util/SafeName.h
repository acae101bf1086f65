#pragma once

#include <QString>

namespace qv {

// Names that a script service or a script document supplies (script ids,
// table names) become parts of file names in Tmp, Export and Data. Such a
// name must stay one plain file name on every system the program runs on.
//
// Refused: an empty name, a path separator or drive colon, "..", a control
// character, a character Windows does not allow in file names (< > " | ? *),
// a trailing dot or space (Windows drops them), and the device names that
// Windows reserves (CON, PRN, AUX, NUL, COM1-9, LPT1-9), with or without an
// extension and in any case.
bool isSafeName(const QString &name);

// Throws qv::Error naming what the name is for ("table name", "script id")
// when isSafeName is false.
void checkSafeName(const QString &name, const QString &what);

} // namespace qv
