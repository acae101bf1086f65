#include "run/ResultSpill.h"
#include "util/Error.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

namespace {

// Row r of the fixture: a number, a text whose length crosses the one-byte
// length prefix and (once) the reader's buffer, a null every third row and
// an empty text every fifth.
QByteArray textOf(qint64 r)
{
    const qsizetype n = r == 700 ? (3 << 20) : r % 300;
    return QByteArray::number(r) + ":" + QByteArray(n, char('a' + r % 26));
}

void expectRow(ResultSpillReader &reader, qint64 r)
{
    ASSERT_EQ(reader.at(), r);
    EXPECT_EQ(reader.text(0).toByteArray(), QByteArray::number(r));
    EXPECT_EQ(reader.text(1).toByteArray(), textOf(r)) << r;
    EXPECT_EQ(reader.isNull(2), r % 3 == 0) << r;
    EXPECT_TRUE(reader.isNull(2) ? reader.text(2).data() == nullptr : reader.text(2).data() != nullptr);
    EXPECT_EQ(reader.text(2).size(), (r % 3 == 0 || r % 5 == 0) ? 0 : 1) << r;
}

} // namespace

// The rows come back as written, null apart from empty, in order and by
// number (backwards, across index steps, within a block), by readers of
// their own; the file goes with the spill.
TEST(ResultSpill, RowsComeBackAsWrittenInOrderAndByNumber)
{
    QTemporaryDir dir;
    QString path;
    const qint64 rows = 3 * ResultSpill::IndexEvery + 17;
    {
        ResultSpill spill(dir.filePath(QStringLiteral("Tmp")), 3);
        for (qint64 r = 0; r < rows; ++r) {
            spill.add(QByteArray::number(r));
            spill.add(textOf(r));
            spill.add(r % 3 == 0 ? QByteArrayView() : r % 5 == 0 ? QByteArrayView("", 0) : QByteArrayView("x"));
            spill.endRow();
        }
        spill.finish();
        path = spill.path();
        EXPECT_TRUE(QFile::exists(path));
        EXPECT_EQ(spill.rowCount(), rows);

        std::unique_ptr<ResultSpillReader> walk = spill.reader();
        for (qint64 r = 0; r < rows; ++r) {
            ASSERT_TRUE(walk->next()) << r;
            expectRow(*walk, r);
        }
        EXPECT_FALSE(walk->next());

        std::unique_ptr<ResultSpillReader> jump = spill.reader();
        for (const qint64 r : {rows - 1, 0LL, 701LL, 700LL, 255LL, 256LL, 300LL, 299LL, 768LL, rows - 1}) {
            ASSERT_TRUE(jump->seek(r)) << r;
            ASSERT_TRUE(jump->next()) << r;
            expectRow(*jump, r);
        }
        EXPECT_FALSE(jump->seek(rows));
        EXPECT_FALSE(jump->seek(-1));
    }
    EXPECT_FALSE(QFile::exists(path)) << "the scratch file outlived its result";
}

TEST(ResultSpill, FolderThatCannotBeMadeFailsWithItsName)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        ResultSpill spill(dir.filePath(QStringLiteral("file/Tmp")), 1);
        FAIL() << "a spill without a file";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("file"))) << e.message().toStdString();
    }
}
