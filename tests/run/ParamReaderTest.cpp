#include "run/ParamReader.h"

#include <gtest/gtest.h>

using qv::ParamReader;

struct ParamCase
{
    const char *name;
    QString sql;
    QStringList names;
    QStringList occurrences;
    QString positional;
};

class ParamReaderTable : public ::testing::TestWithParam<ParamCase>
{
};

TEST_P(ParamReaderTable, FindsNamesOutsideQuotesAndComments)
{
    const ParamCase &c = GetParam();
    const ParamReader r(c.sql);
    EXPECT_EQ(r.paramNames(), c.names);
    EXPECT_EQ(r.occurrences(), c.occurrences);
    EXPECT_EQ(r.positionalSql(), c.positional);
}

INSTANTIATE_TEST_SUITE_P(
    Sql, ParamReaderTable,
    ::testing::Values(
        ParamCase{"NoParameters", "SELECT 1", {}, {}, "SELECT 1"},
        ParamCase{"RepeatedNameKeepsEachUse", "SELECT :rep_year, :hoscode WHERE y = :rep_year",
                  {"rep_year", "hoscode"}, {"rep_year", "hoscode", "rep_year"}, "SELECT ?, ? WHERE y = ?"},
        ParamCase{"QuotedTextIsText", "SELECT ':a', \"x:b\", `c:d`, 'it''s :e' FROM t WHERE f=:f",
                  {"f"}, {"f"}, "SELECT ':a', \"x:b\", `c:d`, 'it''s :e' FROM t WHERE f=?"},
        ParamCase{"CommentsAreText", "SELECT 1 -- :a\n/* :b ? */ + :c", {"c"}, {"c"}, "SELECT 1 -- : a\n/* : b   */ + ?"},
        ParamCase{"CastIsNoParameter", "SELECT :x::int, '1'::text, a := 1", {"x"}, {"x"}, "SELECT ?::int, '1'::text, a := 1"},
        ParamCase{"DollarQuotedBodyIsText", "SELECT $q$ :a $q$, $$:b$$, :c", {"c"}, {"c"}, "SELECT $q$ :a $q$, $$:b$$, ?"},
        ParamCase{"NamesKeepTheirSpelling", "WHERE a=:HosCode AND b=:hoscode", {"HosCode", "hoscode"},
                  {"HosCode", "hoscode"}, "WHERE a=? AND b=?"}),
    [](const auto &info) { return std::string(info.param.name); });
