/*
 * Sends unacknowledged archives again in rounds, one round at a time. The timer or a caller starts
 * retryDue, which copies the due entries into a list shared with the job; the worker fills in the
 * attempts, and the done callback then writes history rows, updates the outbox and announces the
 * counts. The worker works from that list, the archive paths, the upload options and the clock,
 * and leaves the outbox, the stores and the log to the callback.
 */
#include "app/OutboxController.h"

#include "data/HistoryStore.h"
#include "data/Stores.h"
#include "run/JobQueue.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/LogPage.h"
#include "util/TextHelpers.h"

#include <QElapsedTimer>
#include <QSet>
#include <memory>

namespace qv {

namespace {

// One entry of a round with what came of it. A status still empty after the job means that the
// entry was not tried.
struct Sent
{
    Outbox::Entry entry;
    Outbox::Attempt attempt;
    qint64 ms = 0;
};

} // namespace

OutboxController::OutboxController(Outbox &outbox, Stores &stores, JobQueue &jobs, const Clock &clock, LogPage &log,
                                   QObject *parent)
    : QObject(parent), m_outbox(outbox), m_stores(stores), m_jobs(jobs), m_clock(clock), m_log(log)
{
    m_timer.setInterval(CheckIntervalMs);
    // An Error must not leave a timer slot, since Qt does not carry exceptions through its event
    // loop; it goes to the log and the next tick tries again.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        try {
            retryDue();
        } catch (const Error &e) {
            m_log.addException(e.typeName(), e.message());
        }
    });
}

quint64 OutboxController::retryDue()
{
    if (m_running)
        return 0;
    auto sent = std::make_shared<QList<Sent>>();
    for (const Outbox::Entry &e : m_outbox.due())
        sent->append(Sent{e, Outbox::Attempt{e.address, {}, {}, {}}, 0});
    if (sent->isEmpty())
        return 0;

    // Paths are worked out here, index for index with the sent list, so the worker need not ask
    // the outbox.
    QStringList archives;
    for (const Sent &s : *sent) {
        try {
            archives << m_outbox.archivePath(s.entry.fileId);
        } catch (const Error &) {
            archives << QString(); // an unusable file id is sent nowhere
        }
    }
    const UploadOptions options = m_options;
    const Clock &clock = m_clock;
    auto work = [sent, archives, options, &clock](JobControl &control) {
        // An address that refused or could not be reached is not asked again
        // in the same round: its other archives keep their plan. A collector
        // that is down costs one connect time-out per round, not one per file.
        QSet<QString> refusing;
        for (qsizetype i = 0; i < sent->size(); ++i) {
            Sent &s = (*sent)[i];
            // With two archives due for one address, a refusal of the first leaves the second with
            // an empty status, and the done callback passes over it.
            if (refusing.contains(s.entry.address))
                continue;
            UploadOptions o = options;
            o.cancel = control.cancelFlag();
            o.retryAfter = &s.attempt.retryAfter;
            QElapsedTimer ticks;
            ticks.start();
            try {
                if (archives[i].isEmpty())
                    throw Error(QStringLiteral("The file id \"%1\" cannot name a file").arg(s.entry.fileId));
                s.attempt.status = UploadFile(s.entry.address, QStringLiteral("userfile"), archives[i], o);
            } catch (const Error &e) {
                s.attempt.status = QStringLiteral("Error encountered during POST: ") + e.message();
            }
            s.ms = ticks.elapsed();
            s.attempt.at = clock.now();
            if (!Outbox::acknowledged(s.attempt.status))
                refusing.insert(s.entry.address);
        }
    };
    auto done = [this, sent](const JobOutcome &) {
        m_running = false;
        int delivered = 0;
        int failed = 0;
        QSet<QString> reached;
        for (const Sent &s : *sent) {
            // Not tried (the round was stopped): the entry keeps its plan.
            if (s.attempt.status.isEmpty() || s.attempt.status == uploadCancelledStatus())
                continue;
            const bool ok = Outbox::acknowledged(s.attempt.status);
            m_log.addStamped(QLatin1Char(' ') + s.attempt.status);
            HistoryRow row;
            row.serviceId = s.entry.serviceId;
            row.scriptId = s.entry.scriptId;
            row.fileId = s.entry.fileId;
            row.uploadDate = s.attempt.at;
            row.recordCount = int(s.entry.recordCount);
            row.fileStatus = ok ? QStringLiteral("Uploaded") : s.attempt.status;
            row.runTime = s.entry.runTime;
            row.submitTime = elapsedText(qint32(s.ms));
            m_stores.history().insert(row);
            try {
                m_outbox.recordRetry(s.entry.fileId, s.attempt);
            } catch (const Error &e) {
                m_log.addException(e.typeName(), e.message());
            }
            if (ok) {
                ++delivered;
                reached.insert(s.entry.fileId);
            } else {
                ++failed;
            }
        }
        try {
            // Being a set, it releases a file id acknowledged by two addresses once, after the
            // loop that records the attempts.
            for (const QString &fileId : reached)
                m_outbox.releaseArchive(fileId);
            m_stores.saveLogs();
        } catch (const Error &e) {
            m_log.addException(e.typeName(), e.message());
        }
        Q_EMIT roundFinished(delivered, failed);
    };
    // Set before the job is queued, so that another call finds the round under way. An id of 0
    // means no job was queued, and no done callback would clear the flag.
    m_running = true;
    const quint64 id = m_jobs.enqueue(QStringLiteral("outbox"), std::move(work), std::move(done));
    if (id == 0)
        m_running = false;
    return id;
}

} // namespace qv
