#include "service/SyncFetch.h"

#include "service/FieldWidthCheck.h"
#include "service/ScriptServiceClient.h"

#include "util/TextHash.h"

#include <unordered_map>

namespace qv {

SyncFailure SyncFailure::of(const std::exception &e)
{
    if (const auto *error = dynamic_cast<const Error *>(&e))
        return {error->typeName(), error->message(), error->kind()};
    return {QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()), ErrorKind::General};
}

namespace {

// The scripts of the list that need asking for: new ones and those whose
// listed stamp, as the store would keep it, is newer than a known one. Ids
// the store cannot hold whole are left for the apply to refuse.
QList<ScriptFetch> scriptsToAsk(const ServiceSyncRequest &request, const QList<ScriptEntry> &listed)
{
    // Id -> stamp, once for each known script with that id.
    std::unordered_multimap<QString, QString, TextHash> known;
    known.reserve(size_t(request.known.size()));
    for (const ServiceSyncRequest::KnownScript &k : request.known)
        known.emplace(k.id, k.stamp);

    QList<ScriptFetch> wanted;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        const ScriptEntry &entry = listed[i];
        if (!fitsWidth(request.idWidth, entry.id))
            continue;
        const auto [first, last] = known.equal_range(entry.id);
        const bool isNew = first == last;
        bool ask = isNew;
        if (!ask) {
            const QString stamp = fittedToWidth(request.stampWidth, entry.lastUpdate);
            for (auto it = first; it != last && !ask; ++it)
                ask = isNewerStamp(stamp, it->second);
        }
        if (ask) {
            ScriptFetch s;
            s.entryIndex = i;
            s.id = entry.id;
            s.isNew = isNew;
            wanted << s;
        }
    }
    return wanted;
}

} // namespace

ServiceSyncFetch fetchService(const ServiceSyncRequest &request, const std::atomic<bool> &cancelled,
                              const SyncProgress &progress)
{
    ServiceSyncFetch fetch;
    fetch.serviceId = request.serviceId;
    fetch.hasRow = request.hasRow;
    fetch.setupFailure = request.setupFailure;
    if (!request.hasRow || request.setupFailure)
        return fetch;
    if (cancelled) {
        fetch.cancelled = true;
        return fetch;
    }

    // One client for every request of this service, so that they share one
    // connection where the service keeps it open.
    ScriptServiceClient client(request.address);
    client.setCredentials(request.userName, request.password);
    client.http().setCancelFlag(&cancelled);
    // The information request goes out with the HTTP library's own user agent.
    client.http().setUserAgent(QByteArray());
    QByteArray body;
    try {
        fetch.infoResponse = client.http().get(client.infoUrl());
        body = std::move(fetch.infoResponse.body);
        fetch.infoResponse.body.clear();
    } catch (const Error &e) {
        if (e.kind() == ErrorKind::Cancelled) {
            fetch.cancelled = true;
            return fetch;
        }
        // A 500-or-more keeps its status for the log.
        fetch.infoResponse = client.lastResponse();
        fetch.requestError = e.message();
        return fetch;
    } catch (const std::exception &e) {
        fetch.infoResponse = client.lastResponse();
        fetch.infoFailure = SyncFailure::of(e);
        return fetch;
    }
    if (fetch.infoResponse.statusCode != 200)
        return fetch;

    QList<ScriptFetch> wanted;
    try {
        fetch.info = ServiceInfo::parse(body);
        if (!fetch.info.isValid())
            return fetch;
        wanted = scriptsToAsk(request, fetch.info.scriptArray());
    } catch (const std::exception &e) {
        fetch.infoFailure = SyncFailure::of(e);
        return fetch;
    }

    const int total = int(wanted.size());
    if (progress)
        progress(request.serviceId, 0, total);
    client.http().setUserAgent(ScriptServiceClient::ProtocolUserAgent);
    if (wanted.isEmpty())
        return fetch;
    if (cancelled) {
        fetch.cancelled = true;
        return fetch;
    }
    QStringList urls;
    urls.reserve(wanted.size());
    for (const ScriptFetch &script : wanted)
        urls << client.scriptUrl(script.id);
    // Several requests in flight instead of one round trip after the other;
    // the answers still come in list order, and the first failure ends the
    // list there as before.
    try {
        client.http().getEach(urls, ParallelScriptRequests, [&](qsizetype index, HttpOutcome &outcome) {
            ScriptFetch &script = wanted[index];
            if (cancelled) {
                fetch.cancelled = true;
                return false;
            }
            script.response = std::move(outcome.response);
            try {
                if (outcome.error)
                    std::rethrow_exception(outcome.error);
                if (script.response.statusCode == 200)
                    script.script = ScriptText::parse(script.response.body);
            } catch (const std::exception &e) {
                if (cancelled) {
                    fetch.cancelled = true;
                    return false;
                }
                script.failure = SyncFailure::of(e);
            }
            script.response.body.clear();
            fetch.scripts << script;
            if (script.failure)
                return false; // nothing after it is taken: the update stage ends here
            if (progress)
                progress(request.serviceId, int(fetch.scripts.size()), total);
            return true;
        });
        // Cancelled between two requests: the rest were never asked.
        if (cancelled && fetch.scripts.size() < wanted.size()
            && (fetch.scripts.isEmpty() || !fetch.scripts.last().failure))
            fetch.cancelled = true;
    } catch (const std::exception &e) {
        // The requests could not be made at all: the next script's failure.
        if (!fetch.cancelled && fetch.scripts.size() < wanted.size()) {
            ScriptFetch script = wanted[fetch.scripts.size()];
            script.failure = SyncFailure::of(e);
            fetch.scripts << script;
        }
    }
    return fetch;
}

SyncFetchResult fetchSync(const SyncRequest &request, const std::atomic<bool> &cancelled, const SyncProgress &progress)
{
    SyncFetchResult result;
    for (const ServiceSyncRequest &service : request.services) {
        result.services << fetchService(service, cancelled, progress);
        if (result.services.last().cancelled) {
            result.cancelled = true;
            break;
        }
    }
    return result;
}

} // namespace qv
