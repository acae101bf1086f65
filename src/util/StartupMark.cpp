/*
 * Writes named time marks to stderr when an environment variable asks for them.
 */
#include "util/StartupMark.h"

#include <QtGlobal>
#include <chrono>
#include <cstdio>

namespace qv {

bool startupMarksEnabled()
{
    // Read once, at the first call; changing the variable later has no effect in this process.
    static const bool enabled = !qEnvironmentVariableIsEmpty("QUORVALINDEX_STARTUP_MARK");
    return enabled;
}

void startupMark(const char *what)
{
    if (!startupMarksEnabled())
        return;
    // steady_clock reads CLOCK_MONOTONIC on Linux: comparable across processes.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(stderr, "quorvalindex: startup-mark %s %lld\n", what,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    // Puts the mark out at once, even when stderr is buffered.
    std::fflush(stderr);
}

} // namespace qv
