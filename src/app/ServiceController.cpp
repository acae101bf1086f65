/*
 * Carries out the service operations through a ServiceRegistration, a ServiceMaintenance or the
 * shared ScriptSynchronizer, and turns their result codes and shown messages into thrown Errors.
 * Adding, removing and changing a service emit catalogChanged() after success alone. Synchronising
 * has three stages: startSync() takes the request, a queued job fetches, and the job's completion
 * applies the answers. m_syncJob keeps a second job from starting meanwhile, and m_waiting decides
 * whether a failure is kept for syncAll() or goes through m_unattended.
 */
#include "app/ServiceController.h"

#include <QTimer>

#include "catalog/CatalogTree.h"
#include "data/Records.h"
#include "platform/SecretProtector.h"
#include "run/JobQueue.h"
#include "service/ScriptSynchronizer.h"
#include "service/ServiceContext.h"
#include "service/ServiceMaintenance.h"
#include "service/ServiceRegistration.h"
#include "util/Error.h"
#include "util/LogPage.h"

namespace qv {

ServiceController::ServiceController(ServiceContext &context, JobQueue &jobs,
                                     std::function<void(const std::function<void()> &)> unattended, QObject *parent)
    : QObject(parent),
      m_context(context),
      m_jobs(jobs),
      m_unattended(std::move(unattended)),
      m_sync(std::make_unique<ScriptSynchronizer>(context))
{
    // The synchronizer's own handler is cut off first; otherwise a tick would run it as well,
    // outside m_unattended.
    disconnect(&m_sync->syncTimer(), &QTimer::timeout, m_sync.get(), nullptr);
    connect(&m_sync->syncTimer(), &QTimer::timeout, this, [this] { m_unattended([this] { startSync(); }); });
    connect(m_sync.get(), &ScriptSynchronizer::statusTextChanged, this, &ServiceController::statusTextChanged);
}

ServiceController::~ServiceController() = default;

QTimer &ServiceController::syncTimer()
{
    return m_sync->syncTimer();
}

void ServiceController::startSync()
{
    if (m_syncJob)
        return;
    // With no services there is nothing to ask, so the timer is stopped too and no job is queued.
    if (m_context.catalog.services().empty()) {
        m_sync->syncTimer().stop();
        return;
    }
    // Held by shared pointers because the worker and the completion use them after this function
    // has returned, when plain locals would be gone.
    auto request = std::make_shared<SyncRequest>(m_sync->request());
    auto result = std::make_shared<SyncFetchResult>();
    m_syncJob = m_jobs.enqueue(
        QStringLiteral("sync"),
        [request, result](JobControl &control) {
            *result = ScriptSynchronizer::fetch(*request, *control.cancelFlag(),
                                                [&control](const QString &, int fetched, int) {
                                                    control.progress(QStringLiteral("sync"), fetched, 0);
                                                });
        },
        [this, result](const JobOutcome &outcome) {
            // Cleared before finish(), which may throw; a stale id would make every later
            // startSync() return at once.
            m_syncJob = 0;
            auto finish = [&] {
                // A cancelled job is not treated as an error: it goes on to apply() with whatever
                // the fetch had put in the result.
                if (!outcome.ok && !outcome.cancelled())
                    throw Error(outcome.message, outcome.typeName, outcome.kind);
                m_sync->apply(*result);
            };
            if (!m_waiting) {
                m_unattended(finish); // the timer's: nobody waits for it
                return;
            }
            // The error is stored rather than thrown out of the completion; syncAll() throws it
            // once waitFor() has returned.
            try {
                finish();
            } catch (const Error &e) {
                m_failure = e;
            }
        });
}

void ServiceController::syncAll()
{
    // Joins a job the timer started, if there is one. As m_waiting is read when the job ends, the
    // failure of such a job also comes here instead of going to the log.
    startSync();
    m_waiting = true;
    m_failure.reset();
    m_jobs.waitFor(m_syncJob);
    m_waiting = false;
    if (m_failure) {
        const Error failure = *m_failure;
        m_failure.reset();
        throw failure;
    }
}

namespace {

databaseprobe::Settings probeSettings(const DatabaseEntries &database)
{
    return {database.provider, database.address, database.port, database.user, database.password, database.database};
}

// A failed connection as the error the command reports.
[[noreturn]] void throwConnectionFailed(const databaseprobe::Outcome &outcome)
{
    throw Error(QStringLiteral("Connection failed!") + (outcome.error.isEmpty() ? QString() : u' ' + outcome.error),
                QStringLiteral("EDatabaseError"));
}

} // namespace

CatalogNode *ServiceController::addService(const QString &typedAddress, const QStringList &uploadUrls,
                                           const DatabaseEntries &database, const QString &restUser,
                                           const QString &restPassword, bool testDatabase)
{
    // Runs before the service is asked anything. When the database is skipped there are no
    // settings to try, so testDatabase has no effect.
    if (testDatabase && !database.skip) {
        const databaseprobe::Outcome outcome = databaseprobe::connectAndListDatabases(probeSettings(database));
        if (!outcome.connected)
            throwConnectionFailed(outcome);
    }

    // The messages the dialog would show are what the caller reports.
    QStringList messages;
    const QMetaObject::Connection c = connect(&m_context.notifier, &Notifier::messageShown, this,
                                              [&messages](const QString &m) { messages << m; });
    // Ends the connection on every way out, throws included. The guard is declared after messages
    // and so destroyed before it, which keeps the lambda from writing to a dead list.
    struct Disconnect
    {
        QMetaObject::Connection c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnectLater{c};

    ServiceRegistration registration(m_context, *m_sync);
    // Addresses and credentials must be in place before next(), which is where the service is
    // asked. With an empty restUser the restPassword is ignored.
    registration.uploadUrls = uploadUrls;
    if (!restUser.isEmpty())
        registration.setRestCredentials(restUser, restPassword);
    if (registration.next(typedAddress) != ServiceRegistration::NextResult::Accepted)
        throw Error(messages.isEmpty() ? QStringLiteral("The service did not answer as expected")
                                       : messages.join(QLatin1Char('\n')));
    for (const QString &line : registration.detailLines())
        m_context.log.add(line);
    if (registration.finish(database) != ServiceRegistration::FinishResult::Registered)
        throw Error(messages.isEmpty() ? QStringLiteral("The service could not be registered")
                                       : messages.join(QLatin1Char('\n')));
    Q_EMIT catalogChanged();
    return registration.registeredNode();
}

bool ServiceController::removeService(const QString &serviceId, bool dropHistory)
{
    CatalogNode *node = m_context.catalog.findService(serviceId);
    if (!node)
        throw Error(QStringLiteral("No service \"%1\" is registered").arg(serviceId));
    ServiceMaintenance maintenance(m_context);
    if (!maintenance.removeService(node, dropHistory))
        throw Error(QStringLiteral("The service \"%1\" could not be removed").arg(serviceId));
    Q_EMIT catalogChanged();
    return maintenance.catalogEmpty();
}

databaseprobe::Outcome ServiceController::testConnection(const QString &serviceId)
{
    CatalogNode *node = m_context.catalog.findService(serviceId);
    if (!node)
        throw Error(QStringLiteral("No service \"%1\" is registered").arg(serviceId));
    const ScriptService &service = *node->service();
    if (service.provider.isEmpty())
        throw Error(QStringLiteral("The service \"%1\" has no database set up").arg(serviceId));
    const SecretProtector &secrets = m_context.secrets;
    // The password is passed on in its stored form, together with the function that unprotects it.
    return databaseprobe::testService(service, [&secrets](const QString &stored) { return secrets.unprotect(stored); });
}

void ServiceController::setServiceProperties(const QString &serviceId, const ServiceChanges &changes, bool testDatabase)
{
    CatalogNode *node = m_context.catalog.findService(serviceId);
    if (!node)
        throw Error(QStringLiteral("No service \"%1\" is registered").arg(serviceId));
    // A local notifier collects the messages for the thrown Error. The list is declared before it
    // because the lambda refers to the list for as long as the notifier lives.
    QStringList messages;
    Notifier notifier;
    connect(&notifier, &Notifier::messageShown, this, [&messages](const QString &m) { messages << m; });
    ServiceMaintenance maintenance(contextWith(notifier));

    // Starts from the current properties, and each unset change falls back to them: with just a
    // port given, provider, address and the other entries keep what propertiesOf() returned.
    ServiceMaintenance::Properties p = maintenance.propertiesOf(*node->service());
    const bool databaseChanged = changes.provider || changes.address || changes.port || changes.user || changes.password
        || changes.database;
    if (databaseChanged) {
        // Any database entry sets the database up; the others keep their values.
        p.database.skip = false;
        p.database.provider = changes.provider.value_or(p.database.provider);
        p.database.address = changes.address.value_or(p.database.address);
        p.database.port = changes.port.value_or(p.database.port);
        p.database.user = changes.user.value_or(p.database.user);
        p.database.password = changes.password.value_or(p.database.password);
        p.database.database = changes.database.value_or(p.database.database);
    }
    if (changes.uploadUrls)
        p.uploadUrls = *changes.uploadUrls;
    // The flag covers name and password together, so the one not given is filled from the stored
    // service. With restUser alone, the stored password is unprotected first, because restPassword
    // is expected in clear form.
    if (changes.restUser || changes.restPassword) {
        const ScriptService &service = *node->service();
        p.changeRestCredentials = true;
        p.restUser = changes.restUser.value_or(service.userName);
        p.restPassword = changes.restPassword ? *changes.restPassword : m_context.secrets.unprotect(service.password);
    }

    // Filled when the probe ran and did not connect, which later tells a failed connection from
    // properties refused for another reason.
    std::optional<databaseprobe::Outcome> failed;
    const auto test = [&] {
        databaseprobe::Outcome outcome = databaseprobe::connectAndListDatabases(probeSettings(p.database));
        if (!outcome.connected)
            failed = std::move(outcome);
        return !failed;
    };
    // An empty function stands for no test requested.
    const ServiceMaintenance::SaveResult result = maintenance.saveProperties(
        node, p, testDatabase ? std::function<bool()>(test) : std::function<bool()>());
    if (result == ServiceMaintenance::SaveResult::Saved) {
        Q_EMIT catalogChanged();
        return;
    }
    if (failed)
        throwConnectionFailed(*failed);
    throw Error(messages.isEmpty() ? QStringLiteral("The properties of \"%1\" could not be saved").arg(serviceId)
                                   : messages.join(QLatin1Char('\n')));
}

std::unique_ptr<ServiceRegistration> ServiceController::beginRegistration(Notifier &messages)
{
    return std::make_unique<ServiceRegistration>(contextWith(messages), *m_sync);
}

// Differs from m_context in the notifier alone; the catalog, stores and the rest are those of the
// program, so work done through either context meets the same data.
ServiceContext ServiceController::contextWith(Notifier &messages) const
{
    return ServiceContext{m_context.stores,   m_context.catalog, m_context.events, m_context.log,
                          m_context.memoLogs, messages,          m_context.clock,  m_context.settings,
                          m_context.secrets,  m_context.reselect};
}

} // namespace qv
