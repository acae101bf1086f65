#include "service/ScriptServiceProtocol.h"

#include "util/Error.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace qv {

namespace {

using Json = nlohmann::ordered_json;

const QString ErrorType = QStringLiteral("EJSONException");

QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

Json parseObject(const QByteArray &text, const QString &what)
{
    Json doc;
    try {
        doc = Json::parse(text.constBegin(), text.constEnd());
    } catch (const Json::exception &e) {
        // Not only syntax: a number out of range (1e400) throws its own
        // kind, and whatever the library throws must not end the program.
        throw Error(QStringLiteral("The %1 is not valid JSON: %2").arg(what, QString::fromUtf8(e.what())), ErrorType);
    }
    if (!doc.is_object())
        throw Error(QStringLiteral("The %1 is not a JSON object.").arg(what), ErrorType);
    return doc;
}

// What a message calls the part being read: a text, or a function making
// it, so that a list of thousands of entries formats no name it never shows.
QString whatText(const QString &what)
{
    return what;
}
template<typename Make>
QString whatText(const Make &make)
{
    return make();
}

// Every member is read as text: a string gives its content, a number its
// decimal text (an integer its digits).
template<typename What>
QString memberText(const Json &object, const char *name, const What &whatOf)
{
    const auto it = object.find(name);
    if (it == object.end())
        throw Error(QStringLiteral("The %1 has no \"%2\" member.").arg(whatText(whatOf), QString::fromLatin1(name)),
                    ErrorType);
    const Json &value = *it;
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float())
        return fromStd(value.dump());
    throw Error(QStringLiteral("The \"%1\" member of the %2 is neither a string nor a number.")
                    .arg(QString::fromLatin1(name), whatText(whatOf)),
                ErrorType);
}

template<typename What>
ScriptEntry readEntry(const Json &value, bool withId, const What &what)
{
    if (!value.is_object())
        throw Error(QStringLiteral("The %1 is not a JSON object.").arg(whatText(what)), ErrorType);
    ScriptEntry entry;
    if (withId)
        entry.id = memberText(value, "id", what);
    entry.title = memberText(value, "title", what);
    entry.lastUpdate = memberText(value, "las_update", what);
    return entry;
}

// Reading the members must not let any library error through either.
template<typename Read>
auto readGuarded(const QString &what, Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const Json::exception &e) {
        throw Error(QStringLiteral("The %1 cannot be read: %2").arg(what, QString::fromUtf8(e.what())), ErrorType);
    }
}

ServiceInfo readInfo(const QByteArray &json, const QString &what);
ScriptText readScript(const QByteArray &json, const QString &what);

// The usual answer, read with simdjson: building an nlohmann document of a
// list of thousands of scripts took a visible share of a synchronisation.
// It answers only where the result is sure to be the one of the full reader
// above: texts or integers where texts are read, each name once. Anything
// else (an error, a fraction, a repeated name, the numbered layout) gives
// nullopt and is left to the full reader, which also words the errors.
namespace quick {

using Object = simdjson::dom::object;

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The text of the one member called `name`: a string's content or an
// integer's digits, as the full reader gives them.
std::optional<QString> member(Object object, std::string_view name)
{
    std::optional<QString> found;
    for (const auto field : object) {
        if (field.key != name)
            continue;
        if (found)
            return std::nullopt;
        std::string_view value;
        int64_t integer = 0;
        uint64_t unsignedInteger = 0;
        if (field.value.get(value) == simdjson::SUCCESS)
            found = text(value);
        else if (field.value.is_int64() && field.value.get(integer) == simdjson::SUCCESS)
            found = QString::number(qint64(integer));
        else if (field.value.is_uint64() && field.value.get(unsignedInteger) == simdjson::SUCCESS)
            found = QString::number(quint64(unsignedInteger));
        else
            return std::nullopt;
    }
    return found;
}

std::optional<Object> parse(simdjson::dom::parser &parser, const QByteArray &json)
{
    Object doc;
    if (parser.parse(json.constData(), size_t(json.size())).get(doc) != simdjson::SUCCESS)
        return std::nullopt;
    return doc;
}

std::optional<ServiceInfo> readInfo(const QByteArray &json)
{
    simdjson::dom::parser parser;
    const std::optional<Object> doc = parse(parser, json);
    // Few members expected; a repeated name would move the fourth one.
    if (!doc || doc->size() < 4 || doc->size() > 32)
        return std::nullopt;
    std::vector<std::string_view> names;
    for (const auto field : *doc) {
        if (std::find(names.begin(), names.end(), field.key) != names.end())
            return std::nullopt;
        names.push_back(field.key);
    }
    ServiceInfo info;
    auto title = member(*doc, "title");
    auto desc = member(*doc, "desc");
    auto total = member(*doc, "totalscript");
    if (!title || !desc || !total)
        return std::nullopt;
    info.title = std::move(*title);
    info.desc = std::move(*desc);
    info.totalScript = std::move(*total);

    auto fourth = doc->begin();
    for (int n = 0; n < 3; ++n)
        ++fourth;
    info.listName = text(fourth.key());
    const simdjson::dom::element list = fourth.value();
    if (list.is_object())
        return std::nullopt;
    simdjson::dom::array entries;
    if (list.get(entries) != simdjson::SUCCESS)
        return info; // neither a list nor an object: no script list
    info.layout = ServiceInfo::ListLayout::Array;
    info.scripts.reserve(qsizetype(entries.size()));
    for (const simdjson::dom::element element : entries) {
        Object entry;
        if (element.get(entry) != simdjson::SUCCESS)
            return std::nullopt;
        auto id = member(entry, "id");
        auto entryTitle = member(entry, "title");
        auto stamp = member(entry, "las_update");
        if (!id || !entryTitle || !stamp)
            return std::nullopt;
        info.scripts.append({std::move(*id), std::move(*entryTitle), std::move(*stamp)});
    }
    return info;
}

std::optional<ScriptText> readScript(const QByteArray &json)
{
    simdjson::dom::parser parser;
    const std::optional<Object> doc = parse(parser, json);
    if (!doc)
        return std::nullopt;
    auto stamp = member(*doc, "las_update");
    auto sql = member(*doc, "sql");
    auto title = member(*doc, "title");
    if (!stamp || !sql || !title)
        return std::nullopt;
    return ScriptText{std::move(*stamp), std::move(*sql), std::move(*title)};
}

} // namespace quick

} // namespace

