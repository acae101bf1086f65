#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "service/ScriptServiceClient.h"
#include "service/ServiceContext.h"
#include "service/SyncFetch.h"

namespace qv {

class CatalogNode;
class ScriptService;

// Keeps the registered services' scripts current: the update check of one
// service (checkService) and the synchronisation of all of them (syncAll),
// which syncTimer() repeats, backing off after failures.
//
// A synchronisation has a network half and a store half. request() copies
// what the fetch needs from the catalog, fetch() asks the services (on any
// thread, touching no store), and apply() brings the catalog, the scripts
// store and the scheduled events in line with the answers in one step on the
// main thread, comparing against the catalog as it is then. syncAll() does
// the three in a row, service by service. Off the main thread:
//
//     const SyncRequest request = synchronizer.request();             // main
//     SyncFetchResult result = ScriptSynchronizer::fetch(request, cancelled, progress); // worker
//     synchronizer.apply(result);                                      // main
class ScriptSynchronizer : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstSyncMs = 5000;
    static constexpr int SuccessMs = 6 * 60 * 60 * 1000;
    static constexpr int ShortRetryMs = 30 * 1000;
    static constexpr int MediumRetryMs = 30 * 60 * 1000;
    static constexpr int LongRetryMs = 60 * 60 * 1000;
    // The resident agent's spread: its first synchronisation comes up to
    // this much later than FirstSyncMs, and each interval is drawn within
    // this fraction either side of its nominal value.
    static constexpr int FirstSyncSpreadMs = 10 * 60 * 1000;
    static constexpr double IntervalSpread = 0.10;

    static const QString UpdatedAlertHeader;
    static const QString DeletedAlertHeader;
    static constexpr int UpdatedAlertPicture = 1;
    static constexpr int DeletedAlertPicture = 6;

    explicit ScriptSynchronizer(ServiceContext &context, QObject *parent = nullptr);

    // Brings one service's scripts in line with what it lists, at the given
    // address. True when the service answered the information request with
    // 200 (also when that answer then proves invalid), false when it did not.
    // An answer that cannot be read as a script list throws qv::Error and
    // changes nothing.
    bool checkService(CatalogNode *serviceNode, const QString &address);

    // Runs the update check for every service in the catalog and sets when
    // the next automatic synchronisation comes; an answer that cannot be
    // read counts as a failure, like no answer. A call while one is running
    // (a tick during one of its message boxes) is ignored.
    void syncAll();

    // What a fetch of every service in the catalog needs (main thread). A
    // copy, passwords in clear: hand it to the fetch and let it go.
    SyncRequest request();
    // The network half; runs on any thread. See fetchSync().
    static SyncFetchResult fetch(const SyncRequest &request, const std::atomic<bool> &cancelled,
                                 const SyncProgress &progress = {})
    {
        return fetchSync(request, cancelled, progress);
    }
    // The store half of a whole synchronisation (main thread): what syncAll()
    // does after its requests, for services still in the catalog. False when
    // it changed nothing: the fetch was cancelled, or a synchronisation is
    // being applied already.
    bool apply(const SyncFetchResult &result);

    // The same halves for the update check of one service (checkService()),
    // for a caller that runs the fetch elsewhere: fetchService() in between.
    // applyCheck() finds the service by its id, throws qv::Error when it is
    // no longer in the catalog, and otherwise answers as checkService().
    ServiceSyncRequest request(CatalogNode *serviceNode, const QString &address);
    bool applyCheck(const ServiceSyncFetch &fetch);

    // Starts disabled with a 5-second interval; the program core enables it
    // at start-up. Its ticks call syncAll().
    QTimer &syncTimer() { return m_timer; }
    int runCount() const { return m_runCount; }
    QString resultText() const { return m_resultText; }
    QString statusText() const { return m_statusText; }
    bool isSyncing() const { return m_syncing; }

    // How each service's update check ended in the last synchronisation, in
    // catalog order; the command line reports the services that failed.
    struct ServiceResult
    {
        QString serviceId;
        bool succeeded = false;
        QString reason; // why it failed
    };
    const QList<ServiceResult> &serviceResults() const { return m_serviceResults; }

    // The interval after a failure on the given run (counted from 1).
    static int retryIntervalMs(int runCount);

    // Many agents report to one service: started together (a power cut, a
    // collector that comes back) they must not all ask in the same second.
    // With a random source (0 <= r < 1) the first synchronisation waits
    // FirstSyncMs plus a random share of firstWindowMs, and each interval is
    // drawn anew around its nominal value. Without one (the desktop) the
    // intervals are exact. Call before the timer starts.
    void setSpread(std::function<double()> random, int firstWindowMs = FirstSyncSpreadMs);
    static int firstSyncMs(double r, int windowMs = FirstSyncSpreadMs);
    static int spreadIntervalMs(int nominalMs, double r);

Q_SIGNALS:
    // "Last script sync: " + date time + " [" + result + "] [Retry count:" + n + "]"
    void statusTextChanged(const QString &text);

private:
    struct Stage;
    void beginRun();
    void applyService(const ServiceSyncFetch &fetch, CatalogNode *serviceNode);
    void finishRun();
    bool applyCheck(const ServiceSyncFetch &fetch, CatalogNode *serviceNode);
    void logScriptRequest(const ScriptFetch &fetch);
    void updateKnownScript(Stage &stage, CatalogNode *node, const ScriptFetch &fetch);
    void addNewScript(Stage &stage, const ScriptFetch &fetch);
    void refuseScript(const ScriptEntry &entry);
    bool removeUnlisted(CatalogNode *serviceNode, QStringList &entries);
    void removeScheduledEvent(const QString &serviceId, const QString &scriptId);
    void setTimerInterval(int ms);
    void logResponse(const HttpResponse &response);
    static QString alertText(const QString &header, const QStringList &entries);

    ServiceContext &m_ctx;
    QTimer m_timer;
    int m_nominalMs = FirstSyncMs; // the interval before the spread
    std::function<double()> m_random;
    int m_runCount = 0;
    QString m_resultText;
    QString m_statusText;
    bool m_syncing = false;
    QList<ServiceResult> m_serviceResults;
    QString m_failure; // why the last update check returned false
};

} // namespace qv
