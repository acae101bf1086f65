#pragma once

namespace qv {

// Start-up timing for the benchmark: with the environment variable
// QUORVALINDEX_STARTUP_MARK set (to anything but empty), startupMark()
// writes "quorvalindex: startup-mark WHAT NANOSECONDS" to stderr, the time
// read from the monotonic clock that every process of the machine shares,
// so the caller that started the program can subtract its own start time.
// Without the variable it does nothing.
bool startupMarksEnabled();
void startupMark(const char *what);

} // namespace qv
