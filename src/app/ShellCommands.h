#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qv {

// The commands about the program itself rather than a unit's reports:
// auto-start at logon and the update check. `arguments` is the whole command
// line (program first); returns nullopt when the command is not one of these.
std::optional<int> runShellCommand(const QStringList &arguments);

// Their lines for --help.
QString shellCommandsUsage();

// The arguments the auto-start entry starts the program with for the
// application folder `home`.
QStringList autoStartArguments(const QString &home);

} // namespace qv
