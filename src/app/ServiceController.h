#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "run/DatabaseProbe.h"
#include "util/Error.h"

class QTimer;

namespace qv {

class CatalogNode;
class JobQueue;
class Notifier;
class ScriptSynchronizer;
class ServiceRegistration;
struct DatabaseEntries;
struct ServiceContext;

// What may change on a registered service; an empty optional keeps the
// stored value.
struct ServiceChanges
{
    std::optional<QStringList> uploadUrls;
    std::optional<QString> provider;
    std::optional<QString> address;
    std::optional<QString> port;
    std::optional<QString> user;
    std::optional<QString> password; // clear
    std::optional<QString> database;
    std::optional<QString> restUser;
    std::optional<QString> restPassword; // clear
};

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
    // testDatabase: connect with the database entries first; when that
    // fails nothing is asked of the service and nothing is written.
    CatalogNode *addService(const QString &typedAddress, const QStringList &uploadUrls, const DatabaseEntries &database,
                            const QString &restUser = QString(), const QString &restPassword = QString(),
                            bool testDatabase = false);
    // Removes a service with its scripts, rows and scheduled events, and
    // with dropHistory its upload history too. True when the catalog is
    // empty afterwards.
    bool removeService(const QString &serviceId, bool dropHistory = false);

    // Connects with a registered service's stored database settings, as its
    // scripts do, and lists the server's databases. Throws qv::Error when the
    // service is unknown or has no database set up; a failed connection
    // comes back in the outcome with the server's reason.
    databaseprobe::Outcome testConnection(const QString &serviceId);

    // Changes a registered service's properties with the window's checks
    // (an upload address, a database name, a port of digits). With
    // testDatabase the new database settings must connect first. Throws
    // qv::Error with the message the window would show; nothing is written
    // then.
    void setServiceProperties(const QString &serviceId, const ServiceChanges &changes, bool testDatabase = false);

    // A registration for the connection window, whose messages go to
    // `messages` rather than to the program's notifier.
    std::unique_ptr<ServiceRegistration> beginRegistration(Notifier &messages);
    // The context with the window's own message channel, for its maintenance.
    ServiceContext contextWith(Notifier &messages) const;
    // Tells the program that the catalog changed (after the window's Finish).
    void notifyCatalogChanged() { Q_EMIT catalogChanged(); }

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
