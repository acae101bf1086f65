#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qv {

// What the diagnostic panel of a service shows of an information answer.
namespace servicediagnostics {

// The answer as the panel's text box shows it: the body as received, or
// with jsonValue the JSON text of the answer when it is a JSON object (the
// body as received otherwise).
QString answerText(const QByteArray &body, bool jsonValue);

// "Read JSON": the members of the JSON object in `text`, one line each
// ("name = value"), then those of its "scripts" member; an array is framed
// by the lines "JSONArray start" and "JSONArray end". Text that is no JSON
// object gives one line saying so.
QStringList memberLines(const QString &text);

} // namespace servicediagnostics
} // namespace qv
