#include "service/ScriptServiceClient.h"
#include "service/HttpClient.h"
#include "support/LocalService.h"
#include "support/QtPrinters.h"
#include "util/Error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

using namespace qv;
using qvtest::LocalService;

namespace {

const QByteArray InfoJson = R"({"title": "Unit reports", "desc": "Monthly", "totalscript": 2,
    "scripts": [{"id": 12, "title": "Outpatients", "las_update": "2015-03-01"},
                {"id": "b7", "title": "Deaths", "las_update": "2015-10-01"}]})";
const QByteArray Script12 = R"({"las_update": "2015-03-01", "sql": "select 12", "title": "Outpatients"})";

const QString Base = QStringLiteral("/service_script/api/quorvalindex");

class ScriptServiceClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service.writeFile(QStringLiteral("root/info.json"), InfoJson);
        service.writeFile(QStringLiteral("root/scripts/12.json"), Script12);
    }

    void startService(QStringList extra = {})
    {
        extra << QStringLiteral("--root") << service.path(QStringLiteral("root")) << QStringLiteral("--base") << Base;
        const QString failure = service.start(extra);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    QString serviceAddress() const { return service.url(Base); }

    QJsonObject lastRequest() const
    {
        const auto requests = service.requests();
        return requests.isEmpty() ? QJsonObject() : requests.last();
    }

    LocalService service;
};

QString target(const QJsonObject &request)
{
    return request.value(QStringLiteral("target")).toString();
}

TEST_F(ScriptServiceClientTest, TypedAddressWithoutSchemeAndWithSlashReachesInfo)
{
    startService();
    const QString typed = QStringLiteral("  127.0.0.1:%1%2/ ").arg(service.port()).arg(Base);
    ScriptServiceClient client(typed);
    const auto reply = client.info();

    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.response.statusText, QStringLiteral("OK"));
    EXPECT_EQ(reply.info.title, QStringLiteral("Unit reports"));
    ASSERT_EQ(reply.info.scriptArray().size(), 2);
    EXPECT_EQ(reply.info.scriptArray()[0].id, QStringLiteral("12"));
    EXPECT_EQ(target(lastRequest()), Base + QStringLiteral("/info"));
    EXPECT_EQ(client.address(), typed); // the identity stays as typed
}

TEST_F(ScriptServiceClientTest, SendsExactlyTheProtocolHeaders)
{
    startService();
    ScriptServiceClient client(serviceAddress());
    client.setCredentials(QStringLiteral("reporter"), QStringLiteral("s3cret:pass"));
    ASSERT_TRUE(client.info().ok());
    ASSERT_TRUE(client.script(QStringLiteral("12")).ok());
    ASSERT_TRUE(client.info(ScriptServiceClient::InfoAgent::LibraryDefault).ok());

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3);
    const QString expectedAuth = QStringLiteral("Basic ")
        + QString::fromLatin1(QByteArray("reporter:s3cret:pass").toBase64());
    for (const QJsonObject &r : requests) {
        EXPECT_EQ(r.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        EXPECT_EQ(LocalService::header(r, QStringLiteral("Accept")),
                  QStringLiteral("application/json, text/plain; q=0.9, text/html;q=0.8,"));
        EXPECT_EQ(LocalService::header(r, QStringLiteral("Accept-Charset")), QStringLiteral("UTF-8, *;q=0.8"));
        EXPECT_EQ(LocalService::header(r, QStringLiteral("Accept-Encoding")), QStringLiteral("identity"));
        EXPECT_EQ(LocalService::header(r, QStringLiteral("Authorization")), expectedAuth);
        QSet<QString> names;
        for (const QJsonValue &pair : r.value(QStringLiteral("headers")).toArray())
            names.insert(pair.toArray().at(0).toString().toLower());
        EXPECT_EQ(names,
                  (QSet<QString>{QStringLiteral("host"), QStringLiteral("accept"), QStringLiteral("accept-charset"),
                                 QStringLiteral("accept-encoding"), QStringLiteral("user-agent"),
                                 QStringLiteral("authorization")}));
        for (const QString &name : names)
            EXPECT_EQ(LocalService::headerCount(r, name), 1) << name.toStdString();
    }
    EXPECT_EQ(LocalService::header(requests[0], QStringLiteral("User-Agent")),
              QStringLiteral("Quorvalindex RESTClient/1.0"));
    EXPECT_EQ(LocalService::header(requests[1], QStringLiteral("User-Agent")),
              QStringLiteral("Quorvalindex RESTClient/1.0"));
    EXPECT_TRUE(LocalService::header(requests[2], QStringLiteral("User-Agent")).startsWith(QStringLiteral("libcurl/")));
    EXPECT_EQ(target(requests[1]), Base + QStringLiteral("/script/id/12"));
}

