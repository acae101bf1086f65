/*
 * Builds the two request URLs from the stored address and sends them through one HttpClient. Each
 * request sets its user agent, fetches, and parses the body only on status 200; errors from
 * fetching or parsing go straight to the caller.
 */
#include "service/ScriptServiceClient.h"

#include "service/ServiceAddress.h"

namespace qv {

const QByteArray ScriptServiceClient::ProtocolUserAgent = "Quorvalindex RESTClient/1.0";

ScriptServiceClient::ScriptServiceClient(const QString &address) : m_address(address) {}

void ScriptServiceClient::setCredentials(const QString &userName, const QString &password)
{
    m_http.setCredentials(userName, password);
}

QString ScriptServiceClient::infoUrl() const
{
    return ServiceAddress::resourceUrl(m_address, ServiceAddress::infoPath());
}

QString ScriptServiceClient::scriptUrl(const QString &id) const
{
    return ServiceAddress::resourceUrl(m_address, ServiceAddress::scriptPath(id));
}

ScriptServiceClient::InfoReply ScriptServiceClient::info(InfoAgent agent)
{
    // The user agent stays set in m_http, so both requests choose theirs anew; an empty one
    // selects the library's own.
    m_http.setUserAgent(agent == InfoAgent::Protocol ? ProtocolUserAgent : QByteArray());
    InfoReply reply;
    reply.response = m_http.get(infoUrl());
    if (reply.ok())
        reply.info = ServiceInfo::parse(reply.response.body);
    return reply;
}

ScriptServiceClient::ScriptReply ScriptServiceClient::script(const QString &id)
{
    m_http.setUserAgent(ProtocolUserAgent);
    ScriptReply reply;
    reply.response = m_http.get(scriptUrl(id));
    // With a 404, for example, script keeps its default values and the caller checks ok().
    if (reply.ok())
        reply.script = ScriptText::parse(reply.response.body);
    return reply;
}

} // namespace qv
