#include "schedule/PlanString.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

ScheduleSettings at(int hour, int minute, ScheduleType type)
{
    ScheduleSettings s;
    s.type = type;
    s.start = QDateTime(QDate(2014, 11, 5), QTime(hour, minute));
    return s;
}

std::array<bool, 7> days(std::initializer_list<int> numbers)
{
    std::array<bool, 7> d{};
    for (int n : numbers)
        d[size_t(n - 1)] = true;
    return d;
}

} // namespace

TEST(PlanString, BuildsThePlanForEveryType)
{
    struct Case
    {
        const char *what;
        ScheduleSettings settings;
        const char *plan;
    };
    std::vector<Case> cases;
    auto add = [&](const char *what, ScheduleSettings s, const char *plan) { cases.push_back({what, s, plan}); };

    add("daily every day", at(8, 5, ScheduleType::Daily), "0 5 8 * * * *");
    {
        auto s = at(8, 5, ScheduleType::Daily);
        s.everyDays = 3;
        add("daily every 3 days", s, "0 5 8 */3 * * *");
        s.everyDays = 2;
        add("daily every 2 days", s, "0 5 8 */2 * * *");
        s.everyDays = 0; // an empty stored loop
        add("daily loop 0 is every day", s, "0 5 8 * * * *");
    }
    {
        auto s = at(8, 5, ScheduleType::Weekly);
        s.weekDays = days({1, 3, 5});
        add("weekly Mon Wed Fri", s, "0 5 8 * * 1,3,5 *");
        s.weekDays = days({7});
        add("weekly Sunday", s, "0 5 8 * * 7 *");
    }
    {
        auto s = at(8, 5, ScheduleType::Monthly);
        s.monthDay = 15;
        add("monthly on the 15th", s, "0 5 8 15 * * *");
        s.monthlyOnWeekday = true;
        s.monthWeekday = 1; // Tuesday
        s.monthWeek = 1;    // second
        add("monthly second Tuesday", s, "0 5 8 8,9,10,11,12,13,14 * 2 *");
        s.monthWeekday = 6;
        s.monthWeek = 0;
        add("monthly first Sunday", s, "0 5 8 1,2,3,4,5,6,7 * 7 *");
        s.monthWeekday = 4;
        s.monthWeek = 3;
        add("monthly fourth Friday runs to 31", s, "0 5 8 22,23,24,25,26,27,28,29,30,31 * 5 *");
    }
    {
        auto s = at(8, 5, ScheduleType::Once);
        s.onceDate = QDate(2015, 1, 31);
        add("once on 31 January 2015", s, "0 5 8 31 1 * 2015");
    }
    add("midnight start", at(0, 0, ScheduleType::Daily), "0 0 0 * * * *");
    add("no type", at(8, 5, ScheduleType::None), "");

    for (const auto &c : cases)
        EXPECT_EQ(buildPlanString(c.settings), QString::fromLatin1(c.plan)) << c.what;
}

TEST(PlanString, WeekDayListBothWays)
{
    EXPECT_EQ(weekDayList(days({1, 3, 5})), "1,3,5");
    EXPECT_EQ(weekDayList(days({})), "*");
    EXPECT_EQ(weekDaysFromList("1,3,5"), days({1, 3, 5}));
    EXPECT_EQ(weekDaysFromList("7, 2,9,x,"), days({2, 7}));
    EXPECT_EQ(weekDaysFromList(""), days({}));
}

TEST(PlanString, ClosingChecksWeeklyDaysAndKeepsStoredPlanWithoutType)
{
    auto weekly = at(8, 5, ScheduleType::Weekly);
    weekly.weekDays = days({});
    weekly.planString = "0 0 9 * * 2 *";
    QString message;
    EXPECT_FALSE(closeTaskSettings(weekly, &message));
    EXPECT_EQ(message, QStringLiteral("กรุณาระบุวันอย่างน้อย 1 วัน!"));
    EXPECT_EQ(weekly.planString, "0 0 9 * * 2 *");

    weekly.weekDays = days({2, 4});
    EXPECT_TRUE(closeTaskSettings(weekly, &message));
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(weekly.planString, "0 5 8 * * 2,4 *");

    // A weekly type without days is left by choosing another type.
    weekly.weekDays = days({});
    weekly.type = ScheduleType::Daily;
    EXPECT_TRUE(closeTaskSettings(weekly));
    EXPECT_EQ(weekly.planString, "0 5 8 * * * *");

    auto none = at(10, 0, ScheduleType::None);
    none.planString = "0 5 8 15 * * *";
    EXPECT_FALSE(taskOkEnabled(none));
    EXPECT_TRUE(closeTaskSettings(none));
    EXPECT_EQ(none.planString, "0 5 8 15 * * *");
}

TEST(PlanString, PauseAndCaptions)
{
    auto s = at(8, 5, ScheduleType::Monthly);
    EXPECT_TRUE(scheduleControlsEnabled(s));
    EXPECT_TRUE(taskOkEnabled(s));
    s.paused = true;
    EXPECT_FALSE(scheduleControlsEnabled(s));
    EXPECT_TRUE(taskOkEnabled(s)); // a paused schedule can still be saved
    EXPECT_EQ(scheduleGroupCaption(ScheduleType::Daily), QStringLiteral("ตั้งการทำงานรายวัน"));
    EXPECT_EQ(scheduleGroupCaption(ScheduleType::Weekly), QStringLiteral("ตั้งการทำงานรายสัปดาห์"));
    EXPECT_EQ(scheduleGroupCaption(ScheduleType::Monthly), QStringLiteral("ตั้งการทำงานรายเดือน"));
    EXPECT_EQ(scheduleGroupCaption(ScheduleType::Once), QStringLiteral("ตั้งการทำงานครั้งเดียว"));
    EXPECT_EQ(scheduleGroupCaption(ScheduleType::None), QString());
}

TEST(PlanString, AdvancedOptionsChangeStartDateAndEnd)
{
    auto s = at(8, 5, ScheduleType::Daily);
    const QDateTime now(QDate(2014, 11, 5), QTime(9, 30));

    auto view = advancedOptionsView(s, now);
    EXPECT_FALSE(view.endChecked);
    EXPECT_EQ(view.endPicker, now);

    applyAdvancedOptions(s, QDate(2015, 2, 1), true, QDateTime(QDate(2015, 3, 1), QTime(17, 0)));
    EXPECT_EQ(s.start, QDateTime(QDate(2015, 2, 1), QTime(8, 5)));
    EXPECT_EQ(s.endDate, QDateTime(QDate(2015, 3, 1), QTime(17, 0)));
    view = advancedOptionsView(s, now);
    EXPECT_TRUE(view.endChecked);
    EXPECT_EQ(view.endPicker, s.endDate);

    applyAdvancedOptions(s, QDate(2015, 2, 2), false, QDateTime(QDate(2015, 3, 1), QTime(17, 0)));
    EXPECT_TRUE(isUnsetDateTime(s.endDate));
    EXPECT_EQ(s.start.date(), QDate(2015, 2, 2));
}
