#include "run/CsvExport.h"
#include "RunFixture.h"
#include "run/ResultModel.h"
#include "run/ScriptConnection.h"
#include "run/ScriptQuery.h"
#include "util/Error.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>
#include <thread>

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

// The types of a result's fields, as the CSV writer and the grid see them.
QStringList fieldTypes(const ScriptQuery &q)
{
    QStringList types;
    for (int i = 0; i < q.fieldCount(); ++i)
        types << QStringLiteral("%1:%2:%3")
                     .arg(q.fieldName(i), QString::fromLatin1(q.fieldType(i).name()))
                     .arg(q.fieldSqlType(i));
    return types;
}

// The result of a script run on MariaDB read both ways: through the
// driver's buffer (value by value and as server text), and read as the
// server sends it into the scratch file. Both give the same CSV bytes.
struct BothWays
{
    QByteArray driverValues, driverText, spilled;
    QStringList driverTypes, spilledTypes;
    std::string driverCells, spilledCells;
};

// What the grid shows of every cell of the open result: the kind of value
// and its text, to the second for times (as the grid shows them).
std::string gridCells(const std::shared_ptr<ScriptQuery> &query)
{
    ResultModel model;
    model.setQuery(query);
    QStringList cells;
    for (int r = 0; r < model.rowCount(); ++r) {
        for (int c = 0; c < model.columnCount(); ++c) {
            const QVariant v = model.data(model.index(r, c));
            QString text;
            switch (v.typeId()) {
            case QMetaType::QDateTime: text = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); break;
            case QMetaType::QTime: text = v.toTime().toString(QStringLiteral("HH:mm:ss")); break;
            case QMetaType::Double: text = v.isNull() ? QString() : QString::number(v.toDouble(), 'g', 17); break;
            default: text = v.toString();
            }
            // A signed and an unsigned integer show alike.
            const int id = v.typeId();
            const bool integer = id == QMetaType::Int || id == QMetaType::LongLong || id == QMetaType::ULongLong
                || id == QMetaType::UInt || id == QMetaType::Short;
            // A null shows as nothing, whatever its type.
            const QString kind = v.isNull() ? QStringLiteral("null")
                : integer                   ? QStringLiteral("integer")
                                            : QString::fromLatin1(v.typeName());
            cells << QStringLiteral("%1,%2 %3:%4").arg(r).arg(c).arg(kind, text);
        }
    }
    return cells.join(u'\n').toStdString();
}

BothWays runBothWays(RunFixture &f, const QString &sql, bool serverText = true)
{
    BothWays out;
    ensureScriptQuery(f.script, f.params);
    f.script.query->setSpillResults(false);
    EXPECT_EQ(f.runner.run(&f.service, &f.script, sql), ScriptRunner::Outcome::Succeeded) << f.log.text().toStdString();
    {
        ScriptQuery &q = *f.script.query;
        DriverValuesSource slow(q);
        out.driverValues = exportBytes(slow);
        ScriptQueryCsvSource fast(q);
        EXPECT_EQ(bool(fast.textRows()), serverText);
        out.driverText = exportBytes(fast);
        out.driverTypes = fieldTypes(q);
        out.driverCells = gridCells(f.script.query);
    }
    f.script.query->setSpillResults(true);
    EXPECT_EQ(f.runner.run(&f.service, &f.script, sql), ScriptRunner::Outcome::Succeeded) << f.log.text().toStdString();
    ScriptQuery &q = *f.script.query;
    EXPECT_FALSE(q.resultHandle().isValid()); // not held by the client library
    ScriptQueryCsvSource kept(q);
    out.spilled = exportBytes(kept);
    out.spilledTypes = fieldTypes(q);
    out.spilledCells = gridCells(f.script.query);
    return out;
}

} // namespace

