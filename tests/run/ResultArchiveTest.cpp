/*
 * Checks the zip archives made from a result's CSV in three ways: packing a finished file,
 * building the archive from pieces while the file is written, and the export that writes both in
 * one pass. The archives are read back by the external programs unzip and python3, which have to
 * be installed. Test data comes from seeded generators, with sizes chosen around multiples of 1
 * MiB. A builder takes its pieces through add and is completed by finish; one that is dropped
 * earlier, or whose bytes do not match the file, must leave nothing behind.
 */
#include "run/ResultArchive.h"
#include "run/CsvExport.h"
#include "run/SubmitCommand.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/LogPage.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace qv;

namespace {

constexpr qsizetype MiB = 1 << 20;

// Compressible text with stretches of noise, so blocks differ and
// matches cross block boundaries.
QByteArray sample(qsizetype size, quint32 seed)
{
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator gen(seed);
    QByteArray b;
    b.reserve(size);
    const QByteArray row = QStringLiteral("\"10669\",\"ผู้ป่วย, ทดสอบ\",\"2014-11-05 14:30:12\",\"").toUtf8();
    while (b.size() < size) {
        // About one turn in eight adds 300 random bytes; the others add a CSV row that differs in
        // its number alone.
        if (gen.bounded(8) == 0) {
            for (int i = 0; i < 300; ++i)
                b.append(char(gen.generate()));
        } else {
            b += row + QByteArray::number(gen.bounded(100000)) + "\"\r\n";
        }
    }
    // The loop adds whole pieces and overshoots, and the block-edge cases depend on the exact
    // size.
    b.truncate(size);
    return b;
}

QByteArray noise(qsizetype size)
{
    // Left uninitialized because the loop below writes each byte. Random bytes hardly compress,
    // which drives the archive to its stored form.
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (char &c : b)
        c = char(gen.generate());
    return b;
}

struct Checked
{
    bool unzipOk = false;
    QString python; // "<method> <name> <sha256>" or the error
};

// Both readers the archive must satisfy: unzip's own test, and Python's
// zipfile reading the single entry back.
Checked check(const QString &archive)
{
    Checked c;
    QProcess unzip;
    // "-t" tests the entries against their checksums without extracting them, and "-qq" keeps the
    // output quiet.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive});
    unzip.waitForFinished(60000);
    c.unzipOk = unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
    QProcess py;
    // "[i] = z.infolist()" raises an error unless the archive has exactly one entry. The printed
    // line carries the method, the name and the hash, so one comparison in the test covers all
    // three.
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys, zipfile, hashlib\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "assert z.testzip() is None\n"
                             "[i] = z.infolist()\n"
                             "print(i.compress_type, i.filename, hashlib.sha256(z.read(i)).hexdigest())\n"),
              archive});
    py.waitForFinished(60000);
    // Standard error is joined on, so a Python traceback appears in the failure message in place
    // of the expected line.
    c.python = QString::fromUtf8(py.readAllStandardOutput() + py.readAllStandardError()).trimmed();
    return c;
}

