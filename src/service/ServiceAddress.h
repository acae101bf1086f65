#pragma once

#include <QString>

namespace qv {

// The address of a script service. The text as typed is the service's
// identity (row ids, parent ids); requests use its normalised form.
namespace ServiceAddress {

// Blanks trimmed, "http://" put in front when there is no scheme, every
// trailing "/" removed.
QString normalize(const QString &typed);

// The normalised address, one "/", and the resource path.
QString resourceUrl(const QString &address, const QString &resourcePath);

// "info"
QString infoPath();
// "script/id/" + the id, percent-encoded so that no id can leave the
// script/id/ segment ("a/b", "../x", ".." and "?" all stay one segment).
QString scriptPath(const QString &id);

// The default service and upload addresses on a configured host
// ("host" or "host:port").
QString defaultServiceAddress(const QString &host);
QString defaultUploadAddress(const QString &host);

} // namespace ServiceAddress

} // namespace qv
