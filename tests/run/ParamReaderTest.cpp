/*
 * Checks how named parameters such as ":hoscode" are found in SQL text and how that text is
 * rewritten for binding, dialect by dialect. A table of cases passes one statement at a time
 * through a ParamReader and compares its distinct names, its list of uses and its text with "?"
 * placeholders. Separate tests cover the "$1" numbering for PostgreSQL, the choice of dialect from
 * a provider name, and the product names in both directions.
 */
#include "run/ParamReader.h"
#include "run/DatabaseProduct.h"

#include <gtest/gtest.h>

using qv::ParamReader;
using qv::SqlDialect;

struct ParamCase
{
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique there and hold just letters, digits and underscores, as GoogleTest requires.
    const char *name;
    SqlDialect dialect;
    QString sql;
    // Distinct names in order of first use, compared with case: ":HosCode" and ":hoscode" are two
    // names.
    QStringList names;
    // One entry per use, in text order, matching the parameter "?" marks in positional one to one.
    // "SELECT :rep_year, :hoscode WHERE y = :rep_year" has two names but three occurrences, and
    // the third "?" takes rep_year again.
    QStringList occurrences;
    // Not always the input with just its parameters replaced. Inside a comment, ":a" becomes ": a"
    // and "?" becomes a space, so nothing there can be taken for a placeholder later. A quote in a
    // comment becomes a space in the PostgreSQL and standard cases, but the MySQL "#" case keeps
    // it.
    QString positional;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParamCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ParamCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParamReaderTable : public ::testing::TestWithParam<ParamCase>
{};

TEST_P(ParamReaderTable, FindsNamesOutsideQuotesAndComments)
{
    // The three checks below are EXPECTs, so one wrong result still lets the others report for the
    // same case.
    const ParamCase &c = GetParam();
    const ParamReader r(c.sql, c.dialect);
    EXPECT_EQ(r.paramNames(), c.names);
    EXPECT_EQ(r.occurrences(), c.occurrences);
    EXPECT_EQ(r.positionalSql(), c.positional);
}

// PostgreSQL's own numbering goes only where a parameter was: a "?" that is
// text (in a string, or the jsonb operator) stays as it is.
TEST(ParamReader, NumbersEachUseInTextOrder)
{
    const ParamReader r(QStringLiteral("SELECT ':x?' AS q, doc ? 'k' AS has FROM t WHERE a = :h AND b = :y OR c = :h"),
                        SqlDialect::PostgreSql);
    // The repeated :h gets $1 and then $3, not one shared number. Values therefore have to be
    // supplied per entry of occurrences(), not per distinct name.
    EXPECT_EQ(r.numberedSql(),
              QStringLiteral("SELECT ':x?' AS q, doc ? 'k' AS has FROM t WHERE a = $1 AND b = $2 OR c = $3"));
    EXPECT_EQ(r.occurrences(), (QStringList{"h", "y", "h"}));
    EXPECT_EQ(ParamReader(QStringLiteral("SELECT 1"), SqlDialect::PostgreSql).numberedSql(),
              QStringLiteral("SELECT 1"));
}

constexpr SqlDialect MySql = SqlDialect::MySql;
constexpr SqlDialect Pg = SqlDialect::PostgreSql;
// In the Std rows "[a:b]" is a quoted identifier, a backslash does not escape the quote after it,
// and "#" starts no comment, so the :b behind it is found.
constexpr SqlDialect Std = SqlDialect::Standard;

// Backslashes are doubled for C++: "'it\\'s'" in the source is the SQL text 'it\'s'. To add a
// case, work out all three results by hand, since a change in quoting rules shows up in the names
// as well as in the rewritten text.
INSTANTIATE_TEST_SUITE_P(
    Sql, ParamReaderTable,
    ::testing::Values(
        ParamCase{"NoParameters", MySql, "SELECT 1", {}, {}, "SELECT 1"},
        ParamCase{"RepeatedNameKeepsEachUse",
                  MySql,
                  "SELECT :rep_year, :hoscode WHERE y = :rep_year",
                  {"rep_year", "hoscode"},
                  {"rep_year", "hoscode", "rep_year"},
                  "SELECT ?, ? WHERE y = ?"},
        ParamCase{"QuotedTextIsText",
                  MySql,
                  "SELECT ':a', \"x:b\", `c:d`, 'it''s :e' FROM t WHERE f=:f",
                  {"f"},
                  {"f"},
                  "SELECT ':a', \"x:b\", `c:d`, 'it''s :e' FROM t WHERE f=?"},
        ParamCase{"CommentsAreText",
                  MySql,
                  "SELECT 1 -- :a\n/* :b ? */ + :c",
                  {"c"},
                  {"c"},
                  "SELECT 1 -- : a\n/* : b   */ + ?"},
        ParamCase{"NamesKeepTheirSpelling",
                  MySql,
                  "WHERE a=:HosCode AND b=:hoscode",
                  {"HosCode", "hoscode"},
                  {"HosCode", "hoscode"},
                  "WHERE a=? AND b=?"},
        // MySQL and MariaDB: "#" comments, "-- " only with a space or control
        // character after it, backslash escapes in '...' and "...".
        ParamCase{"MySqlHashCommentWithQuote",
                  MySql,
                  "SELECT 1 # this unit's rows\nFROM t WHERE h = :hoscode",
                  {"hoscode"},
                  {"hoscode"},
                  "SELECT 1 # this unit's rows\nFROM t WHERE h = ?"},
        ParamCase{"MySqlHashCommentWithName",
                  MySql,
                  "SELECT :a # was :oldcode ?\n, :b",
                  {"a", "b"},
                  {"a", "b"},
                  "SELECT ? # was : oldcode  \n, ?"},
        ParamCase{"MySqlBackslashEscapes",
                  MySql,
                  "SELECT 'it\\'s', \"say \\\"hi:x\\\"\", '\\\\', :a",
                  {"a"},
                  {"a"},
                  "SELECT 'it\\'s', \"say \\\"hi:x\\\"\", '\\\\', ?"},
        ParamCase{"MySqlDashesNeedASpace",
                  MySql,
                  "SELECT 5--:a\n, 1 --\t:b\n, 2 --",
                  {"a"},
                  {"a"},
                  "SELECT 5--?\n, 1 --\t: b\n, 2 --"},
        ParamCase{"MySqlBacktickIdentifier",
                  MySql,
                  "SELECT `a``:b` FROM t WHERE x = :c",
                  {"c"},
                  {"c"},
                  "SELECT `a``:b` FROM t WHERE x = ?"},
        ParamCase{"MySqlVersionCommentIsCode",
                  MySql,
                  "SELECT 1 /*!50001 + :a */ /*M!100100 + :b */ /* :c */",
                  {"a", "b"},
                  {"a", "b"},
                  "SELECT 1 /*!50001 + ? */ /*M!100100 + ? */ /* : c */"},
        ParamCase{"MySqlHasNoDollarQuotes", MySql, "SELECT $a$ + :b", {"b"}, {"b"}, "SELECT $a$ + ?"},
        // PostgreSQL: standard strings, E'' strings, dollar quotes, casts,
        // nested block comments; "#" is an operator.
        ParamCase{"PostgresCastIsNoParameter",
                  Pg,
                  "SELECT :x::int, '1'::text, a := 1",
                  {"x"},
                  {"x"},
                  "SELECT ?::int, '1'::text, a := 1"},
        ParamCase{"PostgresDollarQuotedBodyIsText",
                  Pg,
                  "SELECT $q$ :a $q$, $$:b$$, :c",
                  {"c"},
                  {"c"},
                  "SELECT E' :a ', E':b', ?"},
        ParamCase{"PostgresStandardStringKeepsBackslash",
                  Pg,
                  "SELECT 'C:\\' || :a, E'it\\'s :b', e'\\\\' || :c",
                  {"a", "c"},
                  {"a", "c"},
                  "SELECT 'C:\\' || ?, E'it''s :b', e'\\\\' || ?"},
        ParamCase{
            "PostgresQuoteInCommentIsDefused", Pg, "SELECT 1 -- unit's\n, :a", {"a"}, {"a"}, "SELECT 1 -- unit s\n, ?"},
        ParamCase{"PostgresHashIsAnOperator", Pg, "SELECT 5 # :a", {"a"}, {"a"}, "SELECT 5 # ?"},
        ParamCase{"PostgresNestedComment",
                  Pg,
                  "/* a /* :b */ :c */ SELECT --:d\n:e",
                  {"e"},
                  {"e"},
                  "/* a /* : b */ : c */ SELECT --: d\n?"},
        ParamCase{
            "PostgresPrefixedQuoteIsNoEscapeString", Pg, "SELECT name'x\\', :a", {"a"}, {"a"}, "SELECT name'x\\', ?"},
        // Other products: the standard.
        ParamCase{"StandardStringKeepsBackslash",
                  Std,
                  "SELECT 'C:\\', :a # :b\n--:c\n",
                  {"a", "b"},
                  {"a", "b"},
                  "SELECT 'C:\\', ? # ?\n--: c\n"},
        ParamCase{"StandardBracketsAndQuoteInComment",
                  Std,
                  "SELECT [a:b], :c /* it's */",
                  {"c"},
                  {"c"},
                  "SELECT [a:b], ? /* it s */"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ParamReader, DialectFollowsTheProvider)
{
    // An empty provider counts as MySQL, the same default as databaseProductFromName gives for an
    // empty name.
    EXPECT_EQ(qv::sqlDialectFor(QString()), SqlDialect::MySql);
    EXPECT_EQ(qv::sqlDialectFor(QStringLiteral("MySQL")), SqlDialect::MySql);
    EXPECT_EQ(qv::sqlDialectFor(QStringLiteral("PostgreSQL")), SqlDialect::PostgreSql);
    // These providers share the standard rules, whatever their own SQL adds to them.
    for (const char *other : {"ODBC", "SQL Server", "Access", "Oracle"})
        EXPECT_EQ(qv::sqlDialectFor(QString::fromLatin1(other)), SqlDialect::Standard) << other;
}

// The stored product names are read back to the same product and written
// out unchanged; anything else (other spelling, other case) is no product.
TEST(DatabaseProduct, StoredNamesRoundTrip)
{
    using qv::DatabaseProduct;
    // Nothing ties this table to the enum, so a product added there has to be added here by hand
    // to be covered.
    const std::pair<DatabaseProduct, const char *> names[] = {
        {DatabaseProduct::MySql, "MySQL"},   {DatabaseProduct::PostgreSql, "PostgreSQL"},
        {DatabaseProduct::Odbc, "ODBC"},     {DatabaseProduct::SqlServer, "SQL Server"},
        {DatabaseProduct::Oracle, "Oracle"}, {DatabaseProduct::Access, "Access"},
    };
    for (const auto &[product, name] : names) {
        EXPECT_EQ(qv::databaseProductFromName(QString::fromLatin1(name)), product) << name;
        EXPECT_EQ(qv::databaseProductName(product), QString::fromLatin1(name)) << name;
    }
    // An empty name is a valid MySQL setting, unlike an unknown name, which gives no value at all.
    EXPECT_EQ(qv::databaseProductFromName(QString()), DatabaseProduct::MySql);
    // Matching is exact: case, the inner space of "SQL Server" and a leading space all count, as
    // nothing is trimmed or folded.
    for (const char *unknown : {"mysql", "MariaDB", "SQLServer", " MySQL"})
        EXPECT_FALSE(qv::databaseProductFromName(QString::fromLatin1(unknown)).has_value()) << unknown;
}