const QList<ScriptEntry> &ServiceInfo::scriptArray() const
{
    if (layout != ListLayout::Array)
        throw Error(
            QStringLiteral("The fourth member of the service information (\"%1\") is not a script list.").arg(listName),
            ErrorType);
    return scripts;
}

ServiceInfo ServiceInfo::parse(const QByteArray &json)
{
    if (std::optional<ServiceInfo> info = quick::readInfo(json))
        return std::move(*info);
    const QString what = QStringLiteral("service information");
    return readGuarded(what, [&] { return readInfo(json, what); });
}

ScriptText ScriptText::parse(const QByteArray &json)
{
    if (std::optional<ScriptText> script = quick::readScript(json))
        return std::move(*script);
    const QString what = QStringLiteral("script answer");
    return readGuarded(what, [&] { return readScript(json, what); });
}

namespace {

ServiceInfo readInfo(const QByteArray &json, const QString &what)
{
    const Json doc = parseObject(json, what);

    ServiceInfo info;
    info.title = memberText(doc, "title", what);
    info.desc = memberText(doc, "desc", what);
    info.totalScript = memberText(doc, "totalscript", what);
    if (doc.size() < 4)
        throw Error(QStringLiteral("The service information has no fourth member (the script list)."), ErrorType);

    const auto fourth = std::next(doc.items().begin(), 3);
    info.listName = fromStd(fourth.key());
    const Json &list = fourth.value();
    if (list.is_array()) {
        info.layout = ServiceInfo::ListLayout::Array;
        int n = 0;
        info.scripts.reserve(qsizetype(list.size()));
        for (const Json &element : list) {
            ++n;
            info.scripts.append(readEntry(element, true, [n] { return QStringLiteral("script entry %1").arg(n); }));
        }
    } else if (list.is_object()) {
        // Members "1" to the member count, read by name.
        info.layout = ServiceInfo::ListLayout::NumberedObject;
        for (size_t n = 1; n <= list.size(); ++n) {
            const std::string key = std::to_string(n);
            const auto it = list.find(key);
            if (it == list.end())
                throw Error(QStringLiteral("The script list has no entry \"%1\".").arg(n), ErrorType);
            info.scripts.append(readEntry(*it, false, [n] { return QStringLiteral("script entry \"%1\"").arg(n); }));
        }
    }
    return info;
}

ScriptText readScript(const QByteArray &json, const QString &what)
{
    const Json doc = parseObject(json, what);
    ScriptText script;
    script.lastUpdate = memberText(doc, "las_update", what);
    script.sql = memberText(doc, "sql", what);
    script.title = memberText(doc, "title", what);
    return script;
}

} // namespace

bool isNewerStamp(const QString &a, const QString &b)
{
    // QString compares UTF-16 code units when case-sensitive.
    return !a.isEmpty() && QString::compare(a, b, Qt::CaseSensitive) > 0;
}

} // namespace qv
