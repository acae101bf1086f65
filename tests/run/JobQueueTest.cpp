/*
 * Queues jobs from the main thread and checks how they run in the worker and how their outcomes
 * return. Jobs and completions write to locals of the test by reference, so each test waits for
 * its last job before it reads them.
 */
#include "run/JobQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

using namespace qv;

// Jobs run in the worker one at a time in the order asked; completions run
// on the main thread in the same order, failures arrive as outcomes.
TEST(JobQueue, RunsJobsInOrderInTheWorkerAndCompletesOnTheMainThread)
{
    JobQueue queue;
    QThread *const mainThread = QThread::currentThread();
    std::atomic_int running{0};
    std::atomic_bool overlapped{false};
    QStringList worked; // written by the worker, read after the waits
    QStringList completed;
    QList<JobOutcome> outcomes;
    quint64 last = 0;
    for (int i = 0; i < 4; ++i) {
        last = queue.enqueue(
            QString::number(i),
            [&, i](JobControl &) {
                // fetch_add returns the count before the increment, so anything but 0 means
                // another job is still inside its body.
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                EXPECT_NE(QThread::currentThread(), mainThread);
                QThread::msleep(20);
                worked << QString::number(i);
                // The count drops before job 2 throws; otherwise it would stay at 1 and job 3
                // would be reported as overlapping.
                running.fetch_sub(1);
                if (i == 2)
                    throw Error(QStringLiteral("disk full"), QStringLiteral("EInOutError"), ErrorKind::Io);
            },
            [&, i](const JobOutcome &outcome) {
                EXPECT_EQ(QThread::currentThread(), mainThread);
                completed << QString::number(i);
                outcomes << outcome;
            });
    }
    // A job the worker has already started still counts as pending.
    EXPECT_EQ(queue.pending(), 4);
    // Order is kept, so waiting for the last id covers the three earlier jobs and their
    // completions too.
    queue.waitFor(last);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(worked, (QStringList{"0", "1", "2", "3"}));
    EXPECT_EQ(completed, (QStringList{"0", "1", "2", "3"}));
    ASSERT_EQ(outcomes.size(), 4);
    EXPECT_TRUE(outcomes[1].ok);
    EXPECT_FALSE(outcomes[2].ok);
    EXPECT_EQ(outcomes[2].kind, ErrorKind::Io);
    EXPECT_EQ(outcomes[2].message, "disk full");
    EXPECT_EQ(outcomes[2].typeName, "EInOutError");
    EXPECT_TRUE(outcomes[3].ok) << "a failed job stopped the queue";
    EXPECT_FALSE(queue.isBusy());
}

// cancelRunning() reaches the running job only: the next one starts clean.
TEST(JobQueue, CancelStopsTheRunningJobOnly)
{
    JobQueue queue;
    std::atomic_bool started{false};
    JobOutcome first, second;
    queue.enqueue(
        QStringLiteral("long"),
        [&](JobControl &control) {
            started = true;
            // The limit lets a job that never sees the cancel end normally, so the test fails
            // instead of hanging.
            for (int i = 0; i < 500; ++i) { // at most 5 s
                control.throwIfCancelled();
                QThread::msleep(10);
            }
        },
        [&](const JobOutcome &o) { first = o; });
    const quint64 next = queue.enqueue(
        QStringLiteral("next"), [](JobControl &control) { control.throwIfCancelled(); },
        [&](const JobOutcome &o) { second = o; });
    // Cancelling before the worker has entered the first job could find nothing running to cancel.
    while (!started)
        QThread::msleep(5);
    queue.cancelRunning();
    queue.waitFor(next);
    EXPECT_TRUE(first.cancelled());
    EXPECT_TRUE(second.ok);
}
