/*
 * Wraps stdout and stderr in function-local statics, each built on first use.
 */
#include "app/Console.h"

#include <cstdio>

namespace qv {

QTextStream &consoleOut()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &consoleErr()
{
    static QTextStream s(stderr);
    return s;
}

} // namespace qv
