#include "util/LogPage.h"

#include <gtest/gtest.h>

#include "util/Clock.h"

using namespace qv;

namespace {

QString numbered(qsizetype n)
{
    return QStringLiteral("line %1").arg(n);
}

qsizetype charsOf(const QStringList &lines)
{
    qsizetype n = 0;
    for (const QString &line : lines)
        n += line.size();
    return n;
}

} // namespace

// A resident program writes on its pages for weeks: a page keeps the newest
// lines, in order, within its bounds, and its views hear when the oldest
// went (a slice at a time, not once a line).
TEST(LogPage, KeepsTheNewestLinesWithinItsBounds)
{
    ManualClock clock(QDateTime(QDate(2014, 11, 5), QTime(9, 0)));
    const struct
    {
        const char *name;
        qsizetype lineLength; // 0: short numbered lines
        qsizetype count;
        int maxReplaced; // a view shows the page again at most this often
    } cases[] = {
        {"many short lines", 0, 3 * LogPage::MaxLines + 7, 30},
        {"long lines", 10000, 3 * LogPage::MaxChars / 10000, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogPage page(clock);
        int added = 0;
        int replaced = 0;
        QObject::connect(&page, &LogPage::lineAdded, [&] { ++added; });
        QObject::connect(&page, &LogPage::replaced, [&] { ++replaced; });
        for (qsizetype i = 0; i < c.count; ++i)
            page.add(c.lineLength ? numbered(i).leftJustified(c.lineLength, QLatin1Char('.')) : numbered(i));

        const QStringList &lines = page.lines();
        EXPECT_EQ(added, c.count) << "every line is still announced as it comes";
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_LE(lines.size(), LogPage::MaxLines);
        EXPECT_LE(charsOf(lines), LogPage::MaxChars);
        EXPECT_GE(lines.size(), c.count / 4) << "the bounds are not reached by dropping nearly everything";
        // A contiguous run of the newest lines.
        const qsizetype first = c.count - lines.size();
        for (qsizetype i = 0; i < lines.size(); ++i)
            ASSERT_TRUE(lines.at(i).startsWith(numbered(first + i) + (c.lineLength ? "." : "")))
                << lines.at(i).left(40).toStdString();
        EXPECT_GT(replaced, 0);
        EXPECT_LE(replaced, c.maxReplaced) << "the oldest lines go a slice at a time";
    }
}

// A script's copy put back, or a single line longer than the page keeps:
// the newest text stays.
TEST(LogPage, PutBackAndOversizedLines)
{
    ManualClock clock(QDateTime(QDate(2014, 11, 5), QTime(9, 0)));
    LogPage page(clock);
    QStringList copy;
    for (qsizetype i = 0; i < LogPage::MaxLines + 100; ++i)
        copy << numbered(i);
    page.setLines(copy);
    EXPECT_LE(page.lines().size(), LogPage::MaxLines);
    EXPECT_EQ(page.lines().last(), copy.last());

    const QString huge(LogPage::MaxChars + 10, QLatin1Char('x'));
    page.add(huge);
    ASSERT_EQ(page.lines().size(), 1);
    EXPECT_EQ(page.lines().first(), huge);
    page.add(QStringLiteral("next"));
    EXPECT_EQ(page.lines(), QStringList{QStringLiteral("next")});

    page.clear();
    page.add(QStringLiteral("after clearing"));
    EXPECT_EQ(page.text(), QStringLiteral("after clearing"));
}
