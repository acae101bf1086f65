#include "service/HttpClient.h"

#include "net/CurlSession.h"
#include "util/Error.h"

#include <QElapsedTimer>

#include <algorithm>
#include <map>

namespace qv {

const QByteArray HttpClient::AcceptHeader = "application/json, text/plain; q=0.9, text/html;q=0.8,";
const QByteArray HttpClient::AcceptCharsetHeader = "UTF-8, *;q=0.8";
const QByteArray HttpClient::AcceptEncodingHeader = "identity";

namespace {

const QString ErrorType = QStringLiteral("EHttpError");

// State shared with the libcurl callbacks of one request.
struct Transfer
{
    CURL *curl = nullptr;
    CurlSession::StatusLine status;
    QByteArray body;
    qint64 maxBody = 0;
    bool overCap = false;

    qint64 readTimeoutMs = 0;
    bool connected = false;
    QElapsedTimer sinceData;
    curl_off_t seenBytes = -1;
    bool stalled = false;

    const std::atomic<bool> *cancel = nullptr;
    bool cancelled = false;
};

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (t->status.take(data, bytes))
        t->body.clear(); // a new answer (after a redirect) starts over
    t->sinceData.restart();
    return bytes;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (t->body.size() + qint64(bytes) > t->maxBody) {
        t->overCap = true;
        return 0; // makes libcurl stop with a write error
    }
    t->body.append(data, qsizetype(bytes));
    t->sinceData.restart();
    return bytes;
}

// Called once the connection stands, new or reused (after any TLS
// handshake), just before the request goes out.
int onConnected(void *user, char *, char *, int, int)
{
    auto *t = static_cast<Transfer *>(user);
    t->connected = true;
    t->sinceData.restart();
    return CURL_PREREQFUNC_OK;
}

// Cancelling, and the read time-out: no byte in either direction for that long, counted from
// the moment the connection stands (connecting has its own time-out).
int onProgress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto *t = static_cast<Transfer *>(user);
    // libcurl calls this at least about once a second, also while waiting.
    if (t->cancel && t->cancel->load()) {
        t->cancelled = true;
        return 1;
    }
    const curl_off_t seen = dlnow + ulnow;
    if (!t->connected || seen != t->seenBytes) {
        t->seenBytes = seen;
        t->sinceData.restart();
        return 0;
    }
    if (t->sinceData.elapsed() > t->readTimeoutMs) {
        t->stalled = true;
        return 1; // aborts the transfer
    }
    return 0;
}

QByteArray headerLine(const char *name, const QByteArray &value)
{
    return QByteArray(name) + ": " + value;
}

// Leaves the handle without pointers into a finished request's data (its
// header list, callbacks' state, strings); the connection stays open.
struct RequestScope
{
    CURL *curl;
    ~RequestScope() { curl_easy_reset(curl); }
};

struct HeaderList
{
    curl_slist *list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

} // namespace

HttpClient::HttpClient() = default;

HttpClient::~HttpClient()
{
    // The handles go before the cache of connections they share.
    m_session.reset();
    if (m_share)
        curl_share_cleanup(static_cast<CURLSH *>(m_share));
}

void HttpClient::setCredentials(const QString &userName, const QString &password)
{
    m_userName = userName;
    m_password = password;
    m_hasCredentials = !userName.isEmpty() || !password.isEmpty();
}

void HttpClient::clearCredentials()
{
    m_userName.clear();
    m_password.clear();
    m_hasCredentials = false;
}

// Everything one request needs to live as long as its transfer.
struct HttpClient::Request
{
    QString url;
    QByteArray urlBytes;
    QByteArray userAgent;
    QByteArray userName;
    QByteArray password;
    HeaderList headers;
    Transfer transfer;
};

void HttpClient::prepare(CurlSession &session, Request &r, const QString &url)
{
    session.startRequest();
    CURL *curl = session.handle();
    if (!m_share) {
        // Connections go into a cache shared by every handle of this client,
        // so that parallel requests use again the one the previous request
        // left open.
        CURLSH *share = curl_share_init();
        if (share)
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        m_share = share;
    }
    if (m_share)
        curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH *>(m_share));

    r.url = url;
    r.urlBytes = url.toUtf8();
    r.userAgent = m_userAgent.isEmpty() ? CurlSession::defaultUserAgent() : m_userAgent;
    r.userName = m_userName.toUtf8();
    r.password = m_password.toUtf8();

    Transfer &t = r.transfer;
    t.curl = curl;
    t.maxBody = m_maxBodySize;
    t.readTimeoutMs = m_readTimeout.count();
    t.sinceData.start();
    t.cancel = m_cancelled;

    r.headers.add(headerLine("Accept", AcceptHeader));
    r.headers.add(headerLine("Accept-Charset", AcceptCharsetHeader));
    r.headers.add(headerLine("Accept-Encoding", AcceptEncodingHeader));

    curl_easy_setopt(curl, CURLOPT_URL, r.urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, r.headers.list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, r.userAgent.constData());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxBodySize));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    if (m_hasCredentials) {
        // libcurl sends these only to the host first asked, not after a
        // redirect to another one.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, r.userName.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, r.password.constData());
    }
}

