/*
 * Checks, with literal text and no network, how service addresses are put together, how a
 * service's JSON answers become ServiceInfo and ScriptText values, and how two version stamps are
 * ordered. The tests share no state, so their order does not matter. The parse tests separate
 * three outcomes: an answer that is accepted, one that parses but is invalid or holds no usable
 * script list, and one refused with an Error. The expected texts are a contract with the service
 * and with stored data, so changing one changes which URLs are asked for or which scripts count as
 * new.
 */
#include "service/ScriptServiceProtocol.h"
#include "service/ServiceAddress.h"
#include "support/QtPrinters.h"
#include "util/Error.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Holds an input and its expected result for two tables. In the second one normalized is a
// resource path built from an id, not a whole address.
struct AddressCase
{
    const char *typed;
    const char *normalized;
};

TEST(ServiceAddress, NormalizesBlanksSchemeAndTrailingSlashes)
{
    const AddressCase cases[] = {
        {"example.org/api/", "http://example.org/api"}, {"  example.org:8080/api//  ", "http://example.org:8080/api"},
        {"localhost:8080", "http://localhost:8080"},    {"https://example.org/api/", "https://example.org/api"},
        {"HTTP://example.org", "HTTP://example.org"},   {"http://example.org", "http://example.org"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ServiceAddress::normalize(QString::fromUtf8(c.typed)), QString::fromUtf8(c.normalized)) << c.typed;
}

TEST(ServiceAddress, JoinsResourcesAfterOneSlash)
{
    // resourceUrl() takes the address as a user may have typed it: "host/api/" and "host/api" both
    // end up with the scheme in front and a single slash before the resource.
    EXPECT_EQ(ServiceAddress::resourceUrl(QStringLiteral("host/api/"), ServiceAddress::infoPath()),
              QStringLiteral("http://host/api/info"));
    EXPECT_EQ(ServiceAddress::resourceUrl(QStringLiteral("host/api"), ServiceAddress::scriptPath(QStringLiteral("12"))),
              QStringLiteral("http://host/api/script/id/12"));
    EXPECT_EQ(ServiceAddress::defaultServiceAddress(QStringLiteral("collect.example")),
              QStringLiteral("http://collect.example/service_script/api/quorvalindex"));
    EXPECT_EQ(ServiceAddress::defaultUploadAddress(QStringLiteral("collect.example")),
              QStringLiteral("http://collect.example/marlock/upload_file/upload_it"));
}

TEST(ServiceAddress, ScriptIdStaysOneSegment)
{
    // The id must stay one path segment whatever it holds. A slash becomes %2F so that "a/b" adds
    // no level, and a percent sign becomes %25 so that the id "%2F" is not read back as a slash.
    // "." and ".." consist of characters that normally stay as they are, but alone they would be
    // dot segments that URL resolution removes, so they are escaped; in "../x" the escaped slash
    // already prevents that. Other text is escaped by UTF-8 byte: six Thai letters of three bytes
    // give 18 escapes.
    const AddressCase cases[] = {
        {"15", "script/id/15"},
        {"a-b_c.d~e", "script/id/a-b_c.d~e"},
        {"a/b", "script/id/a%2Fb"},
        {"../x", "script/id/..%2Fx"},
        {"..", "script/id/%2E%2E"},
        {".", "script/id/%2E"},
        {"a?b#c", "script/id/a%3Fb%23c"},
        {"a\\b c", "script/id/a%5Cb%20c"},
        {"%2F", "script/id/%252F"},
        {"รายงาน", "script/id/%E0%B8%A3%E0%B8%B2%E0%B8%A2%E0%B8%87%E0%B8%B2%E0%B8%99"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ServiceAddress::scriptPath(QString::fromUtf8(c.typed)), QString::fromUtf8(c.normalized)) << c.typed;
}

TEST(ServiceInfo, TakesTheFourthMemberAsTheScriptListWhateverItsName)
{
    // The list is found by position in the document's own order: title, desc, totalscript, then
    // list_of_things. A parser that sorted the names would see desc, list_of_things, scripts,
    // title and take the wrong member. "scripts" comes fifth here and is ignored although its name
    // fits.
    const ServiceInfo info = ServiceInfo::parse(R"({
        "title": "Unit reports", "desc": "Monthly", "totalscript": 2,
        "list_of_things": [
            {"id": 12, "title": "Outpatients", "las_update": "2015-03-01 10:00:00", "extra": true},
            {"id": "b7", "title": "Deaths", "las_update": ""}
        ],
        "scripts": "ignored"
    })");
    EXPECT_TRUE(info.isValid());
    EXPECT_EQ(info.title, QStringLiteral("Unit reports"));
    EXPECT_EQ(info.desc, QStringLiteral("Monthly"));
    EXPECT_EQ(info.totalScript, QStringLiteral("2"));
    EXPECT_EQ(info.listName, QStringLiteral("list_of_things"));
    const auto &scripts = info.scriptArray();
    // ASSERT rather than EXPECT, because the lines below index into the list and must not run when
    // it is shorter.
    ASSERT_EQ(scripts.size(), 2);
    EXPECT_EQ(scripts[0].id, QStringLiteral("12"));
    EXPECT_EQ(scripts[0].title, QStringLiteral("Outpatients"));
    EXPECT_EQ(scripts[0].lastUpdate, QStringLiteral("2015-03-01 10:00:00"));
    EXPECT_EQ(scripts[1].id, QStringLiteral("b7"));
    // An empty and a null QString compare equal, so this accepts either form for the empty stamp.
    EXPECT_EQ(scripts[1].lastUpdate, QString());
}

TEST(ServiceInfo, ScriptsNamedButNotFourthIsNoScriptList)
{
    // The fourth member here is totalscript with the text "1". Parsing still succeeds and records
    // the layout as Other; the error is held back until a caller asks for scriptArray().
    const ServiceInfo info = ServiceInfo::parse(R"({
        "scripts": [{"id": 1, "title": "a", "las_update": "1"}],
        "title": "T", "desc": "", "totalscript": "1"
    })");
    EXPECT_EQ(info.layout, ServiceInfo::ListLayout::Other);
    EXPECT_EQ(info.listName, QStringLiteral("totalscript"));
    EXPECT_THROW(info.scriptArray(), Error);
}

