/*
 * Checks how a script document is read and which of its SQL sections fits a database. The options
 * block names numbered providers with the tables each one needs; checkResult compares these with
 * the tables of the connection and gives a product name or a fixed result, and sqlFor turns that
 * result into the SQL to show. Most tests pass the table list in through a callback. The last
 * group takes it from a real server, so that the names a connection reports and the names a
 * document lists are tested together.
 */
#include "catalog/ScriptDocument.h"
#include "run/ScriptConnection.h"
#include "support/TestSupport.h"
#include "util/Error.h"

#include <QSqlDatabase>

using namespace qv;

namespace {

// One document with the tables of an imagined database, and what should come out: the check
// result, the SQL for that result, and whether the table list was asked for.
struct CheckCase
{
    const char *name;
    QString document;
    QStringList tables;
    QString result;
    QString sql;
    bool readsTables;
};

// Makes a document with two providers. The three texts are filled in by one arg call, which
// replaces the markers in a single pass, so %3 may stand before %2 and a percent sign in a table
// name is not replaced again.
QString twoProducts(const QString &tables1, const QString &tables2, const QString &name2 = QStringLiteral("PostgreSQL"))
{
    return QStringLiteral("#SQL_OPTIONS#\nPROVIDERS=2\nPROVIDER1=MySQL\nPROVIDER1_VALIDATE_TABLES=%1\n"
                          "PROVIDER2=%3\nPROVIDER2_VALIDATE_TABLES=%2\n#SQL_OPTIONS#\n"
                          "#PROVIDER1_SQL#\nSELECT 1\n#PROVIDER1_SQL#\n#PROVIDER2_SQL#\nSELECT 2\n#PROVIDER2_SQL#\n")
        .arg(tables1, tables2, name2);
}

// The one provider needs person and visit. A database with person alone fails it and lets the flow
// decide, while one with both tables matches and the flow is not used.
QString withFlow(const QString &flow)
{
    return QStringLiteral("#SQL_OPTIONS#\nPROVIDERS=1\nPROVIDER1=MySQL\nPROVIDER1_VALIDATE_TABLES=person,visit\n"
                          "SCRIPT_FLOW=%1\n#SQL_OPTIONS#\n#PROVIDER1_SQL#\nSELECT 1\n#PROVIDER1_SQL#\n")
        .arg(flow);
}

// The last name carries its own quotes, as a connection reports a name with a space. A document
// has to list it with a second pair around it.
const QStringList hospitalTables{QStringLiteral("person"), QStringLiteral("visit"), QStringLiteral("PATIENT"),
                                 QStringLiteral("\"my table\"")};

std::vector<CheckCase> checkCases()
{
    const QString plain = QStringLiteral("SELECT * FROM person WHERE hoscode = :hoscode");
    // Providers are tried in order, and a match needs each listed table with the same spelling,
    // case and spaces. When none matches, the flow decides, and without a usable flow the result
    // is InvalidDb. The result holds only a name: if both entries are called MySQL and the second
    // matches, sqlFor finds the first and shows "SELECT 1". An options block without a closing
    // marker runs to the end of the text, so a script_flow line inside a later section still
    // counts.
    return {
        {"PlainSqlIsNotSpecific", plain, {}, CheckResult::NotSpecific, plain, false},
        {"FirstEntryWhoseTablesExist", twoProducts("person,missing", "person,visit"), hospitalTables, "PostgreSQL",
         "\nSELECT 2\n", true},
        {"EarlierEntryWins", twoProducts("person", "visit"), hospitalTables, "MySQL", "\nSELECT 1\n", true},
        {"SameProductNameShowsFirstSection", twoProducts("person,missing", "visit", "MySQL"), hospitalTables, "MySQL",
         "\nSELECT 1\n", true},
        {"SpaceAfterCommaNeverMatches", twoProducts("person, visit", "visit ,person"), hospitalTables,
         CheckResult::InvalidDb, "//INVALID_DB", true},
        {"TableNamesAreCaseSensitive", twoProducts("patient", "Person"), hospitalTables, CheckResult::InvalidDb,
         "//INVALID_DB", true},
        {"UpperCaseTableMatchesExactly", twoProducts("PATIENT", "visit"), hospitalTables, "MySQL", "\nSELECT 1\n",
         true},
        {"QuotedNameMatchesInQuotes", twoProducts("\"\"my table\"\"", "x"), hospitalTables, "MySQL", "\nSELECT 1\n",
         true},
        {"EmptyTableListMatchesAtOnce", twoProducts("", "visit"), {}, "MySQL", "\nSELECT 1\n", true},
        {"TrySqlFirstThenForm",
         withFlow("TRY_SQL_FIRST_THEN_FORM_INPUT"),
         {"person"},
         CheckResult::FormInput,
         "",
         true},
        {"TrySqlFirstThenGrid", withFlow("TRY_SQL_FIRST_THEN_DATA_GRID"), {"person"}, CheckResult::DataGrid, "", true},
        {"TrySqlFirstMatches", withFlow("TRY_SQL_FIRST_THEN_FORM_INPUT"), hospitalTables, "MySQL", "\nSELECT 1\n",
         true},
        {"FormInputFlow",
         "#SQL_OPTIONS#\nSCRIPT_FLOW=FORM_INPUT\nREPORT_FREQ=M\n#SQL_OPTIONS#",
         {},
         CheckResult::FormInput,
         "",
         false},
        {"DataGridFlow", "#SQL_OPTIONS#\nscript_flow=DATA_GRID\n#SQL_OPTIONS#", {}, CheckResult::DataGrid, "", false},
        {"LowerCaseFlowValueIsInvalid",
         "#SQL_OPTIONS#\nSCRIPT_FLOW=form_input\n#SQL_OPTIONS#",
         {},
         CheckResult::InvalidDb,
         "//INVALID_DB",
         false},
        {"SpaceBeforeEqualsIsPartOfKey",
         "#SQL_OPTIONS#\nSCRIPT_FLOW =FORM_INPUT\n#SQL_OPTIONS#",
         {},
         CheckResult::InvalidDb,
         "//INVALID_DB",
         false},
        {"FirstLineOfAKeyWins",
         "#SQL_OPTIONS#\nSCRIPT_FLOW=DATA_GRID\nSCRIPT_FLOW=FORM_INPUT\n#SQL_OPTIONS#",
         {},
         CheckResult::DataGrid,
         "",
         false},
        {"NoProvidersNoFlowIsInvalid",
         "#SQL_OPTIONS#\nREPORT_FREQ=M\n#SQL_OPTIONS#\nSELECT 1",
         {},
         CheckResult::InvalidDb,
         "//INVALID_DB",
         false},
        {"MissingProviderSqlSectionIsEmpty",
         "#SQL_OPTIONS#\nPROVIDERS=1\nPROVIDER1=MySQL\nPROVIDER1_VALIDATE_TABLES=person\n#SQL_OPTIONS#\nSELECT 1",
         hospitalTables, "MySQL", "", true},
        {"UnclosedOptionsBlockReadsLaterLines",
         "#SQL_OPTIONS#\r\nPROVIDERS=1\r\nPROVIDER1=MySQL\r\nPROVIDER1_VALIDATE_TABLES=nothing\r\n"
         "#FORM_LAYOUT#\r\nscript_flow=TRY_SQL_FIRST_THEN_DATA_GRID\r\n#FORM_LAYOUT#\r\n",
         hospitalTables, CheckResult::DataGrid, "", true},
        // An entry the block does not name has no tables, so it matches at once.
        {"FirstUnnamedEntryMatchesWithNoName",
         "#SQL_OPTIONS#\nPROVIDERS=2000000000\nPROVIDER1=MySQL\nPROVIDER1_VALIDATE_TABLES=missing\n"
         "PROVIDER3=PostgreSQL\n#SQL_OPTIONS#\n#PROVIDER2_SQL#\nSELECT 2\n#PROVIDER2_SQL#",
         hospitalTables, "", "\nSELECT 2\n", true},
        {"ZeroProvidersFallsToFlow",
         "#SQL_OPTIONS#\nPROVIDERS=0\nPROVIDER1=MySQL\nSCRIPT_FLOW=DATA_GRID\n#SQL_OPTIONS#", hospitalTables,
         CheckResult::DataGrid, "", true},
    };
}

class CheckResultTable : public ::testing::TestWithParam<CheckCase>
{};

} // namespace

