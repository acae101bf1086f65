// Plan strings through the cron engine: parse, match and look for the next
// moments from a few starting points (a daylight-saving zone included).
#include "FuzzCommon.h"
#include "schedule/CronPlan.h"
#include "schedule/PlanString.h"
#include "util/Error.h"

#include <QTimeZone>
#include <cstdlib>

// Parses the input as a plan and chains up to three nextAfter calls from each start, aborting when
// a moment is not later than the one before it or does not satisfy the plan's own matches; refused
// text ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    if (size > 4096)
        return 0;
    const QString text = fuzz::text(data, size);
    (void)qv::weekDaysFromList(text);
    qv::CronPlan plan;
    try {
        plan = qv::CronPlan::parse(text);
    } catch (const qv::Error &) {
        return 0;
    }
    static const QTimeZone berlin("Europe/Berlin");
    // One second before Berlin's clocks go from 02:00 to 03:00, a 02:30 that occurs twice that
    // night, and one second before a leap day.
    const QDateTime starts[] = {
        QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59), berlin),
        QDateTime(QDate(2026, 10, 25), QTime(2, 30), berlin),
        QDateTime(QDate(2024, 2, 28), QTime(23, 59, 59), QTimeZone::utc()),
    };
    for (const QDateTime &from : starts) {
        QDateTime at = from;
        for (int i = 0; i < 3; ++i) {
            const QDateTime next = plan.nextAfter(at);
            if (!next.isValid())
                break;
            // Equality fails too, since a repeated moment would leave the chain standing still.
            if (next <= at || !plan.matches(next)) {
                fprintf(stderr, "nextAfter gave %s after %s for '%s'\n", qPrintable(next.toString(Qt::ISODate)),
                        qPrintable(at.toString(Qt::ISODate)), qPrintable(text));
                abort();
            }
            at = next;
        }
    }
    return 0;
}
