#include "run/CsvExport.h"
#include "RunFixture.h"
#include "run/ResultModel.h"
#include "run/ScriptQuery.h"
#include "util/Error.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

using namespace qv;

namespace {

// A small in-memory data set.
class TableSource : public CsvSource
{
public:
    QStringList names;
    QList<QMetaType> types;
    QList<QVariantList> rows;
    int row = -1;
    int fieldCount() const override { return int(names.size()); }
    QString fieldName(int i) const override { return names.at(i); }
    QMetaType fieldType(int i) const override { return types.at(i); }
    int recordCount() const override { return int(rows.size()); }
    bool first() override { return (row = 0) < rows.size(); }
    bool next() override { return ++row < rows.size(); }
    QVariant value(int i) const override { return rows.at(row).at(i); }
};

QByteArray csv(std::initializer_list<const char *> lines)
{
    QByteArray out("\xEF\xBB\xBF");
    for (const char *l : lines)
        out += QByteArray(l) + "\r\n";
    return out;
}

} // namespace

TEST(CsvExport, EmptyDataSetGivesHeaderOnlyAndLogsTheCount)
{
    ManualClock clock;
    LogPage log(clock);
    TableSource src;
    src.names = {"a", "b", "c"};
    src.types = {QMetaType::fromType<int>(), QMetaType::fromType<QString>(), QMetaType::fromType<QDate>()};
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    exportToCsv(src, buf, &log);
    EXPECT_EQ(buf.data(), csv({"\"a\",\"b\",\"c\""}));
    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_EQ(log.lines().at(0), QStringLiteral("Exported 0 record(s)"));
    EXPECT_TRUE(log.lines().at(1).startsWith(QStringLiteral("--ใช้เวลาการเตรียมไฟล็ CSV : ")));
    EXPECT_TRUE(log.lines().at(1).endsWith(QStringLiteral(" (H:M:S:MS)")));
    EXPECT_EQ(log.lines().at(2), QString());
}

// A long export tells its progress and stops when cancelled, failing with
// the kind Cancelled (the worker's cancel reaches it between rows).
TEST(CsvExport, WatchedExportReportsRowsAndStopsOnCancel)
{
    TableSource src;
    src.names = {"n"};
    src.types = {QMetaType::fromType<int>()};
    for (int i = 0; i < 20000; ++i)
        src.rows << QVariantList{i};
    std::atomic_bool cancel{false};
    QList<qint64> reported;
    CsvWatch watch{&cancel, [&](qint64 rows) {
                       reported << rows;
                       if (rows >= 8192)
                           cancel = true;
                   }};
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    try {
        exportToCsv(src, buf, nullptr, &watch);
        ADD_FAILURE() << "the export ran to the end";
    } catch (const Error &e) {
        EXPECT_EQ(e.kind(), ErrorKind::Cancelled);
    }
    EXPECT_EQ(reported, (QList<qint64>{4096, 8192}));

    // Not cancelled: the same bytes as without a watch.
    cancel = false;
    reported.clear();
    CsvWatch quiet{&cancel, [&](qint64 rows) { reported << rows; }};
    QBuffer watched, plain;
    watched.open(QIODevice::WriteOnly);
    plain.open(QIODevice::WriteOnly);
    exportToCsv(src, watched, nullptr, &quiet);
    exportToCsv(src, plain, nullptr);
    EXPECT_EQ(watched.data(), plain.data());
    EXPECT_EQ(reported.size(), 4);
}

TEST(CsvExport, FileIsReplacedAndTempNamesStayInTmp)
{
    QTemporaryDir dir;
    TableSource src;
    src.names = {"a"};
    src.types = {QMetaType::fromType<QString>()};
    src.rows = {{QStringLiteral("first run, longer")}};
    const QString path = exportToCsv(src, QStringLiteral("1001"), true, dir.path(), nullptr);
    EXPECT_EQ(path, dir.filePath(QStringLiteral("Tmp/1001.csv")));
    src.rows = {{QStringLiteral("x")}};
    exportToCsv(src, path, false, QString(), nullptr);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), csv({"\"a\"", "\"x\""}));

    for (const QString &bad : {QStringLiteral("../1001"), QStringLiteral(".."), QStringLiteral("a\\b")})
        EXPECT_THROW(exportToCsv(src, bad, true, dir.path(), nullptr), Error) << bad.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("1001.csv"))));
}

