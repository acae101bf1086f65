#include "app/ServiceController.h"

#include <QTimer>

#include "catalog/CatalogTree.h"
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
    if (m_context.catalog.services().empty()) {
        m_sync->syncTimer().stop();
        return;
    }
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
            m_syncJob = 0;
            auto finish = [&] {
                if (!outcome.ok && !outcome.cancelled())
                    throw Error(outcome.message, outcome.typeName, outcome.kind);
                m_sync->apply(*result);
            };
            if (!m_waiting) {
                m_unattended(finish); // the timer's: nobody waits for it
                return;
            }
            try {
                finish();
            } catch (const Error &e) {
                m_failure = e;
            }
        });
}

void ServiceController::syncAll()
{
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

CatalogNode *ServiceController::addService(const QString &typedAddress, const QStringList &uploadUrls,
                                           const DatabaseEntries &database, const QString &restUser,
                                           const QString &restPassword)
{
    // The messages the dialog would show are what the caller reports.
    QStringList messages;
    const QMetaObject::Connection c = connect(&m_context.notifier, &Notifier::messageShown, this,
                                              [&messages](const QString &m) { messages << m; });
    struct Disconnect
    {
        QMetaObject::Connection c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnectLater{c};

    ServiceRegistration registration(m_context, *m_sync);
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

bool ServiceController::removeService(const QString &serviceId)
{
    CatalogNode *node = m_context.catalog.findService(serviceId);
    if (!node)
        throw Error(QStringLiteral("No service \"%1\" is registered").arg(serviceId));
    ServiceMaintenance maintenance(m_context);
    if (!maintenance.removeService(node))
        throw Error(QStringLiteral("The service \"%1\" could not be removed").arg(serviceId));
    Q_EMIT catalogChanged();
    return maintenance.catalogEmpty();
}

} // namespace qv
