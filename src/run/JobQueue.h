#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "util/Error.h"

namespace qv {

// What a job running in the worker can ask of its queue.
class JobControl
{
public:
    bool isCancelled() const { return m_cancelled.load(); }
    // Throws qv::Error of kind Cancelled once the job was cancelled: called
    // between rows, files and addresses.
    void throwIfCancelled() const;
    // The flag a transfer polls (libcurl's progress callback).
    const std::atomic_bool *cancelFlag() const { return &m_cancelled; }
    // Reported on the main thread through JobQueue::progress.
    void progress(const QString &stage, qint64 rows, qint64 bytes);

private:
    friend class JobQueue;
    class JobQueue *m_queue = nullptr;
    std::atomic_bool m_cancelled{false};
};

// How a job ended, handed to its completion on the main thread.
struct JobOutcome
{
    bool ok = true;
    ErrorKind kind = ErrorKind::General;
    QString message;
    QString typeName;
    bool cancelled() const { return !ok && kind == ErrorKind::Cancelled; }
};

// One worker thread for the long work (database runs, CSV, packing,
// uploads). Jobs run one at a time in the order they were asked for; the
// work runs in the worker, the completion on the thread of the queue (the
// main thread), where the results are applied. The worker never touches
// what the main thread owns: a job gets value snapshots and returns values.
class JobQueue : public QObject
{
    Q_OBJECT
public:
    using Work = std::function<void(JobControl &)>;
    using Done = std::function<void(const JobOutcome &)>;

    explicit JobQueue(QObject *parent = nullptr);
    ~JobQueue() override;

    // Queues a job; returns its id (from 1). started runs on the main
    // thread right before the work begins.
    quint64 enqueue(const QString &name, Work work, Done done = {}, std::function<void()> started = {});
    // Jobs asked for and not yet finished (running included).
    int pending() const { return m_pending; }
    bool isBusy() const { return m_pending > 0; }
    // Cancels the running job (cooperatively: it stops at its next check).
    void cancelRunning();
    // Runs the event loop until the job has finished (its completion ran).
    void waitFor(quint64 id);
    // Runs work in the worker and waits for it (the end of the worker's
    // resources: its database connections are closed where they were opened).
    void runInWorkerAndWait(const Work &work);
    // Cancels what runs, drops what waits, runs the cleanup in the worker
    // and ends the thread. Called by the destructor when not called before.
    void stop(const std::function<void()> &cleanup = {});

    QThread *workerThread() { return &m_thread; }

Q_SIGNALS:
    void jobStarted(quint64 id, const QString &name);
    void progress(const QString &stage, qint64 rows, qint64 bytes);
    void jobFinished(quint64 id, const qv::JobOutcome &outcome);

private:
    QThread m_thread;
    QObject *m_worker = nullptr; // lives in m_thread
    quint64 m_lastId = 0;
    quint64 m_lastFinished = 0;
    int m_pending = 0;
    std::mutex m_mutex;
    std::shared_ptr<JobControl> m_running; // guarded by m_mutex
    std::atomic_bool m_stopping{false};
};

} // namespace qv

Q_DECLARE_METATYPE(qv::JobOutcome)