// A MariaDB result is written from the server's text without building
// values; the bytes must be those the driver's values give, also where the
// text changes on the way: zero-filled numbers, bits, invalid UTF-8, a
// leading byte-order mark, fractions that round into the next second or
// day, zero dates. (This driver reads TIME and BIT columns as text.) The
// same bytes come from the result read as the server sends it.
TEST(CsvExportMariaDB, ServerTextGivesTheDriversBytes)
{
    RunFixture f(RunFixture::Kind::MySql);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    f.db->exec({QStringLiteral("CREATE TABLE odd (k INT, z INT(5) UNSIGNED ZEROFILL, b BIT(8), bin VARBINARY(10), "
                               "s VARCHAR(20), t TIME(6), dt DATETIME(6), d DATE, big BIGINT UNSIGNED, "
                               "tiny TINYINT, f DOUBLE, dec2 DECIMAL(8,2), y YEAR, e ENUM('a','b'), "
                               "c CHAR(12), ts TIMESTAMP NULL, m MEDIUMINT UNSIGNED, fl FLOAT, j JSON, "
                               "bl BLOB, tx TEXT)"),
                QStringLiteral("INSERT INTO odd VALUES "
                               "(1, 42, b'01000001', x'61FF62', CONCAT(x'EFBBBF', 'x\"y'), '14:30:07.999999', "
                               "'2014-11-05 23:59:59.9996', '0000-00-00', 18446744073709551615, -7, 0.1, -0.50, "
                               "2014, 'b', 'ก, ข', '2014-11-05 14:30:07', 16777215, 1.5, '{\"a\": 1}', x'00FF', "
                               "'ไข้, ไอ'),"
                               "(2, 0, b'00110000', x'E0B8A1', 'ไข้', '838:59:59', '2014-11-05 14:30:07.123456', "
                               "'2014-02-28', 0, 0, -1e300, 0, 0, NULL, '', NULL, 0, -0.25, NULL, '', ''),"
                               "(3, NULL, NULL, NULL, NULL, '-01:00:00', '0000-00-00 00:00:00', NULL, NULL, NULL, "
                               "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)")});
    const BothWays both = runBothWays(f,
                                      QStringLiteral("SELECT k, z, b, bin, s, t, dt, d, big, tiny, f, dec2, y, e "
                                                     "FROM odd ORDER BY k"));
    EXPECT_EQ(both.spilled,
              csv({"\"k\",\"z\",\"b\",\"bin\",\"s\",\"t\",\"dt\",\"d\",\"big\",\"tiny\",\"f\",\"dec2\",\"y\",\"e\"",
                   "\"1\",\"42\",\"A\",\"a\xEF\xBF\xBD"
                   "b\",\"x\"\"y\",\"14:30:07.999999\",\"2014-11-06 00:00:00\","
                   "\"\",\"18446744073709551615\",\"-7\",\"0.1\",\"-0.50\",\"2014\",\"b\"",
                   "\"2\",\"0\",\"0\",\"ม\",\"ไข้\",\"838:59:59.000000\",\"2014-11-05 14:30:07\",\"2014-02-28\","
                   "\"0\",\"0\",\"-1e300\",\"0.00\",\"0\",\"\"",
                   "\"3\",\"\",\"\",\"\",\"\",\"-01:00:00.000000\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\""}))
        << both.spilled.toStdString();
    EXPECT_EQ(both.driverValues, both.spilled);
    EXPECT_EQ(both.driverText, both.spilled);
    EXPECT_EQ(both.spilledTypes, both.driverTypes);

    // Every column type, with its parameter bound: the same bytes and the
    // same field types both ways.
    const BothWays all = runBothWays(f,
                                     QStringLiteral("SELECT odd.*, :hoscode AS p, NULL AS nothing, 1.5 AS lit "
                                                    "FROM odd ORDER BY k"));
    EXPECT_EQ(all.driverValues, all.spilled) << all.spilled.toStdString();
    EXPECT_EQ(all.driverText, all.spilled);
    EXPECT_EQ(all.spilledTypes, all.driverTypes);

    // The grid reads the kept result, after an export and again after a
    // second one.
    ResultModel model;
    model.setQuery(f.script.query);
    EXPECT_EQ(model.data(model.index(2, 0)).toInt(), 3);
    EXPECT_EQ(model.data(model.index(0, 4)).toString(), QStringLiteral("x\"y"));
    EXPECT_EQ(model.data(model.index(0, 14)).toString(), QStringLiteral("ก, ข"));
    EXPECT_EQ(model.data(model.index(1, 7)).toDate(), QDate(2014, 2, 28));
    EXPECT_EQ(model.data(model.index(0, 20)).toString(), QStringLiteral("ไข้, ไอ"));
    EXPECT_TRUE(model.data(model.index(2, 1)).isNull());
    ScriptQueryCsvSource again(*f.script.query);
    EXPECT_EQ(exportBytes(again), all.spilled);
    EXPECT_EQ(model.data(model.index(1, 4)).toString(), QStringLiteral("ไข้"));
}

