#pragma once

#include <QStringList>

namespace qv {

// The command line of the program: the resident agent (--headless) and the
// one-shot commands for the people who look after a unit's machine.
// Returns the process exit code.
int runCommandLine(const QStringList &arguments);

} // namespace qv
