/*
 * Checks splitting, file size texts and elapsed time texts against tables of inputs and exact
 * results. The loops use EXPECT and print the input, so one wrong row does not hide the rows after
 * it.
 */
#include "util/TextHelpers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

struct ExplodeCase
{
    const char *delimiter;
    const char *text;
    // 0 means no limit, a positive number keeps that many parts from the front and drops the rest,
    // and a negative one gives an empty list.
    int limit;
    QStringList expected;
};

} // namespace

TEST(TextHelpers, ExplodeTextExamples)
{
    // Empty text gives no parts at all, while a delimiter at either end gives an empty part.
    // Matches are taken from the left without overlap: "aaa" split by "aa" matches at 0, continues
    // at 2 and gives "" and "a".
    const ExplodeCase cases[] = {
        {",", "a,b,c", 0, {"a", "b", "c"}},
        {",", "a,b,c", 2, {"a", "b"}},
        {",", "a,,b", 0, {"a", "", "b"}},
        {",", "a,", 0, {"a", ""}},
        {",", ",a", 0, {"", "a"}},
        {",,,,", "a,", 0, {"a,"}},
        {"::", "a::b", 0, {"a", "b"}},
        {",", "", 0, {}},
        {"", "", 0, {}},
        {"", "abc", 0, {"abc"}},
        {",", "a,b", -1, {}},
        {"ab", "xabyabz", 0, {"x", "y", "z"}},
        {"aa", "aaa", 0, {"", "a"}},
        {",", "http://a/,http://b/,", 0, {"http://a/", "http://b/", ""}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(explodeText(QString::fromUtf8(c.delimiter), QString::fromUtf8(c.text), c.limit), c.expected)
            << "delimiter [" << c.delimiter << "] text [" << c.text << "] limit " << c.limit;
    }
}

TEST(TextHelpers, FormatByteSizeExamples)
{
    // A unit starts just above its threshold: 1024 is still bytes, and 1025 / 1024 = 1.001 is
    // shown as "1 KB". Zero gives no digit at all. The largest values do not fit in 32 bits.
    const std::pair<qint64, const char *> cases[] = {
        {0, " bytes"},
        {1, "1 bytes"},
        {1024, "1024 bytes"},
        {1025, "1 KB"},
        {1536, "1.5 KB"},
        {1048576, "1024 KB"},
        {1048577, "1 MB"},
        {1073741824, "1024 MB"},
        {3221225472LL, "3 GB"},
        {5LL * 1073741824LL, "5 GB"},
        {1288490189LL, "1.2 GB"},
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(formatByteSize(bytes), QString::fromUtf8(expected)) << bytes;
}

TEST(TextHelpers, FileSizeTextOfMissingAndSparseFile)
{
    QTemporaryDir dir;
    EXPECT_EQ(fileSizeText(dir.filePath("missing.zip")), "#unknow");
    // A folder exists but is not a file, so it gets the same text as a missing one.
    EXPECT_EQ(fileSizeText(dir.path()), "#unknow");

    // A sparse 5 GB file checks the 64-bit size without writing 5 GB.
    QFile big(dir.filePath("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(5LL * 1073741824LL));
    big.close();
    EXPECT_EQ(fileSizeText(big.fileName()), "5 GB");
}

TEST(TextHelpers, ElapsedTextExamples)
{
    // 93784005 is 86400000 (one day) + 7200000 (2 h) + 180000 (3 min) + 4000 + 5. The day part
    // appears only from a full day on, and negative times count as zero.
    const std::pair<qint32, const char *> cases[] = {
        {0, "00:00:00:000"},
        {-5, "00:00:00:000"},
        {1500, "00:00:01:500"},
        {3723004, "01:02:03:004"},
        {93784005, "01 วัน 02:03:04:005"},
        {86400000, "01 วัน 00:00:00:000"},
    };
    for (const auto &[ms, expected] : cases)
        EXPECT_EQ(elapsedText(ms), QString::fromUtf8(expected)) << ms;
}
