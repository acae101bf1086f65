/*
 * Runs jobs one after another by posting each as a queued call to an object that lives in the
 * worker thread; start, progress and completion are posted back to the queue's thread in the same
 * way. The counters have no lock, so enqueue() and waitFor() belong on the queue's thread. Only
 * the running job's control and the stop flag are shared between threads, the first under the
 * mutex, the second as an atomic.
 */
#include "run/JobQueue.h"

#include <QEventLoop>

namespace qv {

void JobControl::throwIfCancelled() const
{
    if (isCancelled())
        throw Error(QStringLiteral("Cancelled"), QStringLiteral("ECancelled"), ErrorKind::Cancelled);
}

void JobControl::progress(const QString &stage, qint64 rows, qint64 bytes)
{
    // Copied to a local because this control may be gone when the queued call runs.
    JobQueue *queue = m_queue;
    QMetaObject::invokeMethod(
        queue, [queue, stage, rows, bytes] { Q_EMIT queue->progress(stage, rows, bytes); }, Qt::QueuedConnection);
}

JobQueue::JobQueue(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<JobOutcome>();
    m_thread.setObjectName(QStringLiteral("qv-worker"));
    // Created without a parent, since Qt does not move an object that has one to another thread.
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

JobQueue::~JobQueue()
{
    stop();
}

quint64 JobQueue::enqueue(const QString &name, Work work, Done done, std::function<void()> started)
{
    const quint64 id = ++m_lastId;
    // Counted at once, so isBusy() is true before the worker has picked the job up.
    ++m_pending;
    // Queued calls to one object run in the order they were posted, one
    // after the other: that is the queue.
    QMetaObject::invokeMethod(
        m_worker,
        [this, id, name, work = std::move(work), done = std::move(done), started = std::move(started)]() mutable {
            auto control = std::make_shared<JobControl>();
            control->m_queue = this;
            {
                std::lock_guard lock(m_mutex);
                m_running = control;
            }
            JobOutcome outcome;
            // A job reached after stop() has set the flag skips its work but still posts a
            // Cancelled outcome.
            if (m_stopping.load()) {
                outcome = {false, ErrorKind::Cancelled, QStringLiteral("Cancelled"), QStringLiteral("ECancelled")};
            } else {
                QMetaObject::invokeMethod(
                    this,
                    [this, id, name, started] {
                        if (started)
                            started();
                        Q_EMIT jobStarted(id, name);
                    },
                    Qt::QueuedConnection);
                try {
                    work(*control);
                } catch (const Error &e) {
                    outcome = {false, e.kind(), e.message(), e.typeName()};
                } catch (const std::exception &e) {
                    outcome = {false, ErrorKind::General, QString::fromLocal8Bit(e.what()),
                               QStringLiteral("Exception")};
                }
            }
            {
                std::lock_guard lock(m_mutex);
                m_running.reset();
            }
            QMetaObject::invokeMethod(
                this,
                [this, id, outcome, done = std::move(done)] {
                    // The counters change before done runs, so a completion that asks isBusy() no
                    // longer counts its own job. The signal comes last, so a waitFor() already in
                    // its loop wakes after the completion.
                    --m_pending;
                    m_lastFinished = id;
                    if (done)
                        done(outcome);
                    Q_EMIT jobFinished(id, outcome);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return id;
}

void JobQueue::cancelRunning()
{
    std::lock_guard lock(m_mutex);
    if (m_running)
        m_running->m_cancelled = true;
}

void JobQueue::waitFor(quint64 id)
{
    // Ids rise and jobs finish in order, so one comparison is enough: once job 5 has finished,
    // waitFor(3) returns at once.
    if (id == 0 || m_lastFinished >= id)
        return;
    QEventLoop loop;
    const QMetaObject::Connection c = connect(this, &JobQueue::jobFinished, &loop, [&loop, id](quint64 finished) {
        if (finished >= id)
            loop.quit();
    });
    if (m_lastFinished < id)
        loop.exec();
    disconnect(c);
}

void JobQueue::runInWorkerAndWait(const Work &work)
{
    if (!m_thread.isRunning())
        return;
    // The call blocks until work has run, which keeps the captured reference valid. It waits
    // behind jobs already queued, and calling it from the worker thread itself would deadlock.
    QMetaObject::invokeMethod(
        m_worker,
        [&work] {
            JobControl control;
            try {
                work(control);
            } catch (...) {
                // Clean-up work reports nothing: the program is ending.
            }
        },
        Qt::BlockingQueuedConnection);
}

void JobQueue::stop(const std::function<void()> &cleanup)
{
    if (!m_thread.isRunning())
        return;
    // The flag is set before cancelling: a job registered by then is cancelled through its
    // control, and one registered later sees the flag.
    m_stopping = true;
    cancelRunning();
    if (cleanup)
        runInWorkerAndWait([&cleanup](JobControl &) { cleanup(); });
    m_thread.quit();
    m_thread.wait();
}

} // namespace qv
