#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace qv {

// One entry of a service's script list.
struct ScriptEntry
{
    QString id;         // "id"; empty in the numbered-object layout, which has none
    QString title;      // "title"
    QString lastUpdate; // "las_update"
};

// The answer to "info". The script list is the object's fourth member,
// whatever its name; the other members are read by name.
struct ServiceInfo
{
    enum class ListLayout {
        Array,          // the script list proper
        NumberedObject, // {"1": {...}, "2": {...}}: shown, never registered
        Other           // anything else in fourth place
    };

    QString title;       // "title"; empty means the answer is invalid
    QString desc;        // "desc"
    QString totalScript; // "totalscript", only shown
    QString listName;    // the name the fourth member had
    ListLayout layout = ListLayout::Other;
    QList<ScriptEntry> scripts; // in the order of the answer

    bool isValid() const { return !title.isEmpty(); }
    // The scripts of an array list; throws qv::Error when the fourth member
    // is not an array.
    const QList<ScriptEntry> &scriptArray() const;

    // Throws qv::Error when the text is not JSON, not an object, lacks
    // "title", "desc" or "totalscript", has fewer than four members, or
    // holds a malformed script entry.
    static ServiceInfo parse(const QByteArray &json);
};

// The answer to "script/id/" + id.
struct ScriptText
{
    QString lastUpdate; // "las_update"
    QString sql;        // "sql", line breaks kept
    QString title;      // "title"

    // Throws qv::Error on invalid JSON, a non-object or a missing member.
    static ScriptText parse(const QByteArray &json);
};

// Stamp a is newer than stamp b: ordinal comparison of UTF-16 code units,
// case-sensitive, no locale. An empty stamp is never newer.
bool isNewerStamp(const QString &a, const QString &b);

} // namespace qv
