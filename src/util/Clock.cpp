/*
 * Provides the one shared system clock, built on first use.
 */
#include "util/Clock.h"

namespace qv {

SystemClock &SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

} // namespace qv