TEST_F(ScriptServiceClientTest, BasicAuthenticationIsRequiredWhereConfigured)
{
    qputenv("QV_TEST_SERVICE_PASSWORD", "pa ss");
    startService({QStringLiteral("--user"), QStringLiteral("svc"), QStringLiteral("--password-env"),
                  QStringLiteral("QV_TEST_SERVICE_PASSWORD")});
    ScriptServiceClient client(serviceAddress());

    const auto anonymous = client.info();
    EXPECT_EQ(anonymous.response.statusCode, 401);
    EXPECT_EQ(anonymous.response.statusText, QStringLiteral("Unauthorized"));
    EXPECT_FALSE(anonymous.ok());
    EXPECT_TRUE(anonymous.info.title.isEmpty()); // a non-200 answer is not read

    client.setCredentials(QStringLiteral("svc"), QStringLiteral("wrong"));
    EXPECT_EQ(client.info().response.statusCode, 401);

    client.setCredentials(QStringLiteral("svc"), QStringLiteral("pa ss"));
    EXPECT_EQ(client.info().info.title, QStringLiteral("Unit reports"));
}

TEST_F(ScriptServiceClientTest, ScriptAnswersByStatus)
{
    startService();
    ScriptServiceClient client(serviceAddress());

    const auto found = client.script(QStringLiteral("12"));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.script.sql, QStringLiteral("select 12"));
    EXPECT_EQ(found.script.lastUpdate, QStringLiteral("2015-03-01"));

    const auto missing = client.script(QStringLiteral("b7"));
    EXPECT_EQ(missing.response.statusCode, 404);
    EXPECT_EQ(missing.response.statusText, QStringLiteral("Not Found"));
    EXPECT_TRUE(missing.script.sql.isEmpty());
}

TEST_F(ScriptServiceClientTest, HostileIdsStayInsideTheScriptSegment)
{
    startService();
    ScriptServiceClient client(serviceAddress());
    const QString prefix = Base + QStringLiteral("/script/id/");
    const struct
    {
        QString id;
        QString received;
    } cases[] = {
        {QStringLiteral("../x"), prefix + QStringLiteral("..%2Fx")},
        {QStringLiteral(".."), prefix + QStringLiteral("%2E%2E")},
        {QStringLiteral("a/b"), prefix + QStringLiteral("a%2Fb")},
        {QStringLiteral("12?x=1#f"), prefix + QStringLiteral("12%3Fx%3D1%23f")},
    };
    for (const auto &c : cases) {
        const auto reply = client.script(c.id);
        EXPECT_EQ(reply.response.statusCode, 404) << c.id.toStdString();
        const QJsonObject r = lastRequest();
        EXPECT_EQ(target(r), c.received);
        // and, once decoded by the service, is the id unchanged
        EXPECT_EQ(r.value(QStringLiteral("path")).toString(), prefix + c.id);
    }
}

int remotePort(const QJsonObject &request)
{
    return request.value(QStringLiteral("remote_port")).toInt();
}

TEST_F(ScriptServiceClientTest, KeptConnectionCarriesNothingOfThePreviousRequest)
{
    startService();
    ScriptServiceClient client(serviceAddress());
    client.setCredentials(QStringLiteral("reporter"), QStringLiteral("pw"));
    ASSERT_TRUE(client.info().ok());
    client.http().clearCredentials();
    const auto missing = client.script(QStringLiteral("nope"));
    ASSERT_EQ(missing.response.statusCode, 404);
    const auto found = client.script(QStringLiteral("12"));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.response.body, Script12); // not the 404's body, nor a part of it
    ASSERT_TRUE(client.info(ScriptServiceClient::InfoAgent::LibraryDefault).ok());

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4);
    for (const QJsonObject &r : requests)
        EXPECT_EQ(remotePort(r), remotePort(requests[0])) << target(r).toStdString();
    EXPECT_FALSE(LocalService::header(requests[0], QStringLiteral("Authorization")).isEmpty());
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(LocalService::headerCount(requests[i], QStringLiteral("Authorization")), 0) << i;
        EXPECT_EQ(LocalService::header(requests[i], QStringLiteral("Accept-Encoding")), QStringLiteral("identity"));
    }
    EXPECT_TRUE(LocalService::header(requests[3], QStringLiteral("User-Agent")).startsWith(QStringLiteral("libcurl/")));
}

