#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QTextStream;

namespace qv {

// The other end of the running instance's local channel. One JSON object a
// line, UTF-8, each way:
//   to the instance:   {"op":"activate"}
//                      {"op":"run","args":["run","SERVICE","ID",...],"cwd":"/dir"}
//   from the instance: {"alive":true}      while the command waits or runs
//                      {"out":"text"} / {"err":"text"}   what it prints
//                      {"exit":N}          its status; the instance then closes
namespace instanceclient {

// How long the client waits for any line before it gives the instance up.
int silenceTimeoutMs();

// Asks the instance running on `appDir` to show its window. False when no
// instance answers.
bool activate(const QString &appDir);

// Hands a command line (command name first) to the instance running on
// `appDir`, prints what it sends back on `out`/`err` and returns the
// command's status; nullopt when no instance listens there (the caller runs
// the command itself or refuses). Relative paths among the arguments are the
// caller's: the instance runs the command in this process's working folder.
// A hung instance gives status 1 with the reason on `err`.
std::optional<int> handOver(const QString &appDir, const QStringList &commandLine, QTextStream &out, QTextStream &err);

} // namespace instanceclient
} // namespace qv
