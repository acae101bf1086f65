#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qv::platform {

// The Exec key of a desktop entry, quoted as freedesktop.org's desktop
// entry format asks: an argument with a space or a reserved character is
// double-quoted with ", `, $ and \ escaped inside, "%" is doubled, and the
// whole value then gets the string escapes of the file format (\ as \\).
QString desktopExecValue(const QStringList &argv);
// The argument list of an Exec value written as above; nullopt when the
// quoting is broken.
std::optional<QStringList> parseDesktopExecValue(const QString &value);

// The text of an autostart entry that runs argv.
QByteArray autoStartDesktopEntry(const QStringList &argv);

} // namespace qv::platform