TEST_F(ScriptServiceClientTest, ReadTimeoutHoldsOnAKeptConnection)
{
    // Only the service's routes wait; a path it does not know is answered
    // with 404 at once, on the same connection.
    startService({QStringLiteral("--delay-ms"), QStringLiteral("2000")});
    ScriptServiceClient client(service.url(QStringLiteral("/elsewhere")));
    ASSERT_EQ(client.info().response.statusCode, 404);

    client.setAddress(serviceAddress());
    client.http().setReadTimeout(std::chrono::milliseconds(300));
    try {
        client.script(QStringLiteral("12"));
        FAIL() << "no time-out on a kept connection";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Read timed out"))) << e.what();
    }
    EXPECT_EQ(client.lastResponse().statusCode, 0);

    // The late answer to the abandoned request is not taken for the next one.
    client.setAddress(service.url(QStringLiteral("/elsewhere")));
    const auto next = client.info();
    EXPECT_EQ(next.response.statusCode, 404);
    EXPECT_NE(next.response.body, Script12);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(remotePort(requests[1]), remotePort(requests[0])) << "the time-out was not tried on a kept connection";
}

TEST_F(ScriptServiceClientTest, RedirectsAreFollowed)
{
    startService({QStringLiteral("--redirect-from"), QStringLiteral("/moved")});
    ScriptServiceClient client(service.url(QStringLiteral("/moved/")));
    const auto reply = client.script(QStringLiteral("12"));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.script.title, QStringLiteral("Outpatients"));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(target(requests[0]), QStringLiteral("/moved/script/id/12"));
    EXPECT_EQ(target(requests[1]), Base + QStringLiteral("/script/id/12"));
}

TEST_F(ScriptServiceClientTest, MalformedInfoIsAnErrorAfterA200)
{
    service.writeFile(QStringLiteral("root/info.json"), "{\"title\": \"T\", \"desc\": ");
    startService();
    ScriptServiceClient client(serviceAddress());
    try {
        client.info();
        FAIL() << "malformed answer accepted";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("not valid JSON"))) << e.what();
    }
    EXPECT_EQ(client.lastResponse().statusCode, 200);
}

TEST_F(ScriptServiceClientTest, ServerErrorsAreErrorsCarryingTheStatus)
{
    startService({QStringLiteral("--service-status"), QStringLiteral("503")});
    ScriptServiceClient client(serviceAddress());
    try {
        client.info();
        FAIL() << "503 returned as an answer";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("503 Service Unavailable"))) << e.what();
    }
    EXPECT_EQ(client.lastResponse().statusCode, 503);
    EXPECT_EQ(client.lastResponse().statusText, QStringLiteral("Service Unavailable"));
    EXPECT_TRUE(client.lastResponse().body.isEmpty());
}

TEST_F(ScriptServiceClientTest, EachRequestStartsFromAnEmptyAnswer)
{
    startService();
    ScriptServiceClient client(serviceAddress());
    ASSERT_EQ(client.script(QStringLiteral("nope")).response.statusCode, 404);
    const int port = service.port();
    service.stop();

    client.setAddress(QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_THROW(client.info(), Error);
    EXPECT_EQ(client.lastResponse().statusCode, 0);
    EXPECT_TRUE(client.lastResponse().statusText.isEmpty());
    EXPECT_TRUE(client.lastResponse().body.isEmpty());
}

TEST_F(ScriptServiceClientTest, SlowServiceHitsTheReadTimeout)
{
    startService({QStringLiteral("--delay-ms"), QStringLiteral("4000")});
    ScriptServiceClient client(serviceAddress());
    client.http().setReadTimeout(std::chrono::milliseconds(500));
    try {
        client.info();
        FAIL() << "no time-out";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Read timed out"))) << e.what();
    }
    EXPECT_EQ(client.lastResponse().statusCode, 0);
}

TEST_F(ScriptServiceClientTest, OversizedAnswerIsRefused)
{
    QByteArray big = "{\"title\": \"T\", \"desc\": \"" + QByteArray(5000, 'x') + "\", \"totalscript\": 0, \"s\": []}";
    service.writeFile(QStringLiteral("root/info.json"), big);
    startService();
    ScriptServiceClient client(serviceAddress());
    client.http().setMaxBodySize(4096);
    try {
        client.info();
        FAIL() << "oversized answer accepted";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("larger than 4096 bytes"))) << e.what();
    }
    client.http().setMaxBodySize(big.size());
    EXPECT_TRUE(client.info().ok()); // exactly at the cap is fine
}

