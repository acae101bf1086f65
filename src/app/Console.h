#pragma once

#include <QTextStream>

namespace qv {

// The command line's standard output and error: one stream each for the
// whole process, so lines of different commands keep their order.
QTextStream &consoleOut();
QTextStream &consoleErr();

} // namespace qv