// The text of each kind of value, as an in-memory data set gives them.
TEST(CsvExport, ValueTextsByFieldType)
{
    TableSource src;
    src.names = {"d", "dt", "t", "n", "u", "s", "x"};
    src.types = {QMetaType::fromType<QDate>(), QMetaType::fromType<QDateTime>(),  QMetaType::fromType<QTime>(),
                 QMetaType::fromType<int>(),   QMetaType::fromType<qulonglong>(), QMetaType::fromType<QString>(),
                 QMetaType::fromType<double>()};
    src.rows = {{QDate(2014, 11, 5), QDateTime(QDate(2014, 11, 5), QTime(14, 30, 7, 999)), QTime(9, 5, 0), -42,
                 Q_UINT64_C(18446744073709551615), QStringLiteral("นิด \"หน่อย\", ok"), 1.5},
                // Nulls, and a time the data layer could not read (which had
                // no digits to write, only garbage).
                {QVariant(QMetaType::fromType<QDate>()), QDateTime(), QTime(25, 0),
                 QVariant(QMetaType::fromType<int>()), QVariant(), QString(), QVariant(QMetaType::fromType<double>())}};
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    exportToCsv(src, buf, nullptr);
    EXPECT_EQ(buf.data(),
              csv({"\"d\",\"dt\",\"t\",\"n\",\"u\",\"s\",\"x\"",
                   "\"2014-11-05\",\"2014-11-05 14:30:07\",\"09:05:00\",\"-42\",\"18446744073709551615\","
                   "\"นิด \"\"หน่อย\"\", ok\",\"1.5\"",
                   "\"\",\"\",\"\",\"\",\"\",\"\",\"\""}));

    // A value larger than the writer's buffer, a quote on either side of it.
    TableSource big;
    big.names = {"memo"};
    big.types = {QMetaType::fromType<QString>()};
    const QString memo = QString(3 << 20, QLatin1Char('x'));
    big.rows = {{QStringLiteral("\"") + memo + QStringLiteral("\"")}, {QStringLiteral("y")}};
    QBuffer bigBuf;
    bigBuf.open(QIODevice::WriteOnly);
    exportToCsv(big, bigBuf, nullptr);
    EXPECT_EQ(bigBuf.data(), csv({"\"memo\""}) + "\"\"\"" + memo.toLatin1() + "\"\"\"\r\n\"y\"\r\n");
}

TEST(CsvExport, WriteFailureIsPassedOnAfterLogging)
{
    ManualClock clock;
    LogPage log(clock);
    TableSource src;
    src.names = {"a"};
    src.types = {QMetaType::fromType<QString>()};
    src.rows = {{QStringLiteral("x")}};
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_THROW(exportToCsv(src, readOnly, &log), Error);
    EXPECT_EQ(log.lines().value(0), QStringLiteral("Exported 1 record(s)"));
}

// A small file fits in the file's own buffer, so a full disk shows only
// when that buffer is written out at the close: that must fail the export
// too, with the system's reason, not report a file that is not there.
TEST(CsvExport, FileThatCannotBeWrittenFailsWithTheReason)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full here";
    ManualClock clock;
    LogPage log(clock);
    TableSource src;
    src.names = {"a"};
    src.types = {QMetaType::fromType<QString>()};
    src.rows = {{QStringLiteral("x")}};
    try {
        exportToCsv(src, QStringLiteral("/dev/full"), false, QString(), &log);
        FAIL() << "reported as written";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("/dev/full"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("No space left on device"))) << e.message().toStdString();
    }
    EXPECT_EQ(log.lines().value(0), QStringLiteral("Exported 1 record(s)"));
}

// The bytes of a real result: dates, date-times, nulls, decimals, Thai
// text, a comma and a double quote, the same from both servers.
class ServerCsv : public ::testing::TestWithParam<RunFixture::Kind>
{};

