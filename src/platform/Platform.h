#pragma once

#include <QObject>
#include <functional>

namespace qv {

// What the program needs of the operating system beyond Qt. One
// implementation per OS (Platform_linux.cpp, Platform_win.cpp).
namespace platform {

// Calls `handler` on the main event loop when the process is asked to end
// (SIGTERM, SIGINT, SIGHUP on Linux; console close on Windows). Safe to call
// once per process.
void onTerminationRequest(QObject *context, std::function<void(int signal)> handler);

// The address of `symbol` in the shared library named `library` (its file
// name as the loader knows it), when that library is already loaded into the
// process; nullptr otherwise. Never loads a library: callers reach into one
// that a Qt plugin brought in.
void *loadedLibrarySymbol(const char *library, const char *symbol);

} // namespace platform
} // namespace qv