TEST_P(CheckResultTable, GivesResultAndEditorSql)
{
    const CheckCase &c = GetParam();
    const ScriptDocument doc(c.document);
    // Reading the tables costs a query on a real connection, so it must happen once at most. It is
    // skipped for plain SQL and for a document with a flow alone, but PROVIDERS=0 still reads
    // them.
    int reads = 0;
    const QString result = doc.checkResult([&] {
        ++reads;
        return c.tables;
    });
    EXPECT_EQ(result, c.result);
    // Asks with the result just computed, as the two calls work together in use: the name given by
    // the first is the key for the second.
    EXPECT_EQ(doc.sqlFor(result), c.sql);
    EXPECT_EQ(reads, c.readsTables ? 1 : 0);
}

// The names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Documents, CheckResultTable, ::testing::ValuesIn(checkCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ScriptDocument, SectionsFollowTheMarkerRule)
{
    // A section runs from its first marker to the next one of the same name. Section A is
    // therefore "one", and B, which is never closed, takes in the later #A# as ordinary text.
    const ScriptDocument doc(QStringLiteral("head#A#one#A#tail#B#open to the end #A# no"));
    EXPECT_EQ(doc.section(QStringLiteral("#A#")), QStringLiteral("one"));
    EXPECT_EQ(doc.section(QStringLiteral("#B#")), QStringLiteral("open to the end #A# no"));
    EXPECT_EQ(doc.section(QStringLiteral("#C#")), QString());
    EXPECT_EQ(doc.section(QStringLiteral("#a#")), QString()); // markers are case-sensitive
}

