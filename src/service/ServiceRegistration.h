#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "service/ScriptServiceClient.h"
#include "service/ServiceContext.h"

namespace qv {

class CatalogNode;
class ScriptSynchronizer;

// The database entries of the connection dialog (its "Database" page).
struct DatabaseEntries
{
    bool skip = false; // "ไม่ใช้ฐานข้อมูลตอนนี้": no database settings now
    QString provider;  // "Access", "MySQL", "ODBC", "Oracle", "PostgreSQL", "SQL Server"
    QString address;
    QString port = QStringLiteral("3306");
    QString user;
    QString password; // as typed; stored only in protected form
    QString database;
};

// Registers a new script service: Next asks the service what it publishes,
// Finish writes the service and its scripts into the stores and the catalog
// and fetches the scripts' text. The window only collects the entries and
// shows the messages and details.
class ServiceRegistration
{
public:
    enum class NextResult { Duplicate, RequestFailed, InvalidAnswer, Accepted };
    enum class FinishResult { NotReady, NeedUploadUrl, NeedDatabaseName, Failed, Registered };

    static const QString DuplicateMessage;     // "URL ที่ระบุนั้นมีอยู่แล้ว!"
    static const QString InvalidAnswerMessage; // "Invalid Quorvalindex service respond!"
    static const QString NeedUploadUrlMessage; // "กรุณาระบุ Upload URL!"
    static const QString NeedDatabaseMessage;  // "กรุณาระบุ Database name!"

    // Why a port text cannot be used ("" when it can): digits only, as the
    // port box takes them, so a pasted text is refused before it is stored.
    static QString portProblem(const QString &port);

    ServiceRegistration(const ServiceContext &context, ScriptSynchronizer &synchronizer);
    ~ServiceRegistration();

    // The "Authentication" page: kept with the service; when a user name is
    // given, the requests to this service use these instead of the defaults.
    void setRestCredentials(const QString &userName, const QString &password);

    // The "Upload URL" page's list. Next may replace it (default service).
    QStringList uploadUrls;

    // The address as typed. Checks it is not registered yet, sends the
    // information request and, on a valid answer, makes the pending service.
    NextResult next(const QString &typedAddress);

    // The same in three steps, so that a window can send the request off
    // its main thread: the duplicate check (Accepted when the address is
    // new), the request (any thread, the only step on the network), and
    // the handling of its answer (back on the caller's thread).
    struct InfoRequest
    {
        QString address;
        QString user;
        QString password; // clear, for the request only
        QString problem;  // why no request can be sent (unreadable stored credentials)
    };
    struct InfoAnswer
    {
        HttpResponse response;
        QString transportError; // non-empty when no answer arrived
    };
    NextResult checkAddress(const QString &typedAddress);
    InfoRequest infoRequest(const QString &typedAddress) const;
    static InfoAnswer fetchInfo(const InfoRequest &request);
    NextResult acceptAnswer(const QString &typedAddress, const InfoAnswer &answer);
    // The lines for the details box of the latest answer.
    QStringList detailLines() const { return m_details; }

    bool hasPending() const { return bool(m_pending); }
    QString pendingAddress() const;
    QString pendingTitle() const;
    QList<ScriptEntry> pendingScripts() const;

    // Writes the pending service. Nothing is written unless all of it can be.
    // fetchScripts: fetch the scripts' text right away (blocking); a window
    // passes false and starts a synchronisation in the worker instead.
    FinishResult finish(const DatabaseEntries &database, bool fetchScripts = true);
    CatalogNode *registeredNode() const { return m_registered; }

private:
    struct Pending;
    void writeRows(const Pending &pending, const DatabaseEntries &database);
    void checkFits(const Pending &pending, const DatabaseEntries &database) const;

    ServiceContext m_ctx;
    ScriptSynchronizer &m_sync;
    QString m_restUser;
    QString m_restPassword;
    QStringList m_details;
    std::unique_ptr<Pending> m_pending;
    CatalogNode *m_registered = nullptr;
};

} // namespace qv