QString sha256(const QByteArray &b)
{
    // toHex gives lower-case digits like Python's hexdigest, so the two can be compared as text.
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(ResultArchive, RoundTripsThroughStandardReaders)
{
    struct Case
    {
        const char *what;
        QByteArray data;
        int method; // 8 deflated, 0 stored
    };
    // The method is part of what is tested: data that deflating does not make smaller, the empty
    // file and the noise, has to be stored. The sizes sit just below, on and just above block
    // ends, where a final block could be lost or written twice.
    const Case cases[] = {
        {"empty", QByteArray(), 0},
        {"a few rows", sample(4000, 1), 8},
        {"a block less one", sample(MiB - 1, 2), 8},
        {"exactly one block", sample(MiB, 3), 8},
        {"exactly two blocks", sample(2 * MiB, 4), 8},
        {"two blocks and a byte", sample(2 * MiB + 1, 5), 8},
        {"several blocks", sample(5 * MiB + 12345, 6), 8},
        // Enough block ends that they fall on each bit of a byte.
        {"many blocks", sample(24 * MiB + 7, 10), 8},
        {"noise, larger when deflated", noise(3 * MiB / 2), 0},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases reuse the same two paths, so the CSV is opened with Truncate and pack has to
        // replace the archive of the case before.
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.data);
        // Closing flushes the buffered bytes; pack opens the file by its path and would otherwise
        // miss the tail.
        f.close();
        const QString archive = dir.filePath(QStringLiteral("out.zip"));
        ResultArchive::pack(archive, csv, QStringLiteral("15_10669.csv"));
        const Checked r = check(archive);
        EXPECT_TRUE(r.unzipOk);
        // For the first deflated case this reads "8 15_10669.csv" and the hash: the entry bears
        // the name passed to pack, not "in.csv".
        EXPECT_EQ(r.python.toStdString(),
                  QStringLiteral("%1 15_10669.csv %2").arg(c.method).arg(sha256(c.data)).toStdString());
        // Stored entries are left out, as the zip headers make their archive larger than the data.
        if (c.method == 8) {
            EXPECT_LT(QFile(archive).size(), c.data.size());
        }
    }
}

TEST(ResultArchive, ReplacesAnExistingArchive)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    const QByteArray data = sample(3 * MiB, 9);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    const QString archive = dir.filePath(QStringLiteral("out.zip"));
    QFile old(archive);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // If the old file were overwritten without being cut, its remaining bytes would follow the new
    // archive, and zip readers look for the directory at the end of the file.
    old.write(QByteArray(10 * MiB, 'x')); // longer than the new archive
    old.close();
    ResultArchive::pack(archive, csv, QStringLiteral("a.csv"));
    const Checked r = check(archive);
    EXPECT_TRUE(r.unzipOk);
    EXPECT_EQ(r.python.toStdString(), QStringLiteral("8 a.csv %1").arg(sha256(data)).toStdString());
}

TEST(ResultArchive, MissingInputThrowsAndLeavesNoArchive)
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("out.zip"));
    EXPECT_THROW(ResultArchive::pack(archive, dir.filePath(QStringLiteral("none.csv")), QStringLiteral("a.csv")),
                 Error);
    // The path must stay free after the error, so that no partial file can be taken for a result.
    EXPECT_FALSE(QFile::exists(archive));
}

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives a marker text, so it is not mistaken for an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // ASSERT macros need a function that returns void, and a failure here ends this helper, not
    // the test that called it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(data), data.size());
}

} // namespace

// Built from pieces of any size while the file is written, the archive is
// the one packing the finished file gives, byte for byte.
TEST(ResultArchive, BuiltWhileWrittenEqualsPackedFile)
{
    // Covers no data at all, less than a block, exactly one, three blocks and a byte, and data
    // that does not compress.
    const QByteArray cases[] = {QByteArray(), sample(100, 11), sample(MiB, 12), sample(3 * MiB + 1, 13),
                                noise(MiB + 5)};
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    const QString packed = dir.filePath(QStringLiteral("packed.zip"));
    const QString built = dir.filePath(QStringLiteral("built.zip"));
    for (const QByteArray &data : cases) {
        SCOPED_TRACE(data.size());
        {
            ArchiveBuilder builder(built, QStringLiteral("1001.csv"));
            QFile f(csv);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // Uneven pieces, as the CSV writer hands them over.
            for (qsizetype at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 7 % 999983 + 1) {
                // Piece sizes run 1, 8, 57, 400, 2801 and so on, each seven times the last plus
                // one, wrapped below a million, so their ends fall at odd places within the
                // blocks. qMin cuts the last piece to what is left; with empty data the loop does
                // not run and finish is called with nothing added.
                const QByteArrayView part = QByteArrayView(data).sliced(at, qMin(piece, data.size() - at));
                ASSERT_EQ(f.write(part.data(), part.size()), part.size());
                builder.add(part);
            }
            // Must come before finish, which checks the bytes it was given against the file at
            // this path.
            f.close();
            builder.finish(csv);
        }
        ResultArchive::pack(packed, csv, QStringLiteral("1001.csv"));
        const QByteArray expected = readAll(packed);
        EXPECT_EQ(readAll(built), expected);
        EXPECT_TRUE(check(built).unzipOk);
    }
}

