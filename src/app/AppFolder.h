#pragma once

#include <QString>

namespace qv {

// Which folder the program works in when no --home is given.
//
// A copy unpacked into a folder of its own works in that folder. A system
// install (the program in <prefix>/usr/bin, not writable for the user) works
// in the user's data folder (~/.local/share/quorvalindex, XDG_DATA_HOME
// honoured) and copies hospitals.xml there from <prefix>/usr/share/quorvalindex
// the first time.
namespace appfolder {

// True when the program in `programDir` was installed by the system's
// package manager (it lives in .../usr/bin or .../usr/local/bin).
bool isSystemInstall(const QString &programDir);
// The shared read-only data of a system install (.../usr/share/quorvalindex).
QString systemDataDir(const QString &programDir);
// The application folder without --home and without QUORVALINDEX_HOME.
QString defaultFor(const QString &programDir);
// QUORVALINDEX_HOME when set, else defaultFor(the running program's folder).
// A per-user folder is created and given hospitals.xml on first use.
QString resolveDefault();

} // namespace appfolder
} // namespace qv
