#pragma once

#include "service/HttpClient.h"
#include "service/ScriptServiceProtocol.h"

#include <QString>

namespace qv {

// The two requests of the script service protocol for one service address.
// Each user keeps its own client, so its last answer is its own.
//
// info() and script() send the request and, only when the status is 200,
// parse the answer (a malformed answer throws qv::Error). Any other status
// below 500 comes back unparsed in lastResponse(); 500 or more and
// transport failures throw qv::Error, as HttpClient does.
class ScriptServiceClient
{
public:
    // The user agent of the wizard's information request and of every
    // script request.
    static const QByteArray ProtocolUserAgent;

    enum class InfoAgent {
        Protocol,      // "Quorvalindex RESTClient/1.0"
        LibraryDefault // the HTTP library's own (a synchronisation's information request)
    };

    explicit ScriptServiceClient(const QString &address = QString());

    // The address as typed; requests normalise it.
    void setAddress(const QString &address) { m_address = address; }
    QString address() const { return m_address; }

    void setCredentials(const QString &userName, const QString &password);
    HttpClient &http() { return m_http; }

    struct InfoReply
    {
        HttpResponse response;
        ServiceInfo info; // filled when response.statusCode == 200
        bool ok() const { return response.statusCode == 200; }
    };
    struct ScriptReply
    {
        HttpResponse response;
        ScriptText script; // filled when response.statusCode == 200
        bool ok() const { return response.statusCode == 200; }
    };

    InfoReply info(InfoAgent agent = InfoAgent::Protocol);
    ScriptReply script(const QString &id);

    const HttpResponse &lastResponse() const { return m_http.lastResponse(); }
    QString infoUrl() const;
    QString scriptUrl(const QString &id) const;

private:
    QString m_address;
    HttpClient m_http;
};

} // namespace qv