TEST(ServiceInfo, ReadsTheNumberedObjectLayoutForDisplayOnly)
{
    // The entries come out by their number, not by their place in the document, which has "2"
    // before "1". They carry no id, and scriptArray() throws although info.scripts is filled, so
    // code that goes through scriptArray() never works on such entries.
    const ServiceInfo info = ServiceInfo::parse(R"({
        "title": "T", "desc": "D", "totalscript": 2,
        "scripts": {"2": {"title": "second", "las_update": "b"}, "1": {"title": "first", "las_update": "a"}}
    })");
    EXPECT_EQ(info.layout, ServiceInfo::ListLayout::NumberedObject);
    ASSERT_EQ(info.scripts.size(), 2);
    EXPECT_EQ(info.scripts[0].title, QStringLiteral("first"));
    EXPECT_EQ(info.scripts[1].title, QStringLiteral("second"));
    EXPECT_THROW(info.scriptArray(), Error);
}

TEST(ServiceInfo, EmptyTitleParsesButIsInvalid)
{
    // An empty array is still a proper list: scriptArray() returns it instead of throwing. Only
    // isValid() tells that the answer, with its empty title, must not be used.
    const ServiceInfo info = ServiceInfo::parse(R"({"title": "", "desc": "", "totalscript": 0, "scripts": []})");
    EXPECT_FALSE(info.isValid());
    EXPECT_TRUE(info.scriptArray().isEmpty());
}

TEST(ServiceInfo, NumbersGiveTheirDecimalText)
{
    // The id is 2^64 - 1, the largest unsigned 64-bit value. It does not fit a signed 64-bit
    // integer, and a detour through double would turn it into 18446744073709551616, so integers
    // must be turned into text exactly.
    const ServiceInfo info = ServiceInfo::parse(R"({"title": 7, "desc": 1.5, "totalscript": -3,
        "s": [{"id": 18446744073709551615, "title": "t", "las_update": 20150301}]})");
    EXPECT_EQ(info.title, QStringLiteral("7"));
    EXPECT_EQ(info.desc, QStringLiteral("1.5"));
    EXPECT_EQ(info.totalScript, QStringLiteral("-3"));
    EXPECT_EQ(info.scriptArray()[0].id, QStringLiteral("18446744073709551615"));
    EXPECT_EQ(info.scriptArray()[0].lastUpdate, QStringLiteral("20150301"));
}

