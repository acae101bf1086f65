#pragma once

#include <QStringList>

class QTextStream;

namespace qv {

class AppCore;

// `outbox`                 lists what the collectors have not acknowledged:
//                          file id, address, attempts, last status, next attempt
// `outbox retry [FILE-ID]` sends those entries (every entry without a file id) now
// `outbox drop FILE-ID`    gives a file up: its entries go, and its archive
// Over a started core; returns 0 done, 1 failed (or not every address took
// its archive on a retry), 2 wrong arguments.
int runOutboxCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);

// The lines of the help text.
const char *outboxCommandsUsage();

} // namespace qv
