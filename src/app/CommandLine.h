#pragma once

#include <QStringList>

class QTextStream;

namespace qv {

class AppCore;

// The command line of the program: the resident agent (--headless) and the
// one-shot commands for the people who look after a unit's machine.
// Returns the process exit code.
int runCommandLine(const QStringList &arguments);

// Runs a command line (command name first, no --home) in a core that is
// already started, as the resident agent does with a command handed over:
// its output, log lines and failures go to `out`/`err`; what it changed in
// the stores is saved; returns its exit status.
int runHandedCommand(AppCore &core, const QStringList &commandLine, QTextStream &out, QTextStream &err);

} // namespace qv