TEST(ScriptDocument, HugeProviderCountVisitsOnlyTheEntriesTheBlockNames)
{
    // The stored check result may name a product the new text no longer has.
    for (const char *count : {"2000000000", "2147483647"}) {
        SCOPED_TRACE(count);
        // Entries 1 and 2 share the name MySQL, so the lookup must give the section of the lower
        // one. Entry 1999999999 lies below both counts and has to be found without visiting the
        // numbers in between.
        const ScriptDocument doc(QStringLiteral("#SQL_OPTIONS#\nPROVIDERS=%1\nPROVIDER1=MySQL\n"
                                                "PROVIDER1_VALIDATE_TABLES=person\nPROVIDER2_VALIDATE_TABLES=x\n"
                                                "PROVIDER2=MySQL\nprovider07=Oracle\nPROVIDER1999999999=PostgreSQL\n"
                                                "#SQL_OPTIONS#\n#PROVIDER1_SQL#\nSELECT 1\n#PROVIDER1_SQL#\n"
                                                "#PROVIDER1999999999_SQL#\nSELECT 9\n#PROVIDER1999999999_SQL#")
                                     .arg(QLatin1String(count)));
        EXPECT_EQ(doc.sqlFor(QStringLiteral("MySQL")), QStringLiteral("\nSELECT 1\n"));
        EXPECT_EQ(doc.sqlFor(QStringLiteral("PostgreSQL")), QStringLiteral("\nSELECT 9\n"));
        // "07" is not how entry 7 is written, so there is no Oracle entry.
        EXPECT_EQ(doc.sqlFor(QStringLiteral("Oracle")), QString());
        EXPECT_EQ(doc.sqlFor(QStringLiteral("SQL Server")), QString());
        // Person satisfies entry 1. With visit alone, entries 1 and 2 both fail, since they need
        // person and x.
        EXPECT_EQ(doc.checkResult([] { return QStringList{QStringLiteral("person")}; }), QStringLiteral("MySQL"));
        // Entry 3 is the first the block does not name: it matches at once.
        EXPECT_EQ(doc.checkResult([] { return QStringList{QStringLiteral("visit")}; }), QString());
    }
}

TEST(ScriptDocument, ProvidersThatIsNoNumberIsAnError)
{
    // The flow line is valid on its own. It is there to show that a bad count is reported and not
    // passed over in favour of the flow.
    const ScriptDocument doc(QStringLiteral("#SQL_OPTIONS#\nPROVIDERS=two\nSCRIPT_FLOW=FORM_INPUT\n#SQL_OPTIONS#"));
    try {
        doc.checkResult([] { return QStringList{QStringLiteral("person")}; });
        FAIL() << "no error";
    } catch (const Error &e) {
        // The type name is checked along with the text, which is why the error is caught here and
        // not left to EXPECT_THROW.
        EXPECT_EQ(e.typeName(), QStringLiteral("EConvertError"));
        EXPECT_TRUE(e.message().contains(QStringLiteral("two")));
    }
}

