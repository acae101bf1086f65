#pragma once

#include <QByteArray>
#include <QString>
#include <curl/curl.h>
#include <memory>

namespace qv {

// What every request of the program shares on top of libcurl: the one-time
// global initialisation, an owned easy handle, and the settings no request
// may go without (verified TLS, http/https only, no proxy from the
// environment, error buffer).
//
// One session may carry many requests: libcurl keeps the handle's open
// connections (keep-alive), its DNS cache and TLS sessions between them.
class CurlSession
{
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession &) = delete;
    CurlSession &operator=(const CurlSession &) = delete;

    CURL *handle() const { return m_curl; }

    // Makes the handle ready for the next request: every option back to
    // libcurl's default and then to the settings above, so that nothing of
    // the previous request (credentials, headers, callbacks, limits) is
    // carried over. Open connections stay for reuse.
    void startRequest();
    const char *errorBuffer() const { return m_errorBuffer; }

    // The failure's message: curl's detailed text when it has one.
    QString errorText(CURLcode code) const;

    // libcurl's own name and version, sent where no user agent of ours is set.
    static QByteArray defaultUserAgent();

    // The address without any user:password@ part, for messages.
    static QString displayUrl(const QString &url);

    // Parses "HTTP/1.1 200 OK" and keeps the code and reason phrase of the
    // last status line seen (redirects and 100 Continue send several).
    struct StatusLine
    {
        int code = 0;
        QString reason;
        void clear()
        {
            code = 0;
            reason.clear();
        }
        bool take(const char *data, size_t size);
    };

private:
    void applyBaseOptions();

    CURL *m_curl = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

} // namespace qv
