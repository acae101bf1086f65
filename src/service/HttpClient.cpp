/*
 * Runs blocking GET requests on a libcurl session kept between calls. get() sets the options
 * afresh and points the callbacks at a Transfer on its own stack. The callbacks gather the answer
 * there and set a flag when they stop the transfer themselves; get() then reads those flags to
 * choose the error it throws. A finished answer is stored in m_last and returned as a copy.
 */
#include "service/HttpClient.h"

#include "net/CurlSession.h"
#include "util/Error.h"

#include <QElapsedTimer>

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
    // The flags overCap, stalled and cancelled are set just before a callback aborts, because
    // libcurl's result code alone does not say which limit was hit.
    bool overCap = false;

    qint64 readTimeoutMs = 0;
    bool connected = false;
    QElapsedTimer sinceData;
    // No real byte count is -1, so the first progress call always counts as movement.
    curl_off_t seenBytes = -1;
    bool stalled = false;

    const std::atomic<bool> *cancel = nullptr;
    bool cancelled = false;
};

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    // Without this a redirect's own body would stand in front of the final one and count towards
    // the cap.
    if (t->status.take(data, bytes))
        t->body.clear(); // a new answer (after a redirect) starts over
    t->sinceData.restart();
    // libcurl takes any count other than the one it passed in as a failure, so the full size is
    // returned.
    return bytes;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    // Checked before appending, so the buffer never passes the cap: with a cap of 100 and 90 bytes
    // held, a block of 20 is refused whole. It counts bytes as they arrive, which also covers
    // answers that declare no length.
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
        // A non-zero return makes libcurl abort, and the flag lets get() report a cancellation
        // instead of a transport failure.
        t->cancelled = true;
        return 1;
    }
    const curl_off_t seen = dlnow + ulnow;
    // Before the connection stands the clock restarts on each call, so slow connecting cannot use
    // up the read time-out. Afterwards only a changed total restarts it here; the total adds both
    // directions, so sending counts as activity too.
    if (!t->connected || seen != t->seenBytes) {
        t->seenBytes = seen;
        t->sinceData.restart();
        return 0;
    }
    // Looked at only when libcurl calls in, so the abort can come somewhat later than the exact
    // time-out.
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
    // Freeing a null list does nothing, so an empty HeaderList is fine.
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const QByteArray &line) { list = curl_slist_append(list, line.constData()); }
};

} // namespace

HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;

void HttpClient::setCredentials(const QString &userName, const QString &password)
{
    m_userName = userName;
    m_password = password;
    // One of the two is enough to switch authentication on; two empty strings switch it off.
    m_hasCredentials = !userName.isEmpty() || !password.isEmpty();
}

void HttpClient::clearCredentials()
{
    m_userName.clear();
    m_password.clear();
    m_hasCredentials = false;
}

HttpResponse HttpClient::get(const QString &url)
{
    // Cleared before anything can throw, so a failed request does not leave the previous answer in
    // lastResponse().
    m_last = HttpResponse();

    if (!m_session)
        m_session = std::make_unique<CurlSession>();
    CurlSession &session = *m_session;
    session.startRequest();
    CURL *curl = session.handle();
    // Resets the handle on every way out of get(), including the throws below.
    const RequestScope scope{curl};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray userAgent = m_userAgent.isEmpty() ? CurlSession::defaultUserAgent() : m_userAgent;
    const QByteArray userName = m_userName.toUtf8();
    const QByteArray password = m_password.toUtf8();

    Transfer t;
    t.curl = curl;
    t.maxBody = m_maxBodySize;
    t.readTimeoutMs = m_readTimeout.count();
    t.sinceData.start();
    t.cancel = m_cancelled;

    HeaderList headers;
    headers.add(headerLine("Accept", AcceptHeader));
    headers.add(headerLine("Accept-Charset", AcceptCharsetHeader));
    headers.add(headerLine("Accept-Encoding", AcceptEncodingHeader));

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // libcurl keeps this pointer and does not copy the list, so headers has to live until the
    // transfer is over. The same holds for the Transfer given to the callbacks.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.constData());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // An eleventh redirect fails the request as a transport error.
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeout.count()));
    // Refuses an answer whose declared length is over the cap before its body is read; onBody()
    // applies the same cap to what arrives.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxBodySize));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // The progress callback is off by default; without this line neither cancelling nor the read
    // time-out would work.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &onConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    if (m_hasCredentials) {
        // libcurl sends these only to the host first asked, not after a
        // redirect to another one.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERNAME, userName.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }

    const CURLcode rc = curl_easy_perform(curl);
    const QString where = CurlSession::displayUrl(url);

    if (rc != CURLE_OK) {
        // The flags are asked before the general message, since cancelling and stalling both end
        // with the same libcurl code. Cancelling comes first and is the one error here with its
        // own kind, so callers can tell it apart.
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

    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    // Status and reason are stored before the throw so that lastResponse() can still show them;
    // the body is dropped.
    if (code >= 500) {
        m_last.statusCode = int(code);
        m_last.statusText = t.status.reason;
        throw Error(QStringLiteral("HTTP/1.1 %1 %2 (%3)").arg(code).arg(t.status.reason, where), ErrorType);
    }

    m_last.statusCode = int(code);
    // The reason phrase is used only if it came with the status libcurl reports as final;
    // otherwise the text stays empty.
    m_last.statusText = t.status.code == code ? t.status.reason : QString();
    m_last.body = std::move(t.body);
    return m_last;
}

} // namespace qv