TEST_P(ServerCsv, ResultBytes)
{
    RunFixture f(GetParam());
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    ASSERT_EQ(f.runner.run(&f.service, &f.script,
                           QStringLiteral("SELECT pid, name, birth, last_visit, weight, note FROM person "
                                          "WHERE hoscode <> :provcode ORDER BY pid")),
              ScriptRunner::Outcome::Succeeded)
        << f.log.text().toStdString();
    ScriptQuery &q = *f.script.query;
    ResultModel model;
    model.setQuery(f.script.query);
    EXPECT_EQ(model.rowCount(), 3);

    const int before = int(f.log.lines().size());
    ScriptQueryCsvSource src(q);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    exportToCsv(src, buf, &f.log);
    EXPECT_EQ(buf.data(),
              csv({"\"pid\",\"name\",\"birth\",\"last_visit\",\"weight\",\"note\"",
                   "\"1\",\"สมชาย ใจดี\",\"1980-02-29\",\"2014-11-05 14:30:07\",\"65.50\",\"ไข้, ไอ\"",
                   "\"2\",\"นิด \"\"หน่อย\"\"\",\"2001-12-31\",\"2014-01-01 00:00:00\",\"\",\"\"",
                   "\"3\",\"other\",\"\",\"\",\"1.00\",\"x\""}));
    EXPECT_EQ(f.log.lines().value(before), QStringLiteral("Exported 3 record(s)"));
    // The grid reads the same result after the export.
    EXPECT_EQ(model.data(model.index(1, 1)).toString(), QStringLiteral("นิด \"หน่อย\""));
    EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("weight"));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerCsv, ::testing::Values(RunFixture::Kind::MySql, RunFixture::Kind::Postgres),
                         [](const auto &info) {
                             return info.param == RunFixture::Kind::MySql ? std::string("MariaDB")
                                                                          : std::string("PostgreSQL");
                         });

namespace {

// The same result read value by value through the driver's QVariants.
class DriverValuesSource : public ScriptQueryCsvSource
{
public:
    using ScriptQueryCsvSource::ScriptQueryCsvSource;
    std::unique_ptr<CsvTextRows> textRows() override { return {}; }
};

QByteArray exportBytes(CsvSource &src)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    exportToCsv(src, buf, nullptr);
    return buf.data();
}

} // namespace

// A MariaDB result is written from the server's text without building
// values; the bytes must be those the driver's values give, also where the
// text changes on the way: zero-filled numbers, bits, invalid UTF-8, a
// leading byte-order mark, fractions that round into the next second or
// day, zero dates. (This driver reads TIME and BIT columns as text.)
TEST(CsvExportMariaDB, ServerTextGivesTheDriversBytes)
{
    RunFixture f(RunFixture::Kind::MySql);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    f.db->exec({QStringLiteral("CREATE TABLE odd (k INT, z INT(5) UNSIGNED ZEROFILL, b BIT(8), bin VARBINARY(10), "
                               "s VARCHAR(20), t TIME(6), dt DATETIME(6), d DATE, big BIGINT UNSIGNED, "
                               "tiny TINYINT, f DOUBLE, dec2 DECIMAL(8,2), y YEAR, e ENUM('a','b'))"),
                QStringLiteral("INSERT INTO odd VALUES "
                               "(1, 42, b'01000001', x'61FF62', CONCAT(x'EFBBBF', 'x\"y'), '14:30:07.999999', "
                               "'2014-11-05 23:59:59.9996', '0000-00-00', 18446744073709551615, -7, 0.1, -0.50, "
                               "2014, 'b'),"
                               "(2, 0, b'00110000', x'E0B8A1', 'ไข้', '838:59:59', '2014-11-05 14:30:07.123456', "
                               "'2014-02-28', 0, 0, -1e300, 0, 0, NULL),"
                               "(3, NULL, NULL, NULL, NULL, '-01:00:00', '0000-00-00 00:00:00', NULL, NULL, NULL, "
                               "NULL, NULL, NULL, NULL)")});
    ASSERT_EQ(f.runner.run(&f.service, &f.script, QStringLiteral("SELECT * FROM odd ORDER BY k")),
              ScriptRunner::Outcome::Succeeded)
        << f.log.text().toStdString();
    ScriptQuery &q = *f.script.query;

    ScriptQueryCsvSource fast(q);
    ASSERT_TRUE(fast.textRows());
    const QByteArray bytes = exportBytes(fast);
    EXPECT_EQ(bytes,
              csv({"\"k\",\"z\",\"b\",\"bin\",\"s\",\"t\",\"dt\",\"d\",\"big\",\"tiny\",\"f\",\"dec2\",\"y\",\"e\"",
                   "\"1\",\"42\",\"A\",\"a\xEF\xBF\xBD"
                   "b\",\"x\"\"y\",\"14:30:07.999999\",\"2014-11-06 00:00:00\","
                   "\"\",\"18446744073709551615\",\"-7\",\"0.1\",\"-0.50\",\"2014\",\"b\"",
                   "\"2\",\"0\",\"0\",\"ม\",\"ไข้\",\"838:59:59.000000\",\"2014-11-05 14:30:07\",\"2014-02-28\","
                   "\"0\",\"0\",\"-1e300\",\"0.00\",\"0\",\"\"",
                   "\"3\",\"\",\"\",\"\",\"\",\"-01:00:00.000000\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\""}))
        << bytes.toStdString();

    // Value by value through the driver: the same bytes.
    DriverValuesSource slow(q);
    EXPECT_EQ(exportBytes(slow), bytes);

    // The driver's cursor still reads the result after the fast walk, and a
    // second export gives the same file.
    ResultModel model;
    model.setQuery(f.script.query);
    EXPECT_EQ(model.data(model.index(2, 0)).toInt(), 3);
    EXPECT_EQ(model.data(model.index(0, 4)).toString(), QStringLiteral("x\"y"));
    EXPECT_EQ(exportBytes(fast), bytes);
    EXPECT_EQ(model.data(model.index(1, 4)).toString(), QStringLiteral("ไข้"));
}