HttpResponse HttpClient::finish(const CurlSession &session, Request &r, int code, HttpResponse &last) const
{
    const auto rc = CURLcode(code);
    Transfer &t = r.transfer;
    const QString where = CurlSession::displayUrl(r.url);

    if (rc != CURLE_OK) {
        if (t.cancelled)
            throw Error(QStringLiteral("The request to %1 was cancelled.").arg(where), ErrorType, ErrorKind::Cancelled);
        if (t.overCap || rc == CURLE_FILESIZE_EXCEEDED)
            throw Error(QStringLiteral("The answer from %1 is larger than %2 bytes and was not read.")
                            .arg(where)
                            .arg(m_maxBodySize),
                        ErrorType);
        if (t.stalled)
            throw Error(
                QStringLiteral("Read timed out: %1 sent no data for %2 ms.").arg(where).arg(m_readTimeout.count()),
                ErrorType);
        throw Error(QStringLiteral("Request to %1 failed: %2").arg(where, session.errorText(rc)), ErrorType);
    }

    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 500) {
        last.statusCode = int(status);
        last.statusText = t.status.reason;
        throw Error(QStringLiteral("HTTP/1.1 %1 %2 (%3)").arg(status).arg(t.status.reason, where), ErrorType);
    }

    last.statusCode = int(status);
    last.statusText = t.status.code == status ? t.status.reason : QString();
    last.body = std::move(t.body);
    return last;
}

HttpResponse HttpClient::get(const QString &url)
{
    m_last = HttpResponse();

    if (!m_session)
        m_session = std::make_unique<CurlSession>();
    CurlSession &session = *m_session;
    Request r;
    prepare(session, r, url);
    const RequestScope scope{session.handle()};
    const CURLcode rc = curl_easy_perform(session.handle());
    return finish(session, r, rc, m_last);
}

namespace {

struct MultiHandle
{
    CURLM *multi = curl_multi_init();
    ~MultiHandle()
    {
        if (multi)
            curl_multi_cleanup(multi);
    }
};

} // namespace

// One handle of getEach() and the request it carries.
struct HttpClient::Slot
{
    CurlSession session;
    std::unique_ptr<Request> request;
    qsizetype index = -1;
    bool busy = false;
};

void HttpClient::getEach(const QStringList &urls, int parallel,
                         const std::function<bool(qsizetype, HttpOutcome &)> &onAnswer)
{
    if (urls.isEmpty())
        return;
    parallel = std::clamp(parallel, 1, int(urls.size()));
    MultiHandle multi;
    if (!multi.multi)
        throw Error(QStringLiteral("The HTTP library could not create a request."), ErrorType);

    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < parallel; ++i)
        slots.push_back(std::make_unique<Slot>());
    // Handles still in the multi handle when this returns (stopped early, or
    // an exception) are taken out before anything they point to goes away.
    struct Detach
    {
        CURLM *multi;
        std::vector<std::unique_ptr<Slot>> &slots;
        ~Detach()
        {
            for (auto &slot : slots)
                if (slot->busy) {
                    curl_multi_remove_handle(multi, slot->session.handle());
                    curl_easy_reset(slot->session.handle());
                    slot->busy = false;
                }
        }
    } detach{multi.multi, slots};

    std::map<qsizetype, HttpOutcome> ready; // answered, waiting for those before them
    qsizetype nextStart = 0;
    qsizetype nextDeliver = 0;
    // Answers are handed on in list order; fast ones wait for a slow one
    // before them, but only so many, so that memory stays bounded.
    const qsizetype aheadLimit = qsizetype(parallel) * 2;

    auto start = [&](Slot &slot) {
        slot.request = std::make_unique<Request>();
        slot.index = nextStart++;
        prepare(slot.session, *slot.request, urls[slot.index]);
        if (curl_multi_add_handle(multi.multi, slot.session.handle()) != CURLM_OK)
            throw Error(QStringLiteral("The HTTP library could not start a request."), ErrorType);
        slot.busy = true;
    };

    while (nextDeliver < urls.size()) {
        for (auto &slot : slots)
            if (!slot->busy && nextStart < urls.size() && nextStart - nextDeliver < aheadLimit
                && !(m_cancelled && m_cancelled->load()))
                start(*slot);

        int running = 0;
        curl_multi_perform(multi.multi, &running);
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi.multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            for (auto &slot : slots) {
                if (!slot->busy || slot->session.handle() != message->easy_handle)
                    continue;
                const CURLcode rc = message->data.result;
                curl_multi_remove_handle(multi.multi, slot->session.handle());
                slot->busy = false;
                HttpOutcome outcome;
                try {
                    outcome.response = finish(slot->session, *slot->request, rc, outcome.response);
                } catch (...) {
                    outcome.response.body.clear();
                    outcome.error = std::current_exception();
                }
                curl_easy_reset(slot->session.handle());
                slot->request.reset();
                ready.emplace(slot->index, std::move(outcome));
                break;
            }
        }
        for (auto it = ready.find(nextDeliver); it != ready.end(); it = ready.find(nextDeliver)) {
            HttpOutcome outcome = std::move(it->second);
            ready.erase(it);
            ++nextDeliver;
            if (!onAnswer(nextDeliver - 1, outcome))
                return;
        }
        const bool busy = std::any_of(slots.begin(), slots.end(), [](const auto &slot) { return slot->busy; });
        if (!busy && ready.empty() && m_cancelled && m_cancelled->load())
            return; // cancelled with nothing in flight: nothing more is coming
        if (nextDeliver < urls.size() && running > 0)
            curl_multi_poll(multi.multi, nullptr, 0, 100, nullptr);
    }
}

} // namespace qv
