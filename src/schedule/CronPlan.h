#pragma once

#include <QDateTime>
#include <QString>
#include <bitset>

namespace qv {

// A seven-field plan: second, minute, hour, day of month, month, day of
// week (Monday 1 .. Sunday 7) and year (1900 .. 3000), separated by blanks.
// A field is "*", "*/k" (the field's first value and every k-th after it),
// a number, or a comma list of numbers. A moment matches when every field
// matches, so a day must satisfy both the day-of-month and the day-of-week
// field. Moments are wall-clock times in the zone of the date-times
// given.
class CronPlan
{
public:
    static constexpr int FirstYear = 1900;
    static constexpr int LastYear = 3000;

    CronPlan() = default; // no plan: matches nothing

    // Throws qv::Error naming the plan and the faulty field.
    static CronPlan parse(const QString &text);

    bool isValid() const { return m_valid; }
    const QString &text() const { return m_text; }

    bool matches(const QDateTime &moment) const;

    // The first whole second that matches, lies strictly after both `after`
    // and `validFrom`, and not after `validTo`. An unset validFrom/validTo
    // (invalid or the stores' zero date-time) means no bound. Returns an
    // invalid QDateTime when there is no such moment.
    QDateTime nextAfter(const QDateTime &after, const QDateTime &validFrom = QDateTime(),
                        const QDateTime &validTo = QDateTime()) const;

private:
    bool dayMatches(const QDate &date) const;

    bool m_valid = false;
    QString m_text;
    std::bitset<60> m_second;
    std::bitset<60> m_minute;
    std::bitset<24> m_hour;
    std::bitset<32> m_day;    // 1..31
    std::bitset<13> m_month;  // 1..12
    std::bitset<8> m_weekday; // 1..7
    std::bitset<LastYear - FirstYear + 1> m_year;
};

} // namespace qv