// The same for PostgreSQL, where texts, integers, numerics and dates come
// from the server's text and the other types through the driver.
TEST(CsvExportPostgreSQL, ServerTextGivesTheDriversBytes)
{
    RunFixture f(RunFixture::Kind::Postgres);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    f.db->exec({QStringLiteral("CREATE TABLE odd (k INT, s SMALLINT, b BIGINT, n NUMERIC(10,3), t TEXT, c CHAR(5), "
                               "d DATE, ts TIMESTAMP, ok BOOLEAN, x DOUBLE PRECISION, r REAL)"),
                QStringLiteral("INSERT INTO odd VALUES "
                               "(1, -32768, -9223372036854775808, 'NaN', E'\\xEF\\xBB\\xBFx\"y', 'ab', "
                               "'2014-11-05', '2014-11-05 23:59:59.9996', true, 0.1, 1.5),"
                               "(2, 0, 9223372036854775807, -0.5, 'ไข้', 'ไข้', '0044-03-15 BC', "
                               "'2014-11-05 14:30:07.123456', false, 1e300, -0),"
                               "(3, NULL, NULL, NULL, '', NULL, 'infinity', NULL, NULL, 'NaN', NULL)")});
    ASSERT_EQ(f.runner.run(&f.service, &f.script, QStringLiteral("SELECT * FROM odd ORDER BY k")),
              ScriptRunner::Outcome::Succeeded)
        << f.log.text().toStdString();
    ScriptQuery &q = *f.script.query;

    ScriptQueryCsvSource fast(q);
    ASSERT_TRUE(fast.textRows());
    const QByteArray bytes = exportBytes(fast);
    DriverValuesSource slow(q);
    EXPECT_EQ(bytes, exportBytes(slow));
    EXPECT_TRUE(bytes.contains("\"1\",\"-32768\",\"-9223372036854775808\",\"NaN\",\"x\"\"y\",\"ab   \",\"2014-11-05\""))
        << bytes.toStdString();
    EXPECT_TRUE(bytes.contains("\"2\",\"0\",\"9223372036854775807\",\"-0.500\",\"ไข้\",\"ไข้  \""))
        << bytes.toStdString();

    // The driver's cursor stands after the last record, as after a walk.
    ResultModel model;
    model.setQuery(f.script.query);
    EXPECT_EQ(model.data(model.index(1, 0)).toInt(), 2);
}
