/*
 * Parses the outbox command line and carries out its three actions over the core's outbox. Listing
 * and dropping work on the outbox directly, while a retry marks entries as due and then waits for
 * the controller's upload round in the job queue. An Error thrown on the way becomes a line on the
 * error stream and status 1.
 */
#include "app/OutboxCommands.h"

#include "app/AppCore.h"
#include "app/OutboxController.h"
#include "run/JobQueue.h"
#include "util/Error.h"

#include <QStringList>
#include <QTextStream>

namespace qv {

namespace {

int list(Outbox &outbox, QTextStream &out)
{
    const QList<Outbox::Entry> entries = outbox.entries();
    if (entries.isEmpty()) {
        out << "The outbox is empty: every archive was acknowledged." << Qt::endl;
        return 0;
    }
    for (const Outbox::Entry &e : entries)
        out << e.fileId << '\t' << e.address << '\t' << e.attempts << '\t' << e.lastStatus << '\t'
            << Outbox::nextAttemptText(e) << Qt::endl;
    return 0;
}

int retry(AppCore &core, const QString &fileId, QTextStream &out, QTextStream &err)
{
    OutboxController &sender = core.outbox();
    // Entries are made due first, because retryDue takes up only what is due; a count of 0 means
    // that nothing matched, so no round is started.
    if (sender.outbox().makeDue(fileId) == 0) {
        err << (fileId.isEmpty() ? QStringLiteral("The outbox is empty.")
                                 : QStringLiteral("No entry of the outbox has the file id ") + fileId)
            << Qt::endl;
        return 1;
    }
    int delivered = 0;
    int failed = 0;
    // The counts come back through the signal, so the lambda copies them into locals. It captures
    // them by reference and therefore has to be disconnected before they go out of scope.
    const auto connection = QObject::connect(&sender, &OutboxController::roundFinished, [&](int d, int f) {
        delivered = d;
        failed = f;
    });
    core.jobs().waitFor(sender.retryDue());
    QObject::disconnect(connection);
    out << delivered << " delivered, " << failed << " not acknowledged" << Qt::endl;
    if (failed > 0)
        list(sender.outbox(), out);
    return failed > 0 ? 1 : 0;
}

} // namespace

const char *outboxCommandsUsage()
{
    return R"(
Uploads not acknowledged:
  outbox                     list them: file id, address, attempts, last
                             status, next attempt
  outbox retry [FILE-ID]     send them (or those of one file id) now
  outbox drop FILE-ID        give a file up: its entries and its archive go
)";
}

int runOutboxCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err)
{
    try {
        Outbox &outbox = core.outbox().outbox();
        const QString action = args.value(0);
        // value(0) is empty both for no argument and for an empty one; the size test sends an
        // empty action followed by more words to the usage line.
        if (action.isEmpty() && args.size() <= 1)
            return list(outbox, out);
        if (action == QLatin1String("retry") && args.size() <= 2)
            return retry(core, args.value(1), out, err);
        if (action == QLatin1String("drop") && args.size() == 2) {
            const int n = outbox.drop(args.at(1));
            if (n == 0) {
                err << "No entry of the outbox has the file id " << args.at(1) << Qt::endl;
                return 1;
            }
            out << "Given up: " << args.at(1) << " (" << n << " address(es))" << Qt::endl;
            return 0;
        }
        err << "quorvalindex: usage: outbox [retry [FILE-ID] | drop FILE-ID]" << Qt::endl;
        return 2;
    } catch (const Error &e) {
        err << "quorvalindex: " << e.message() << Qt::endl;
        return 1;
    }
}

} // namespace qv
