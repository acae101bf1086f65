/*
 * Turns what a user typed, or a configured host, into the addresses that requests go to. The
 * functions that build a full address pass their input through normalize, so the path they append
 * can bring its own "/" without doubling one.
 */
#include "service/ServiceAddress.h"

#include <QRegularExpression>
#include <QUrl>

namespace qv::ServiceAddress {

QString normalize(const QString &typed)
{
    // The "://" is required, so the colon before the port in "host:8080" is not taken for the end
    // of a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QString address = typed.trimmed();
    if (!scheme.match(address).hasMatch())
        address.prepend(QStringLiteral("http://"));
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

QString resourceUrl(const QString &address, const QString &resourcePath)
{
    return normalize(address) + QLatin1Char('/') + resourcePath;
}

QString infoPath()
{
    return QStringLiteral("info");
}

// An id of "a/b" gives "script/id/a%2Fb", and ".." gives "script/id/%2E%2E".
QString scriptPath(const QString &id)
{
    // Everything but the unreserved characters is encoded, "/" included.
    QByteArray encoded = QUrl::toPercentEncoding(id);
    // "." and ".." would still be dot segments, which HTTP clients and
    // servers resolve away.
    if (encoded == "." || encoded == "..")
        encoded.replace(".", "%2E");
    return QStringLiteral("script/id/") + QString::fromLatin1(encoded);
}

QString defaultServiceAddress(const QString &host)
{
    return normalize(host) + QStringLiteral("/service_script/api/quorvalindex");
}

QString defaultUploadAddress(const QString &host)
{
    return normalize(host) + QStringLiteral("/marlock/upload_file/upload_it");
}

} // namespace qv::ServiceAddress
