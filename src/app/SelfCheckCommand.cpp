/*
 * Copies the self-check's input from the core, runs every check before the first line is printed,
 * and turns the number of failed lines into the exit status.
 */
#include "app/SelfCheckCommand.h"

#include <QTextStream>

#include "app/AppCore.h"
#include "app/SelfCheck.h"

namespace qv {

int runCheckCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (!args.isEmpty()) {
        err << "quorvalindex: check takes no arguments\n(see quorvalindex --help)" << Qt::endl;
        return 2;
    }
    const QList<SelfCheckLine> lines = runSelfCheck(selfCheckInput(core), core.secrets(), core.clock());
    int failed = 0;
    for (const SelfCheckLine &line : lines) {
        out << line.display() << Qt::endl;
        if (!line.ok)
            ++failed;
    }
    // The summary goes to err, so out carries the findings alone.
    if (failed)
        err << "quorvalindex: " << failed << " check(s) failed" << Qt::endl;
    return failed ? 1 : 0;
}

} // namespace qv
