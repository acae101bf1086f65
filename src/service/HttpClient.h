#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <memory>

namespace qv {

class CurlSession;

// One completed HTTP exchange as the callers see it.
struct HttpResponse
{
    int statusCode = 0; // 0 until a status line has arrived
    QString statusText; // the reason phrase, e.g. "Not Found"
    QByteArray body;
};

// Blocking GET requests of the script service protocol, on libcurl.
//
// Every request carries the protocol's Accept, Accept-Charset and
// Accept-Encoding headers, the user agent set here and, when credentials are
// set, HTTP Basic authentication. Redirects are followed; no proxy is used;
// https is always verified against the system's CA store.
//
// The requests of one client share one libcurl handle: a connection the
// server keeps open is used again by the next request to the same host, until
// the client goes away. Nothing else carries over from one request to the
// next; each one is set up in full.
//
// Each request starts from an empty answer. A completed answer with a status
// below 500 is returned as it is, whatever the status. A status of 500 or
// more, a transport failure, a time-out or an answer over the size cap
// throws qv::Error. After a 500-or-more answer lastResponse() still holds its
// status and reason phrase (without the body); after a transport failure it
// is empty.
class HttpClient
{
public:
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{30000};
    static constexpr std::chrono::milliseconds DefaultReadTimeout{30000};
    static constexpr qint64 DefaultMaxBodySize = 64LL * 1024 * 1024;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    void setCredentials(const QString &userName, const QString &password);
    void clearCredentials();

    // An empty user agent sends the HTTP library's own.
    void setUserAgent(const QByteArray &userAgent) { m_userAgent = userAgent; }
    QByteArray userAgent() const { return m_userAgent; }

    void setConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    // The longest wait without any data arriving, once connected.
    void setReadTimeout(std::chrono::milliseconds timeout) { m_readTimeout = timeout; }
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    // A request in progress stops soon after the flag is set, with an error
    // of kind Cancelled. The flag must outlive the requests; nullptr: none.
    void setCancelFlag(const std::atomic<bool> *cancelled) { m_cancelled = cancelled; }

    HttpResponse get(const QString &url);
    const HttpResponse &lastResponse() const { return m_last; }

    static const QByteArray AcceptHeader;
    static const QByteArray AcceptCharsetHeader;
    static const QByteArray AcceptEncodingHeader;

private:
    QString m_userName;
    QString m_password;
    bool m_hasCredentials = false;
    QByteArray m_userAgent;
    std::chrono::milliseconds m_connectTimeout = DefaultConnectTimeout;
    std::chrono::milliseconds m_readTimeout = DefaultReadTimeout;
    qint64 m_maxBodySize = DefaultMaxBodySize;
    HttpResponse m_last;
    const std::atomic<bool> *m_cancelled = nullptr;
    std::unique_ptr<CurlSession> m_session; // made by the first request
};

} // namespace qv
