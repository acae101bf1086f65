/*
 * Checks which values a report's named parameters receive from the hospital profile and the chosen
 * fiscal year. ReportParams gets the profile through a callback and the date from a clock that the
 * tests set themselves. The year list is built first; paramValue then answers a single name and
 * may select a year, while paramRows lists the values for display and leaves the selection alone.
 */
#include "run/ReportParams.h"
#include "data/Records.h"
#include "run/ParamReader.h"
#include "util/Clock.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

HospitalProfile profile()
{
    HospitalProfile p;
    p.hoscode = QStringLiteral("10669");
    p.hosname = QStringLiteral("โรงพยาบาลทดสอบ");
    p.subdistcode = QStringLiteral("01");
    p.distcode = QStringLiteral("02");
    p.provcode = QStringLiteral("65");
    p.hostype = QStringLiteral("05");
    return p;
}

} // namespace

TEST(ReportParams, YearListFollowsTheFiscalYear)
{
    // The fiscal year starts on 1 October and is named after the year it ends in, shown in the
    // Buddhist era (plus 543). 5 November 2014 lies in fiscal 2015, and 2015 + 543 = 2558; 5 March
    // 2015 gives the same list.
    EXPECT_EQ(ReportParams::yearList(QDate(2014, 11, 5)),
              QStringList({"2558", "2557", "2556", "2555", "2554", "2553", "2552", "2551", "2550"}));
    EXPECT_EQ(ReportParams::yearList(QDate(2015, 3, 5)),
              QStringList({"2558", "2557", "2556", "2555", "2554", "2553", "2552", "2551", "2550"}));
    EXPECT_EQ(ReportParams::yearList(QDate(2007, 1, 1)), QStringList({"2550"}));
    // The list stops at 2550, so the day the fiscal year turns decides here: 1 October 2006 gives
    // 2007 + 543 = 2550, one entry, and the day before gives 2549, which leaves the list empty.
    EXPECT_EQ(ReportParams::yearList(QDate(2006, 10, 1)), QStringList({"2550"}));
    EXPECT_EQ(ReportParams::yearList(QDate(2006, 9, 30)), QStringList());
}

TEST(ReportParams, ApplyGivesProfileAndYearByNameIgnoringCase)
{
    ManualClock clock; // 5 November 2014
    ReportParams params([] { return profile(); }, clock);
    params.buildYearList();
    QList<int> selected;
    // Records each selection signal, to show below that asking for profile values emits none and
    // that the first use of a year emits exactly one.
    QObject::connect(&params, &ReportParams::selectedIndexChanged, &params, [&](int i) { selected << i; });

    EXPECT_EQ(params.paramValue(QStringLiteral("HOSCODE")), QStringLiteral("10669"));
    EXPECT_EQ(params.paramValue(QStringLiteral("hosname")), QStringLiteral("โรงพยาบาลทดสอบ"));
    EXPECT_EQ(params.paramValue(QStringLiteral("SubDistCode")), QStringLiteral("01"));
    EXPECT_EQ(params.paramValue(QStringLiteral("distcode")), QStringLiteral("02"));
    EXPECT_EQ(params.paramValue(QStringLiteral("provcode")), QStringLiteral("65"));
    // The profile does hold "05" here, yet the answer is empty: hostype is treated like the
    // unknown name "other".
    EXPECT_EQ(params.paramValue(QStringLiteral("hostype")), QString());
    EXPECT_EQ(params.paramValue(QStringLiteral("other")), QString());
    // The empty text, not a null one, which Qt would bind as SQL NULL.
    EXPECT_FALSE(params.paramValue(QStringLiteral("other")).isNull());
    EXPECT_FALSE(params.paramValue(QStringLiteral("hostype")).isNull());
    EXPECT_EQ(selected.count(), 0);

    // No year selected: the first entry gets selected, visibly.
    EXPECT_EQ(params.paramValue(QStringLiteral("rep_year")), QStringLiteral("2015"));
    EXPECT_EQ(params.selectedIndex(), 0);
    EXPECT_EQ(selected, QList<int>({0}));

    // The list holds Buddhist years but the parameter is a Gregorian one: 2557 - 543 = 2014.
    params.setSelectedIndex(params.years().indexOf(QStringLiteral("2557")));
    EXPECT_EQ(params.paramValue(QStringLiteral("rep_year")), QStringLiteral("2014"));
    EXPECT_EQ(params.paramValue(QStringLiteral("REP_GOVYEAR")), QStringLiteral("2014"));
}

TEST(ReportParams, ProfileIsReadWhenNeeded)
{
    ManualClock clock;
    HospitalProfile current = profile();
    ReportParams params([&] { return current; }, clock);
    // The callback captures by reference, so this change after construction must show; a profile
    // copied in the constructor would still give "10669". clear() also makes the string null, and
    // the answer must be empty but not null.
    current.hoscode.clear();
    EXPECT_EQ(params.paramValue(QStringLiteral("hoscode")), QString());
    EXPECT_FALSE(params.paramValue(QStringLiteral("hoscode")).isNull());
}

TEST(ReportParams, ListShowsValuesWithoutChangingTheSelection)
{
    ManualClock clock;
    ReportParams params([] { return profile(); }, clock);
    params.buildYearList();
    Script script;
    // Unlike paramValue, the list matches names with their case, so HOSCODE shows the text "Null"
    // just as the unknown misc does. The second :hoscode adds no row.
    const QString sql = QStringLiteral(
        "SELECT :hoscode, :HOSCODE, :rep_year, :rep_govyear, :hosname, :misc FROM t WHERE a = :hoscode");
    using Row = ReportParams::Row;

    // With no year selected the rows show the fiscal year of the clock's date, 2015, and the index
    // checked below stays at -1.
    const QList<Row> unselected = params.paramRows(&script, sql);
    EXPECT_EQ(unselected,
              QList<Row>({{"hoscode", "10669"},
                          {"HOSCODE", "Null"},
                          {"rep_year", "2015"},
                          {"rep_govyear", "2015"},
                          {"hosname", "โรงพยาบาลทดสอบ"},
                          {"misc", "Null"}}));
    EXPECT_EQ(params.selectedIndex(), -1);
    ASSERT_TRUE(script.paramReader); // the script keeps its reader
    EXPECT_EQ(script.paramReader->sql(), sql);

    // March 2015 is still fiscal 2015, so the value stays the same although the calendar year has
    // changed.
    clock.set(QDateTime(QDate(2015, 3, 5), QTime(8, 0)));
    EXPECT_EQ(params.paramRows(&script, QStringLiteral(":rep_year")), QList<Row>({{"rep_year", "2015"}}));

    params.setSelectedIndex(params.years().indexOf(QStringLiteral("2557")));
    EXPECT_EQ(params.paramRows(&script, QStringLiteral(":rep_year,:rep_govyear")),
              QList<Row>({{"rep_year", "2014"}, {"rep_govyear", "2014"}}));

    // No parameters, or no script to hold the reader, gives an empty list.
    EXPECT_TRUE(params.paramRows(&script, QStringLiteral("SELECT 1")).isEmpty());
    EXPECT_TRUE(params.paramRows(nullptr, sql).isEmpty());
}
