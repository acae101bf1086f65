#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "util/Error.h"

class QTimer;

namespace qv {

class CatalogNode;
class JobQueue;
class ScriptSynchronizer;
struct DatabaseEntries;
struct ServiceContext;

// The service commands: register, remove, synchronise now, and the timer
// that synchronises on its own. A tick of the timer goes through here so
// that nothing a synchronisation throws reaches the event loop.
class ServiceController : public QObject
{
    Q_OBJECT
public:
    // unattended: runs work nobody waits for, its failure logged.
    ServiceController(ServiceContext &context, JobQueue &jobs,
                      std::function<void(const std::function<void()> &)> unattended, QObject *parent = nullptr);
    ~ServiceController() override;

    // Registers a service (the connection dialog's Next and Finish without
    // the window) and fetches its scripts; restUser/restPassword are the
    // service's own credentials (empty: the default ones). Throws qv::Error
    // with the message the dialog would show; nothing is written then.
    CatalogNode *addService(const QString &typedAddress, const QStringList &uploadUrls, const DatabaseEntries &database,
                            const QString &restUser = QString(), const QString &restPassword = QString());
    // Removes a service with its scripts, rows and scheduled events. True
    // when the catalog is empty afterwards.
    bool removeService(const QString &serviceId);

    // Synchronises every service: the requests are taken here, the services
    // asked in the worker, the answers applied here in one step. startSync()
    // returns at once (the timer's tick); syncAll() waits for the end, the
    // event loop turning (the sync command). One synchronisation at a time:
    // a second request while one waits or runs joins it.
    void startSync();
    void syncAll();
    QTimer &syncTimer();
    ScriptSynchronizer &synchronizer() { return *m_sync; }

Q_SIGNALS:
    void catalogChanged();
    void statusTextChanged(const QString &text);

private:
    ServiceContext &m_context;
    JobQueue &m_jobs;
    std::function<void(const std::function<void()> &)> m_unattended;
    std::unique_ptr<ScriptSynchronizer> m_sync;
    quint64 m_syncJob = 0;  // the synchronisation waiting or running, 0 when none
    bool m_waiting = false; // syncAll() waits: failures go to it, not to the log
    std::optional<Error> m_failure;
};

} // namespace qv