TEST(ResultArchive, UnfinishedOrMismatchedBuildLeavesNoArchive)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("in.csv"));
    const QString archive = dir.filePath(QStringLiteral("out.zip"));
    const QByteArray data = sample(2 * MiB + 3, 14);
    writeAll(csv, data);
    {
        ArchiveBuilder builder(archive, QStringLiteral("a.csv"));
        // Goes past the first MiB, so a whole block has been handed over by the time the builder
        // is dropped.
        builder.add(QByteArrayView(data).first(MiB + 10));
    } // abandoned, as when the export fails
    EXPECT_FALSE(QFile::exists(archive));
    {
        // Bytes that are not the file kept must not go out as its archive.
        ArchiveBuilder builder(archive, QStringLiteral("a.csv"));
        // The file holds 2 MiB + 3 bytes but the builder gets just the first MiB, so finish has to
        // refuse.
        builder.add(QByteArrayView(data).first(MiB));
        EXPECT_THROW(builder.finish(csv), Error);
    }
    EXPECT_FALSE(QFile::exists(archive));
}

namespace {

// An in-memory result for the export: it makes each value from the current row number, so a large
// table needs no storage.
class RowsSource : public CsvSource
{
public:
    int rows = 0;
    // Stands before the first row until first() or next() is called.
    int row = -1;
    int fieldCount() const override { return 2; }
    QString fieldName(int i) const override { return i == 0 ? QStringLiteral("id") : QStringLiteral("name"); }
    QMetaType fieldType(int i) const override
    {
        return i == 0 ? QMetaType::fromType<int>() : QMetaType::fromType<QString>();
    }
    int recordCount() const override { return rows; }
    // Returns to row 0, so the same source can be exported again; with no rows it reports false at
    // once.
    bool first() override { return (row = 0) < rows; }
    bool next() override { return ++row < rows; }
    QVariant value(int i) const override
    {
        // The comma and the quotes force the CSV writer to quote and escape, and the Thai letters
        // add multi-byte text.
        return i == 0 ? QVariant(row) : QVariant(QStringLiteral("ผู้ป่วย, \"%1\"").arg(row % 977));
    }
};

} // namespace

// The submission's CSV and its archive, made in one pass: the archive holds
// the CSV that stays in Tmp; a cancelled export leaves no archive.
TEST(ResultArchive, ExportPackedArchivesTheCsvItWrites)
{
    QTemporaryDir dir;
    ManualClock clock;
    LogPage log(clock);
    RowsSource source;
    source.rows = 120000; // a few blocks of CSV
    const QString archive = dir.filePath(QStringLiteral("1001_10669.zip"));
    // Starts negative so that the check for zero or more shows that the export has set it.
    qint64 packMs = -1;
    const QString csv = SubmitCommand::exportPacked(source, QStringLiteral("1001"), dir.path(), archive, log, nullptr,
                                                    &packMs);
    EXPECT_EQ(csv, dir.filePath(QStringLiteral("Tmp/1001.csv")));
    EXPECT_GE(packMs, 0);
    const QByteArray written = readAll(csv);
    // Makes sure the CSV spans more than two blocks; a smaller one would not test the block
    // handling.
    ASSERT_GT(written.size(), 2 * MiB);
    const Checked r = check(archive);
    EXPECT_TRUE(r.unzipOk);
    EXPECT_EQ(r.python.toStdString(), QStringLiteral("8 1001.csv %1").arg(sha256(written)).toStdString());

    // Set before the export starts, so it has to stop on the flag. The watch keeps a pointer to
    // it, so the flag must outlive the call.
    std::atomic_bool cancel{true};
    CsvWatch watch{&cancel, nullptr};
    const QString second = dir.filePath(QStringLiteral("1001_10669_2.zip"));
    EXPECT_THROW(SubmitCommand::exportPacked(source, QStringLiteral("1001"), dir.path(), second, log, &watch, &packMs),
                 Error);
    EXPECT_FALSE(QFile::exists(second));
}
