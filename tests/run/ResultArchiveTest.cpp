#include "run/ResultArchive.h"
#include "util/Error.h"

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
    QRandomGenerator gen(seed);
    QByteArray b;
    b.reserve(size);
    const QByteArray row = QStringLiteral("\"10669\",\"ผู้ป่วย, ทดสอบ\",\"2014-11-05 14:30:12\",\"").toUtf8();
    while (b.size() < size) {
        if (gen.bounded(8) == 0) {
            for (int i = 0; i < 300; ++i)
                b.append(char(gen.generate()));
        } else {
            b += row + QByteArray::number(gen.bounded(100000)) + "\"\r\n";
        }
    }
    b.truncate(size);
    return b;
}

QByteArray noise(qsizetype size)
{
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
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive});
    unzip.waitForFinished(60000);
    c.unzipOk = unzip.exitStatus() == QProcess::NormalExit && unzip.exitCode() == 0;
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys, zipfile, hashlib\n"
                             "z = zipfile.ZipFile(sys.argv[1])\n"
                             "assert z.testzip() is None\n"
                             "[i] = z.infolist()\n"
                             "print(i.compress_type, i.filename, hashlib.sha256(z.read(i)).hexdigest())\n"),
              archive});
    py.waitForFinished(60000);
    c.python = QString::fromUtf8(py.readAllStandardOutput() + py.readAllStandardError()).trimmed();
    return c;
}

QString sha256(const QByteArray &b)
{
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
    const Case cases[] = {
        {"empty", QByteArray(), 0},
        {"a few rows", sample(4000, 1), 8},
        {"a block less one", sample(MiB - 1, 2), 8},
        {"exactly one block", sample(MiB, 3), 8},
        {"exactly two blocks", sample(2 * MiB, 4), 8},
        {"two blocks and a byte", sample(2 * MiB + 1, 5), 8},
        {"several blocks", sample(5 * MiB + 12345, 6), 8},
        {"noise, larger when deflated", noise(3 * MiB / 2), 0},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString csv = dir.filePath(QStringLiteral("in.csv"));
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.data);
        f.close();
        const QString archive = dir.filePath(QStringLiteral("out.zip"));
        ResultArchive::pack(archive, csv, QStringLiteral("15_10669.csv"));
        const Checked r = check(archive);
        EXPECT_TRUE(r.unzipOk);
        EXPECT_EQ(r.python.toStdString(), QStringLiteral("%1 15_10669.csv %2").arg(c.method).arg(sha256(c.data)).toStdString());
        if (c.method == 8)
            EXPECT_LT(QFile(archive).size(), c.data.size());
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
    EXPECT_THROW(ResultArchive::pack(archive, dir.filePath(QStringLiteral("none.csv")), QStringLiteral("a.csv")), Error);
    EXPECT_FALSE(QFile::exists(archive));
}
