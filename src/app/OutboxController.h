#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

#include "run/Outbox.h"
#include "run/UploadFile.h"

namespace qv {

class Clock;
class JobQueue;
class LogPage;
class Stores;

// Sends again what the collectors did not acknowledge, in the worker like
// every upload: the same archive bytes, never a new run. Each attempt is a
// history row of its address under the same file id. The timer only looks
// at the outbox; the clock decides what is due.
class OutboxController : public QObject
{
    Q_OBJECT
public:
    static constexpr int CheckIntervalMs = 30 * 1000;

    OutboxController(Outbox &outbox, Stores &stores, JobQueue &jobs, const Clock &clock, LogPage &log,
                     QObject *parent = nullptr);

    Outbox &outbox() { return m_outbox; }
    QTimer &timer() { return m_timer; }
    void setUploadOptions(const UploadOptions &options) { m_options = options; }

    // Queues one round over the entries due now; returns its job id, or 0
    // when nothing is due or a round is already on its way.
    quint64 retryDue();

Q_SIGNALS:
    // After a round: how many addresses took their archive, how many not.
    void roundFinished(int delivered, int failed);

private:
    Outbox &m_outbox;
    Stores &m_stores;
    JobQueue &m_jobs;
    const Clock &m_clock;
    LogPage &m_log;
    UploadOptions m_options;
    QTimer m_timer;
    bool m_running = false;
};

} // namespace qv
