/*
 * Owns one libcurl easy handle and gives it the same base options at construction and at every
 * startRequest(). Options a caller sets for one request must come after startRequest(), which
 * wipes the handle first. The static helpers and the status line parser work without the handle.
 */
#include "net/CurlSession.h"

#include "util/Error.h"

#include <QRegularExpression>
#include <mutex>

namespace qv {

namespace {

// Threads that arrive together wait for the first one. If the initialisation throws, the flag
// stays unset and the next call tries again.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK)
            throw Error(QStringLiteral("The HTTP library could not be initialised: %1")
                            .arg(QString::fromUtf8(curl_easy_strerror(rc))),
                        QStringLiteral("EHttpError"));
    });
}

} // namespace

CurlSession::CurlSession()
{
    initialiseCurlOnce();
    m_curl = curl_easy_init();
    if (!m_curl)
        throw Error(QStringLiteral("The HTTP library could not create a request."), QStringLiteral("EHttpError"));

    applyBaseOptions();
}

void CurlSession::startRequest()
{
    // Resets the options but keeps open connections and the DNS cache, so later requests can reuse
    // them. The error buffer is forgotten too, hence the base options right after.
    curl_easy_reset(m_curl);
    applyBaseOptions();
}

void CurlSession::applyBaseOptions()
{
    // Emptied so that errorText() cannot report the previous request's failure. libcurl keeps the
    // pointer, so the buffer has to live as long as the handle uses it.
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Straight to the peer: an empty proxy also overrides http_proxy and friends.
    curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
    // Verification stays on, against the system's CA store (libcurl's default).
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host being contacted.
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Reason phrases only exist in HTTP/1.x status lines, and callers show them.
    curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
}

CurlSession::~CurlSession()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

// Prefers libcurl's detailed message and falls back to the general text for the code. Ask before
// the next startRequest(), which empties the buffer.
QString CurlSession::errorText(CURLcode code) const
{
    const QString detail = QString::fromUtf8(m_errorBuffer).trimmed();
    return detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : detail;
}

QByteArray CurlSession::defaultUserAgent()
{
    initialiseCurlOnce();
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    return QByteArray("libcurl/") + (info && info->version ? info->version : "");
}

QString CurlSession::displayUrl(const QString &url)
{
    // Text-based, so that a malformed address cannot keep its password.
    static const QRegularExpression userInfo(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)[^/?#]*@"));
    QString shown = url;
    shown.replace(userInfo, QStringLiteral("\\1"));
    return shown;
}

// Returns false for other header lines and leaves code and reason as they were; a later status
// line replaces an earlier one.
bool CurlSession::StatusLine::take(const char *data, size_t size)
{
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    if (!line.startsWith("HTTP/"))
        return false;
    // "HTTP/1.1 200 OK": version, code, then the reason phrase (may be empty
    // or hold spaces).
    const qsizetype firstSpace = line.indexOf(' ');
    if (firstSpace < 0)
        return false;
    const qsizetype secondSpace = line.indexOf(' ', firstSpace + 1);
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the code is the 3 characters from
    // 9 and the reason starts at 13.
    const QByteArray codeText = secondSpace < 0 ? line.mid(firstSpace + 1)
                                                : line.mid(firstSpace + 1, secondSpace - firstSpace - 1);
    bool ok = false;
    const int parsedCode = codeText.toInt(&ok);
    if (!ok)
        return false;
    code = parsedCode;
    reason = secondSpace < 0 ? QString() : QString::fromLatin1(line.mid(secondSpace + 1));
    return true;
}

} // namespace qv
