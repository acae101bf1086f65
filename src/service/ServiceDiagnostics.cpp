/*
 * Turns the raw answer of a service into text for display. Both public functions rely on
 * parseObject, which yields a document for a JSON object alone, so a list, a bare value or broken
 * text takes their fallback path.
 */
#include "service/ServiceDiagnostics.h"

#include <nlohmann/json.hpp>
#include <optional>

namespace qv::servicediagnostics {

namespace {

using Json = nlohmann::ordered_json;

QString jsonText(const Json &value)
{
    // dump() would put quotes around a string; its plain value is shown instead.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // Without the replace handler, dump() throws on text that is not valid UTF-8.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void listMembers(const Json &object, QStringList &lines)
{
    for (auto it = object.begin(); it != object.end(); ++it)
        lines << QString::fromStdString(it.key()) + QStringLiteral(" = ") + jsonText(it.value());
}

std::optional<Json> parseObject(const QByteArray &bytes)
{
    try {
        Json doc = Json::parse(bytes.constBegin(), bytes.constEnd());
        if (doc.is_object())
            return doc;
    } catch (const std::exception &) {}
    return std::nullopt;
}

} // namespace

QString answerText(const QByteArray &body, bool jsonValue)
{
    if (jsonValue) {
        if (const std::optional<Json> doc = parseObject(body))
            return QString::fromStdString(doc->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    return QString::fromUtf8(body);
}

QStringList memberLines(const QString &text)
{
    const std::optional<Json> doc = parseObject(text.toUtf8());
    if (!doc)
        return {QStringLiteral("The text is no JSON object.")};
    QStringList lines;
    // "scripts" shows up twice, first whole, then taken apart:
    // {"title":"A","scripts":[{"id":"1"},5]} gives "title = A", "scripts = [{"id":"1"},5]",
    // "JSONArray start", "id = 1", "5", "JSONArray end".
    listMembers(*doc, lines);
    const auto scripts = doc->find("scripts");
    if (scripts == doc->end())
        return lines;
    if (scripts->is_array()) {
        lines << QStringLiteral("JSONArray start");
        for (const Json &element : *scripts) {
            if (element.is_object())
                listMembers(element, lines);
            else
                lines << jsonText(element);
        }
        lines << QStringLiteral("JSONArray end");
    } else if (scripts->is_object()) {
        listMembers(*scripts, lines);
    }
    return lines;
}

} // namespace qv::servicediagnostics
