#pragma once

#include "service/HttpClient.h"
#include "service/ScriptServiceProtocol.h"
#include "util/Error.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <optional>

namespace qv {

// The network half of a synchronisation, kept apart from the stores and the
// catalog so that it can run on any thread: the main thread takes a
// SyncRequest (a copy of what it needs), fetchSync() asks the services, and
// the main thread applies the SyncFetchResult in one step.

// A failure carried from the fetch to the apply, where it is logged or thrown
// as it would have been had it happened there.
struct SyncFailure
{
    QString typeName;
    QString message;
    ErrorKind kind = ErrorKind::General;

    static SyncFailure of(const std::exception &e);
    [[noreturn]] void raise() const { throw Error(message, typeName, kind); }
};

// One service as the catalog holds it when a synchronisation starts.
struct ServiceSyncRequest
{
    struct KnownScript
    {
        QString id;
        QString stamp; // as stored
    };

    QString serviceId;
    QString address;
    QString userName;
    QString password;                        // in clear, in memory only, for the requests
    bool hasRow = true;                      // false: the service's row is missing; nothing is asked
    std::optional<SyncFailure> setupFailure; // the credentials could not be read; nothing is asked
    QList<KnownScript> known;
    // The widths the scripts store keeps ids and stamps to (0: any length).
    int idWidth = 0;
    int stampWidth = 0;
};

struct SyncRequest
{
    QList<ServiceSyncRequest> services;
};

// One script request and its answer.
struct ScriptFetch
{
    qsizetype entryIndex = -1; // position in the service's list
    QString id;
    bool isNew = false;                 // not in the catalog when the request was made
    HttpResponse response;              // status and reason phrase; the body is not kept
    ScriptText script;                  // when ok()
    std::optional<SyncFailure> failure; // ended the update stage

    bool ok() const { return response.statusCode == 200 && !failure; }
};

// What one service answered.
struct ServiceSyncFetch
{
    QString serviceId;
    bool hasRow = true;
    std::optional<SyncFailure> setupFailure;
    HttpResponse infoResponse;              // status and reason phrase; the body is not kept
    QString requestError;                   // the information request failed (no answer, or 500 or more)
    std::optional<SyncFailure> infoFailure; // the answer could not be read as a script list
    ServiceInfo info;
    // The scripts asked for, in list order. The last one may carry the
    // failure that ended the requests.
    QList<ScriptFetch> scripts;
    bool cancelled = false;
};

struct SyncFetchResult
{
    QList<ServiceSyncFetch> services;
    bool cancelled = false; // a cancelled fetch is applied as nothing at all
};

// Scripts fetched so far of the total this service needs; called on the
// fetching thread.
using SyncProgress = std::function<void(const QString &serviceId, int fetched, int total)>;

// How many script requests of one service are in flight at once, each on a
// connection of its own that stays open for the next.
constexpr int ParallelScriptRequests = 4;

// Asks one service for its list and for every script that is new or has a
// newer stamp than the known one, several at a time over connections kept
// open. The answers are taken in list order; the first script request that
// fails ends them (requests already in flight are dropped).
// Touches nothing but the network; safe on any thread.
ServiceSyncFetch fetchService(const ServiceSyncRequest &request, const std::atomic<bool> &cancelled,
                              const SyncProgress &progress = {});

// fetchService() for every service of the request, stopping when cancelled.
SyncFetchResult fetchSync(const SyncRequest &request, const std::atomic<bool> &cancelled,
                          const SyncProgress &progress = {});

} // namespace qv
