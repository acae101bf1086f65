#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace qv {

// What the program needs of the operating system beyond Qt. One
// implementation per OS (Platform_linux.cpp, Platform_win.cpp).
namespace platform {

// Calls `handler` on the main event loop when the process is asked to end
// (SIGTERM, SIGINT, SIGHUP on Linux; console close on Windows). Safe to call
// once per process.
void onTerminationRequest(QObject *context, std::function<void(int signal)> handler);

// Starting the program at logon. Linux: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/quorvalindex.desktop); Windows: a shortcut
// named after the executable in the user's Startup folder.

// Where the entry of this executable lives; empty when the system has no
// place for it (no Startup folder, no home).
QString autoStartEntryPath(const QString &exePath);
// True when the entry exists.
bool autoStartEnabled(const QString &exePath);
// Creates (or overwrites) the entry starting `exePath` with `arguments`, or
// deletes it when `remove` is set. Returns false when it could not be written
// or deleted; does nothing (and returns false) without a place for it.
bool setAutoStart(const QString &exePath, const QStringList &arguments, bool remove);

// Puts `newFile` in the place of `target` (which may be a running program)
// in one step where the system allows it; `newFile` must be in the same
// folder. Returns false and leaves `target` as it was when that fails.
bool replaceFile(const QString &newFile, const QString &target);

// Asks the system to start writing the given range of an open file to disk
// now, without waiting for it, so that a later fsync of a large file finds
// most of it already written. Only a hint: it makes nothing durable by
// itself, and does nothing where the system has no such request (Windows).
void startWriteback(int fileHandle, qint64 offset, qint64 length);

// Keeps the file at `path` open, so that when a new file is renamed over it
// the old one's blocks are freed when the returned handle is let go of
// (releaseReplacedFile), not inside the rename: for a store of megabytes
// that took longer than writing and flushing the new one. -1 when there is
// no such file, or where an open file cannot be replaced (Windows).
int holdReplacedFile(const QString &path);
// Lets go of a handle from holdReplacedFile on a background thread; -1 is
// ignored. The old file has no name by then: nothing can be seen of it.
void releaseReplacedFile(int handle);

// Seconds since the user's last keyboard or mouse input in this session;
// nullopt where the system does not say. Linux: from the X server named by
// DISPLAY (screen-saver extension, libXss loaded on first use); nullopt
// without DISPLAY, without the libraries or when the server cannot be reached.
std::optional<qint64> idleSeconds();

// The address of `symbol` in the shared library named `library` (its file
// name as the loader knows it), when that library is already loaded into the
// process; nullptr otherwise. Never loads a library: callers reach into one
// that a Qt plugin brought in.
void *loadedLibrarySymbol(const char *library, const char *symbol);

} // namespace platform
} // namespace qv