// Escapes, integers at the edges of their range and repeated names come out
// the same whichever reader takes the answer: a repeated name keeps its first
// place and its last value, so the list is the fourth distinct member.
TEST(ServiceInfo, EscapesIntegersAndRepeatedNamesReadTheSameEverywhere)
{
    const ServiceInfo info = ServiceInfo::parse(R"({"title": "\u0e01 \"q\" \\ \/ \ud83d\ude00 a\u0000b",
        "desc": "", "totalscript": -0,
        "scripts": [{"id": -9223372036854775808, "title": "\r\n\t", "las_update": 18446744073709551615}]})");
    // The zero character is appended separately because fromUtf16() without a length stops at the
    // first zero and would cut the expected text there.
    EXPECT_EQ(info.title, QString::fromUtf16(u"\u0e01 \"q\" \\ / \U0001F600 a") + QChar(0) + QStringLiteral("b"));
    EXPECT_EQ(info.totalScript, QStringLiteral("0"));
    ASSERT_EQ(info.scriptArray().size(), 1);
    EXPECT_EQ(info.scriptArray()[0].id, QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(info.scriptArray()[0].title, QStringLiteral("\r\n\t"));
    EXPECT_EQ(info.scriptArray()[0].lastUpdate, QStringLiteral("18446744073709551615"));

    // The distinct names are a, title, desc, scripts, which puts the list fourth. Counting the
    // second "a" as a member of its own would make desc the fourth.
    const ServiceInfo repeated = ServiceInfo::parse(R"({"a": 1, "title": "T", "a": 2, "desc": "",
        "scripts": [{"id": "1", "title": "a", "las_update": "x"}], "totalscript": 1})");
    EXPECT_EQ(repeated.listName, QStringLiteral("scripts"));
    EXPECT_EQ(repeated.scriptArray().size(), 1);
    const ServiceInfo repeatedInEntry = ServiceInfo::parse(R"({"title": "T", "title": "U", "desc": "",
        "totalscript": 1, "scripts": [{"id": "1", "title": "a", "las_update": "x", "id": "2"}]})");
    EXPECT_EQ(repeatedInEntry.title, QStringLiteral("U"));
    ASSERT_EQ(repeatedInEntry.scriptArray().size(), 1);
    EXPECT_EQ(repeatedInEntry.scriptArray()[0].id, QStringLiteral("2"));

    const ScriptText script = ScriptText::parse(R"({"las_update": 20150301, "sql": "a", "title": "t", "sql": "b"})");
    EXPECT_EQ(script.lastUpdate, QStringLiteral("20150301"));
    EXPECT_EQ(script.sql, QStringLiteral("b"));
}

TEST(ServiceInfo, MalformedAnswersAreClearErrors)
{
    struct Case
    {
        const char *json;
        const char *messagePart;
    };
    // The rows follow the stages of the parser: valid JSON, an object at the root, the named
    // members, the fourth member, then the entries. Rows that lack a named member carry a filler
    // "a", so they still have four members and the message can only come from the missing name.
    // The last row starts its numbering at "2", and the numbered layout must begin at "1".
    const Case cases[] = {
        {"", "not valid JSON"},
        {"{\"title\": \"T\",", "not valid JSON"},
        {"<html>Service down</html>", "not valid JSON"},
        // A number beyond a double is a range error of the JSON library, not a syntax error.
        {R"({"title":"t","desc":"d","totalscript":1e400,"scripts":[]})", "not valid JSON"},
        {"1e400", "not valid JSON"},
        {R"({"title": "T", "desc": "", "totalscript": 1, "scripts": [{"id": -1e999, "title": "a", "las_update": "1"}]})",
         "not valid JSON"},
        {"[1, 2, 3, 4]", "not a JSON object"},
        {"\"title\"", "not a JSON object"},
        {R"({"desc": "", "totalscript": 0, "a": 1, "scripts": []})", "\"title\""},
        {R"({"title": "T", "totalscript": 0, "a": 1, "scripts": []})", "\"desc\""},
        {R"({"title": "T", "desc": "", "a": 1, "scripts": []})", "\"totalscript\""},
        {R"({"title": "T", "desc": "", "totalscript": 0})", "fourth member"},
        {R"({"title": null, "desc": "", "totalscript": 0, "scripts": []})", "neither a string nor a number"},
        {R"({"title": "T", "desc": "", "totalscript": 1, "scripts": [{"title": "a", "las_update": "1"}]})", "\"id\""},
        {R"({"title": "T", "desc": "", "totalscript": 1, "scripts": [{"id": [1], "title": "a", "las_update": "1"}]})",
         "neither a string nor a number"},
        {R"({"title": "T", "desc": "", "totalscript": 1, "scripts": ["1"]})", "not a JSON object"},
        {R"({"title": "T", "desc": "", "totalscript": 1, "scripts": {"2": {"title": "a", "las_update": "1"}}})",
         "no entry \"1\""},
    };
    for (const auto &c : cases) {
        try {
            // Only Error is caught below. An exception of the JSON library that slipped through
            // unconverted would leave the loop and fail the test.
            ServiceInfo::parse(QByteArray(c.json));
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const Error &e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.messagePart))) << e.what() << " for " << c.json;
        }
    }
}