TEST_F(ScriptServiceClientTest, ProxySettingsOfTheEnvironmentAreIgnored)
{
    startService();
    const QByteArray before = qgetenv("http_proxy");
    qputenv("http_proxy", "http://127.0.0.1:9");
    ScriptServiceClient client(serviceAddress());
    bool ok = false;
    try {
        ok = client.info().ok();
    } catch (const Error &e) {
        ADD_FAILURE() << e.what();
    }
    if (before.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", before);
    EXPECT_TRUE(ok);
}

TEST_F(ScriptServiceClientTest, OneJsonFileServiceKeepsMemberOrder)
{
    service.writeFile(QStringLiteral("service.json"), R"({
        "info": {"title": "From one file", "desc": "", "totalscript": "1",
                 "items": [{"id": 12, "title": "Outpatients", "las_update": "2015-03-01"}]},
        "scripts": {"12": {"las_update": "2015-03-01", "sql": "select 12", "title": "Outpatients"}}})");
    ASSERT_TRUE(service.start({QStringLiteral("--json"), service.path(QStringLiteral("service.json"))}).isEmpty());
    ScriptServiceClient client(service.url());
    const auto info = client.info();
    ASSERT_TRUE(info.ok());
    ASSERT_EQ(info.info.scriptArray().size(), 1);
    const auto script = client.script(info.info.scriptArray()[0].id);
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(script.script.sql, QStringLiteral("select 12"));
    EXPECT_EQ(target(lastRequest()), QStringLiteral("/script/id/12"));
}

TEST_F(ScriptServiceClientTest, HttpsCertificatesAreVerified)
{
    // A self-signed certificate for 127.0.0.1: valid for that address, but
    // signed by no authority the system trusts.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   service.path(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   service.path(QStringLiteral("cert.pem"))});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "openssl could not make a test certificate";
    startService({QStringLiteral("--tls-cert"), service.path(QStringLiteral("cert.pem")), QStringLiteral("--tls-key"),
                  service.path(QStringLiteral("key.pem"))});

    // The service itself works for a client that trusts the certificate.
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{http_code}"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                QStringLiteral("--cacert"), service.path(QStringLiteral("cert.pem")),
                QStringLiteral("https://127.0.0.1:%1%2/info").arg(service.port()).arg(Base)});
    if (!curl.waitForFinished(30000))
        GTEST_SKIP() << "curl did not run";
    ASSERT_EQ(curl.readAllStandardOutput(), QByteArray("200"));
    const int before = service.requests().size();

    ScriptServiceClient client(QStringLiteral("https://127.0.0.1:%1%2").arg(service.port()).arg(Base));
    try {
        client.info();
        FAIL() << "an untrusted certificate was accepted";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << e.what();
    }
    EXPECT_EQ(service.requests().size(), before); // nothing was sent
}

TEST(HttpClient, TransportFailuresNameTheAddressWithoutCredentials)
{
    HttpClient http;
    http.setConnectTimeout(std::chrono::milliseconds(2000));
    for (const QString &url :
         {QStringLiteral("http://user:topsecret@127.0.0.1:9/info"), QStringLiteral("http://no-such-host.invalid/info"),
          QStringLiteral("ftp://127.0.0.1/info"), QStringLiteral("http://[broken/info"),
          QStringLiteral("http://u:topsecret@[broken/x")}) {
        try {
            http.get(url);
            ADD_FAILURE() << "no error for " << url.toStdString();
        } catch (const Error &e) {
            EXPECT_FALSE(e.message().contains(QStringLiteral("topsecret"))) << e.what();
            EXPECT_FALSE(e.message().isEmpty());
        }
        EXPECT_EQ(http.lastResponse().statusCode, 0);
    }
}

} // namespace
