#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "service/ScriptServiceClient.h"
#include "service/ServiceContext.h"

namespace qv {

class CatalogNode;
class TQuorvalindex;

// Keeps the registered services' scripts current: the update check of one
// service (CheckScriptsUpdate) and the synchronisation of all of them
// (btnSyncClick), which Timer1 repeats, backing off after failures.
class ScriptSynchronizer : public QObject
{
    Q_OBJECT
public:
    static constexpr int FirstSyncMs = 5000;
    static constexpr int SuccessMs = 6 * 60 * 60 * 1000;
    static constexpr int ShortRetryMs = 30 * 1000;
    static constexpr int MediumRetryMs = 30 * 60 * 1000;
    static constexpr int LongRetryMs = 60 * 60 * 1000;

    static const QString UpdatedAlertHeader;
    static const QString DeletedAlertHeader;
    static constexpr int UpdatedAlertPicture = 1;
    static constexpr int DeletedAlertPicture = 6;

    explicit ScriptSynchronizer(ServiceContext &context, QObject *parent = nullptr);

    // Brings one service's scripts in line with what it lists. True when the
    // service answered the information request with 200 (also when that
    // answer then proves invalid), false when it did not. An answer that
    // cannot be read as a script list throws qv::Error and changes nothing.
    bool CheckScriptsUpdate(const QString &RESTurl, CatalogNode *DataNode);

    // Runs the update check for every service in the catalog and sets when
    // the next automatic synchronisation comes; an answer that cannot be
    // read counts as a failure, like no answer. A call while one is running
    // (a tick during one of its message boxes) is ignored.
    void btnSyncClick();

    // Starts disabled with a 5-second interval; the program core enables it
    // at start-up. Its ticks call btnSyncClick().
    QTimer &Timer1() { return m_timer; }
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

Q_SIGNALS:
    // "Last script sync: " + date time + " [" + result + "] [Retry count:" + n + "]"
    void statusTextChanged(const QString &text);

private:
    struct Stage;
    void fetchKnownScript(Stage &stage, CatalogNode *node, const QString &id);
    void fetchNewScript(Stage &stage, const QString &id);
    void refuseScript(const ScriptEntry &entry);
    bool removeUnlisted(CatalogNode *serviceNode, QStringList &entries);
    void removeScheduledEvent(const QString &serviceId, const QString &scriptId);
    ScriptServiceClient::ScriptReply requestScript(Stage &stage, const QString &id);
    void setTimerInterval(int ms);
    void prepareClient(ScriptServiceClient &client, const QString &address, const TQuorvalindex *service);
    void logResponse(const HttpResponse &response);
    static QString alertText(const QString &header, const QStringList &entries);

    ServiceContext &m_ctx;
    QTimer m_timer;
    int m_runCount = 0;
    QString m_resultText;
    QString m_statusText;
    bool m_syncing = false;
    QList<ServiceResult> m_serviceResults;
    QString m_failure; // why the last update check returned false
};

} // namespace qv