TEST(ScriptDocument, TableListTextQuotesNamesThatNeedIt)
{
    // A comma, space, tab or quote in a name puts quotes around it, while other letters, Thai ones
    // included, need none. Quotes already in the name are not doubled one by one; the name just
    // gets another pair, so "Visit" with its quotes ends up with two on each side.
    EXPECT_EQ(tableListText({QStringLiteral("person"), QStringLiteral("a,b"), QStringLiteral("my table"),
                             QStringLiteral("\"Visit\""), QStringLiteral("tab\tname"), QStringLiteral("ผู้ป่วย")}),
              QStringLiteral("person,\"a,b\",\"my table\",\"\"Visit\"\",\"tab\tname\",ผู้ป่วย"));
}

// The table list comes from the connection's current database, views
// included, with names that need it quoted in the database's own style.
class TableNames : public ::testing::TestWithParam<qvtest::ScratchDatabase::Kind>
{};

TEST_P(TableNames, ListCurrentDatabaseWithViewsAndQuoting)
{
    const bool mysql = GetParam() == qvtest::ScratchDatabase::Kind::MySql;
    const auto info = mysql ? qvtest::mysqlServer() : qvtest::postgresServer();
    // Comes before the scratch database, which can only be created on a running server.
    QV_REQUIRE_SERVER(info);
    qvtest::ScratchDatabase db(GetParam());
    const QString q = mysql ? QStringLiteral("`") : QStringLiteral("\"");
    // Visit is quoted to keep its capital, as PostgreSQL turns unquoted names into lower case. The
    // name with a space could not be created without quotes, and the view checks that views are
    // listed too.
    db.exec({QStringLiteral("CREATE TABLE person (pid INT)"), QStringLiteral("CREATE TABLE %1Visit%1 (vn INT)").arg(q),
             QStringLiteral("CREATE TABLE %1my table%1 (x INT)").arg(q),
             QStringLiteral("CREATE VIEW v_person AS SELECT pid FROM person")});

    ScriptConnection conn;
    conn.setProviderName(mysql ? QStringLiteral("MySQL") : QStringLiteral("PostgreSQL"));
    conn.setServer(info.host);
    conn.setPort(info.port);
    conn.setUserName(info.user);
    // The function given with the password returns its text unchanged, because the test server's
    // password is already in plain form.
    conn.setPassword(info.password, [](const QString &s) { return s; });
    conn.setDatabase(db.name());
    // No connect call is made before this. Asking for the table names is enough to open the
    // connection, which the next line confirms.
    QStringList names = conn.tableNames();
    EXPECT_TRUE(conn.connected());
    names.sort();

    // The name with a space is quoted on both servers, each with its own sign. Visit gets quotes
    // only from PostgreSQL, where the capital would be lost without them.
    QStringList expected{QStringLiteral("person"), QStringLiteral("v_person"), q + QStringLiteral("my table") + q,
                         mysql ? QStringLiteral("Visit") : QStringLiteral("\"Visit\"")};
    // Both lists are sorted because the server's order is not part of the check, and the quote
    // sign changes where a name sorts.
    expected.sort();
    EXPECT_EQ(names, expected); // the server's own database (qvtest) is not included

    // The same list drives the check.
    const ScriptDocument doc(
        QStringLiteral("#SQL_OPTIONS#\nPROVIDERS=2\nPROVIDER1=A\nPROVIDER1_VALIDATE_TABLES=person,visit\n"
                       "PROVIDER2=B\nPROVIDER2_VALIDATE_TABLES=v_person,person\n#SQL_OPTIONS#"));
    // Entry A fails on both servers, as the list has Visit with a capital and not visit. Entry B
    // needs the view and a table, so it matches only if views are in the list.
    EXPECT_EQ(doc.checkResult([&] { return conn.tableNames(); }), QStringLiteral("B"));
}

INSTANTIATE_TEST_SUITE_P(Servers, TableNames,
                         ::testing::Values(qvtest::ScratchDatabase::Kind::MySql,
                                           qvtest::ScratchDatabase::Kind::Postgres),
                         [](const auto &info) {
                             // Tests of the MySql kind are listed under the name MariaDB, which is
                             // the name to use when filtering them.
                             return info.param == qvtest::ScratchDatabase::Kind::MySql ? std::string("MariaDB")
                                                                                       : std::string("PostgreSQL");
                         });
