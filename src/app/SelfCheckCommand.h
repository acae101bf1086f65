#pragma once

#include <QStringList>

class QTextStream;

namespace qv {

class AppCore;

// `check`: the self-check over a started core, one line per finding on
// `out`. It only reads (and writes a probe file it removes again), so it
// runs beside a resident agent. Returns 0 when everything is in order, 1
// when anything failed, 2 on wrong arguments.
int runCheckCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);

} // namespace qv