// A result larger than the scratch file's buffers and index steps: the
// same bytes as through the driver, and any row found again by its number.
TEST(CsvExportMariaDB, LargeResultIsKeptOutsideMemoryWithTheSameBytes)
{
    RunFixture f(RunFixture::Kind::MySql);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    const QString sql = QStringLiteral(
        "SELECT seq AS n, CONCAT('แถว, ', seq, REPEAT('x', seq MOD 700)) AS label, "
        "IF(seq MOD 3 = 0, NULL, DATE_ADD('2014-01-01', INTERVAL seq DAY)) AS d, seq / 7 AS r "
        "FROM seq_1_to_6000 WHERE :hoscode <> '' ORDER BY seq");
    const BothWays both = runBothWays(f, sql);
    EXPECT_GT(both.spilled.size(), 2 << 20);
    EXPECT_EQ(both.driverText, both.spilled);
    EXPECT_EQ(both.driverValues, both.spilled);

    ScriptQuery &q = *f.script.query;
    EXPECT_EQ(q.recordCount(), 6000);
    for (const int row : {5999, 0, 255, 256, 257, 4000, 3999, 511, 5999}) {
        ASSERT_TRUE(q.seek(row)) << row;
        EXPECT_EQ(q.at(), row);
        EXPECT_EQ(q.value(0).toInt(), row + 1) << row;
        EXPECT_EQ(q.value(1).toString().size(),
                  QStringLiteral("แถว, ").size() + QString::number(row + 1).size() + (row + 1) % 700)
            << row;
        EXPECT_EQ(q.isNull(2), (row + 1) % 3 == 0) << row;
    }
    EXPECT_FALSE(q.seek(6000));
    ASSERT_TRUE(q.seek(5998));
    EXPECT_TRUE(q.next());
    EXPECT_FALSE(q.next());
}

namespace {

// A second connection to the test PostgreSQL server, on the thread that
// calls it.
QSqlDatabase openPostgres(const QString &name, const QString &database)
{
    const auto s = qvtest::postgresServer();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(s.host);
    db.setPort(s.port);
    db.setUserName(s.user);
    db.setPassword(s.password);
    db.setDatabaseName(database);
    db.open();
    return db;
}

// The connection lost while the rows come in: the run fails with the
// client's message, and no result is left open as if it were complete.
// `kill` ends the run's connection from another one (named "killer") while
// the server still sends the rows of `sql`.
void expectLostConnectionFailsTheRun(RunFixture &f, const std::function<void(QSqlDatabase &admin)> &kill,
                                     const QString &sql)
{
    f.createDatabase();
    ensureScriptQuery(f.script, f.params);
    QTemporaryDir scratch;
    f.script.query->setSpillFolder(scratch.path());
    bool killed = false;
    f.script.query->setRowWatch([&](qint64) {
        if (killed)
            return;
        killed = true;
        QSqlDatabase admin = f.kind == RunFixture::Kind::Postgres
            ? openPostgres(QStringLiteral("killer"), f.db->name())
            : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("killer"));
        if (f.kind != RunFixture::Kind::Postgres) {
            const auto s = f.server();
            admin.setHostName(s.host);
            admin.setPort(s.port);
            admin.setUserName(s.user);
            admin.setPassword(s.password);
            admin.open();
        }
        ASSERT_TRUE(admin.isOpen()) << admin.lastError().text().toStdString();
        kill(admin);
    });
    EXPECT_EQ(f.runner.run(&f.service, &f.script, sql), ScriptRunner::Outcome::Failed);
    QSqlDatabase::removeDatabase(QStringLiteral("killer"));
    EXPECT_TRUE(killed);
    EXPECT_FALSE(f.script.query->isOpen());
    EXPECT_EQ(f.script.query->recordCount(), 0);
    EXPECT_TRUE(f.log.text().contains(QStringLiteral("EDatabaseError"))) << f.log.text().toStdString();
    EXPECT_TRUE(QDir(scratch.path()).isEmpty()); // the scratch file is gone
}

} // namespace