TEST(ScriptText, ReadsStampSqlAndTitle)
{
    // Unlike the script list, the members here are found by name, so their order is free and the
    // extra id is ignored. The line break inside the SQL must survive as CR LF.
    const ScriptText s = ScriptText::parse("{\"title\": \"Deaths\", \"sql\": \"select 1\\r\\nfrom dual\", "
                                           "\"las_update\": \"2015-03-01\", \"id\": 4}");
    EXPECT_EQ(s.title, QStringLiteral("Deaths"));
    EXPECT_EQ(s.sql, QStringLiteral("select 1\r\nfrom dual"));
    EXPECT_EQ(s.lastUpdate, QStringLiteral("2015-03-01"));

    // The first three texts each lack one required member: las_update, sql and title in turn. The
    // others fail as a whole: an array root, broken syntax and numbers beyond a double.
    for (const char *bad : {"{\"sql\": \"x\", \"title\": \"t\"}", "{\"las_update\": \"1\", \"title\": \"t\"}",
                            "{\"las_update\": \"1\", \"sql\": \"x\"}", "[]", "{bad",
                            "{\"las_update\": 1e400, \"sql\": \"x\", \"title\": \"t\"}", "1e400"})
        EXPECT_THROW(ScriptText::parse(QByteArray(bad)), Error) << bad;
}

TEST(VersionStamp, ComparesOrdinallyByUtf16CodeUnits)
{
    struct Case
    {
        QString a;
        QString b;
        bool newer;
    };
    // Stamps are compared as text, not as dates. "2015-3-1" counts as newer than "2015-10-01"
    // because the sixth characters are '3' and '1', although March comes before October. Equal
    // stamps are not newer, which keeps an unchanged script from being fetched again.
    const Case cases[] = {
        {QStringLiteral("2015-03-01 10:00:00"), QStringLiteral("2015-02-28 23:59:59"), true},
        {QStringLiteral("2015-03-01 10:00:00"), QStringLiteral("0"), true},
        {QStringLiteral("2015-3-1"), QStringLiteral("2015-10-01"), true},
        {QStringLiteral("2015-10-01"), QStringLiteral("2015-3-1"), false},
        {QStringLiteral("abc"), QStringLiteral("ab"), true}, // the shorter prefix sorts first
        {QStringLiteral("ab"), QStringLiteral("abc"), false},
        {QStringLiteral("a"), QStringLiteral("B"), true}, // case-sensitive, no locale
        {QStringLiteral("x"), QStringLiteral("x"), false},
        {QString(), QStringLiteral("0"), false}, // an empty stamp is never newer
        {QString(), QString(), false},
        {QStringLiteral("0"), QString(), true},
        // U+FFFF is one unit 0xFFFF, U+10000 the units 0xD800 0xDC00: code
        // units decide, not code points.
        {QString(QChar(0xFFFF)), QString::fromUcs4(U"\U00010000"), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isNewerStamp(c.a, c.b), c.newer) << c.a.toStdString() << " vs " << c.b.toStdString();
}

} // namespace
