#include "service/ScriptServiceProtocol.h"

#include "util/Error.h"

#include <nlohmann/json.hpp>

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

// Every member is read as text: a string gives its content, a number its
// decimal text (an integer its digits).
QString memberText(const Json &object, const char *name, const QString &what)
{
    const auto it = object.find(name);
    if (it == object.end())
        throw Error(QStringLiteral("The %1 has no \"%2\" member.").arg(what, QString::fromLatin1(name)), ErrorType);
    const Json &value = *it;
    if (value.is_string())
        return fromStd(value.get_ref<const std::string &>());
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float())
        return fromStd(value.dump());
    throw Error(QStringLiteral("The \"%1\" member of the %2 is neither a string nor a number.")
                    .arg(QString::fromLatin1(name), what),
                ErrorType);
}

ScriptEntry readEntry(const Json &value, bool withId, const QString &what)
{
    if (!value.is_object())
        throw Error(QStringLiteral("The %1 is not a JSON object.").arg(what), ErrorType);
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
    const QString what = QStringLiteral("service information");
    return readGuarded(what, [&] { return readInfo(json, what); });
}

ScriptText ScriptText::parse(const QByteArray &json)
{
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
        for (const Json &element : list)
            info.scripts.append(readEntry(element, true, QStringLiteral("script entry %1").arg(++n)));
    } else if (list.is_object()) {
        // Members "1" to the member count, read by name.
        info.layout = ServiceInfo::ListLayout::NumberedObject;
        for (size_t n = 1; n <= list.size(); ++n) {
            const std::string key = std::to_string(n);
            const auto it = list.find(key);
            if (it == list.end())
                throw Error(QStringLiteral("The script list has no entry \"%1\".").arg(n), ErrorType);
            info.scripts.append(readEntry(*it, false, QStringLiteral("script entry \"%1\"").arg(n)));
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