TEST(CsvExportMariaDB, ConnectionLostWhileReadingFailsTheRun)
{
    RunFixture f(RunFixture::Kind::MySql);
    QV_REQUIRE_SERVER(f.server());
    expectLostConnectionFailsTheRun(
        f,
        [&](QSqlDatabase &admin) {
            QSqlQuery kill(admin);
            kill.prepare(QStringLiteral("SELECT id FROM information_schema.processlist WHERE db = ? "
                                        "AND id <> CONNECTION_ID()"));
            kill.addBindValue(f.db->name());
            ASSERT_TRUE(kill.exec()) << kill.lastError().text().toStdString();
            ASSERT_TRUE(kill.next());
            const QString victim = kill.value(0).toString();
            ASSERT_TRUE(kill.exec(QStringLiteral("KILL CONNECTION ") + victim))
                << kill.lastError().text().toStdString();
        },
        QStringLiteral("SELECT a.seq, REPEAT('y', 200) FROM seq_1_to_2000 a, seq_1_to_500 b WHERE :hoscode <> ''"));
}

// The same for PostgreSQL, where texts, integers, numerics and dates come
// from the server's text and the other types through the driver; the
// result read a row at a time into the scratch file gives the same bytes,
// and the grid the same values, as the result the client holds whole.
TEST(CsvExportPostgreSQL, ServerTextGivesTheDriversBytes)
{
    RunFixture f(RunFixture::Kind::Postgres);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    f.db->exec({QStringLiteral("CREATE TABLE odd (k INT, s SMALLINT, b BIGINT, n NUMERIC(10,3), t TEXT, c CHAR(5), "
                               "d DATE, ts TIMESTAMP, ok BOOLEAN, x DOUBLE PRECISION, r REAL, tz TIMESTAMPTZ, "
                               "tm TIME, bin BYTEA, nn NUMERIC)"),
                QStringLiteral("INSERT INTO odd VALUES "
                               "(1, -32768, -9223372036854775808, 'NaN', E'\\xEF\\xBB\\xBFx\"y', 'ab', "
                               "'2014-11-05', '2014-11-05 23:59:59.9996', true, 0.1, 1.5, "
                               "'2014-11-05 14:30:07.5+07', '14:30:07.999', E'\\\\x00ff41', 12345678901234567890.5),"
                               "(2, 0, 9223372036854775807, -0.5, 'ไข้', 'ไข้', '0044-03-15 BC', "
                               "'2014-11-05 14:30:07.123456', false, 1e300, -0, '1999-12-31 23:59:59-05', "
                               "'00:00:00', convert_to('ไข้, ไอ', 'UTF8'), -0.000001),"
                               "(3, NULL, NULL, NULL, '', NULL, 'infinity', NULL, NULL, 'NaN', NULL, NULL, NULL, "
                               "'', NULL),"
                               "(4, 7, 123456789012, 5, 'x', 'y', '2001-01-01', '2001-01-01 00:00:00', true, "
                               "123456789.25, 3.25, 'infinity', '23:59:59', NULL, 0)")});
    const QString sql = QStringLiteral("SELECT * FROM odd ORDER BY k");
    const BothWays both = runBothWays(f, sql);
    EXPECT_EQ(both.driverValues, both.driverText);
    EXPECT_EQ(both.spilled, both.driverText) << both.spilled.toStdString();
    EXPECT_TRUE(
        both.spilled.contains("\"1\",\"-32768\",\"-9223372036854775808\",\"NaN\",\"x\"\"y\",\"ab   \",\"2014-11-05\""))
        << both.spilled.toStdString();
    EXPECT_TRUE(both.spilled.contains("\"2\",\"0\",\"9223372036854775807\",\"-0.500\",\"ไข้\",\"ไข้  \""))
        << both.spilled.toStdString();
    EXPECT_EQ(both.spilledTypes, both.driverTypes);
    EXPECT_EQ(both.spilledCells, both.driverCells);

    // Bound parameters take the prepared way: the same again (a closing
    // semicolon and comment are common in scripts).
    const BothWays bound = runBothWays(
        f, QStringLiteral("SELECT odd.*, :hoscode AS p, '?' AS q FROM odd ORDER BY k; -- ':x' ?\n"));
    EXPECT_EQ(bound.spilled, bound.driverText) << bound.spilled.toStdString();
    EXPECT_EQ(bound.spilledCells, bound.driverCells);
    EXPECT_FALSE(bound.spilled.isEmpty());

    // The grid reads the kept result after an export.
    ResultModel model;
    model.setQuery(f.script.query);
    EXPECT_EQ(model.data(model.index(1, 0)).toInt(), 2);
    EXPECT_EQ(model.data(model.index(0, 8)).toBool(), true);
    EXPECT_EQ(model.data(model.index(3, 9)).toDouble(), 123456789.25);
    EXPECT_TRUE(model.data(model.index(2, 1)).isNull());
}

// The same through the ODBC provider (to the test MariaDB): read forward
// only into the scratch file, the bytes and the grid are those of the
// result the client holds.
TEST(CsvExportOdbc, ResultIsKeptOutsideMemoryWithTheSameBytes)
{
    RunFixture f(RunFixture::Kind::MySql);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    f.useOdbc();
    const BothWays both = runBothWays(f,
                                      QStringLiteral("SELECT pid, name, birth, last_visit, weight, note, "
                                                     "pid / 7 AS r, :hoscode AS p FROM person ORDER BY pid"),
                                      false);
    EXPECT_EQ(both.spilled, both.driverValues);
    EXPECT_TRUE(both.spilled.contains("\"2\",\"นิด \"\"หน่อย\"\"\",\"2001-12-31\",\"2014-01-01 00:00:00\""))
        << both.spilled.toStdString();
    EXPECT_EQ(both.spilledTypes, both.driverTypes);
    EXPECT_EQ(both.spilledCells, both.driverCells);
    EXPECT_EQ(f.script.query->recordCount(), 3);
}

// Statements that give no rows, with parameters or without, still run and
// are committed; a statement in error fails the run with the server's
// message, whichever way it would have been read.
TEST(CsvExportPostgreSQL, StatementsWithoutRowsAndFailuresRunAsBefore)
{
    RunFixture f(RunFixture::Kind::Postgres);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    struct Case
    {
        const char *sql;
        ScriptRunner::Outcome outcome;
        const char *logged;
    };
    const Case cases[] = {
        {"UPDATE person SET note = :hoscode WHERE pid = 3", ScriptRunner::Outcome::Succeeded, nullptr},
        {"UPDATE person SET name = 'x' || note WHERE pid = 3", ScriptRunner::Outcome::Succeeded, nullptr},
        {"SELECT pid FROM nosuch WHERE hoscode = :hoscode", ScriptRunner::Outcome::Failed, "nosuch"},
        {"SELECT 1 / (pid - 2) FROM person WHERE hoscode <> :provcode ORDER BY pid", ScriptRunner::Outcome::Failed,
         "division by zero"},
        {"SELECT 1 / (pid - 2) FROM person ORDER BY pid", ScriptRunner::Outcome::Failed, "division by zero"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(f.runner.run(&f.service, &f.script, QString::fromUtf8(c.sql)), c.outcome)
            << f.log.text().toStdString();
        EXPECT_FALSE(f.script.query->isOpen());
        if (c.logged) {
            EXPECT_TRUE(f.log.text().contains(QLatin1String(c.logged))) << f.log.text().toStdString();
        }
    }
    {
        QSqlDatabase other = openPostgres(QStringLiteral("other"), f.db->name());
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT name FROM person WHERE pid = 3")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("x10669"));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    // The connection takes the next script.
    ASSERT_EQ(
        f.runner.run(&f.service, &f.script, QStringLiteral("SELECT name FROM person WHERE pid = 3 AND :hoscode <> ''")),
        ScriptRunner::Outcome::Succeeded);
    EXPECT_EQ(f.script.query->recordCount(), 1);
}

TEST(CsvExportPostgreSQL, ConnectionLostWhileReadingFailsTheRun)
{
    RunFixture f(RunFixture::Kind::Postgres);
    QV_REQUIRE_SERVER(f.server());
    expectLostConnectionFailsTheRun(
        f,
        [&](QSqlDatabase &admin) {
            QSqlQuery kill(admin);
            kill.prepare(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = ? "
                                        "AND pid <> pg_backend_pid()"));
            kill.addBindValue(f.db->name());
            ASSERT_TRUE(kill.exec()) << kill.lastError().text().toStdString();
            ASSERT_TRUE(kill.next());
            EXPECT_TRUE(kill.value(0).toBool());
        },
        QStringLiteral("SELECT g, repeat('y', 200) FROM generate_series(1, 1000000) g WHERE :hoscode <> ''"));
}

// Cancelled while the rows come in: the server stops the statement rather
// than the client reading off the rest of it. Row 20000 waits for a lock
// another connection holds; read off to the end, a run would wait for it
// (here until the holder gives up after a while).
TEST(CsvExportPostgreSQL, CancelWhileRowsArriveStopsTheStatement)
{
    RunFixture f(RunFixture::Kind::Postgres);
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    ensureScriptQuery(f.script, f.params);
    QTemporaryDir scratch;
    f.script.query->setSpillFolder(scratch.path());

    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false, holding = false, runOver = false, gaveUp = false;
    std::thread holder([&] {
        {
            QSqlDatabase db = openPostgres(QStringLiteral("holder"), f.db->name());
            QSqlQuery lock(db);
            const bool locked = lock.exec(QStringLiteral("SELECT pg_advisory_lock(4242)"));
            std::unique_lock<std::mutex> guard(mutex);
            ready = true;
            holding = locked;
            changed.notify_all();
            if (locked && !changed.wait_for(guard, std::chrono::seconds(30), [&] { return runOver; }))
                gaveUp = true;
            guard.unlock();
            lock.exec(QStringLiteral("SELECT pg_advisory_unlock(4242)"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    });
    {
        std::unique_lock<std::mutex> guard(mutex);
        changed.wait(guard, [&] { return ready; });
    }
    // Read a row at a time (no parameters), and through a cursor.
    for (const char *filter : {"'x' <> ''", ":hoscode <> ''"}) {
        SCOPED_TRACE(filter);
        qint64 seen = 0;
        f.script.query->setRowWatch([&](qint64 rows) {
            seen = rows;
            throw Error(QStringLiteral("Cancelled"), QStringLiteral("ECancelled"), ErrorKind::Cancelled);
        });
        EXPECT_THROW(f.runner.run(&f.service, &f.script,
                                  QStringLiteral("SELECT g, CASE WHEN g = 20000 THEN "
                                                 "pg_advisory_lock_shared(4242)::text END AS gate, "
                                                 "repeat('z', 100) AS pad FROM generate_series(1, 3000000) g WHERE ")
                                      + QLatin1String(filter)),
                     Error);
        EXPECT_EQ(seen, 4096);
        EXPECT_FALSE(f.script.query->isOpen());
        EXPECT_TRUE(QDir(scratch.path()).isEmpty());
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        runOver = true;
        changed.notify_all();
    }
    holder.join();
    EXPECT_TRUE(holding);
    EXPECT_FALSE(gaveUp) << "a run read the result off to its end";

    // The next run goes ahead.
    f.script.query->setRowWatch({});
    ASSERT_EQ(f.runner.run(&f.service, &f.script, QStringLiteral("SELECT 1 AS one WHERE :hoscode <> ''")),
              ScriptRunner::Outcome::Succeeded)
        << f.log.text().toStdString();
    EXPECT_EQ(f.script.query->recordCount(), 1);
}
