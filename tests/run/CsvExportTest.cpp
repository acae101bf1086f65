#include "RunFixture.h"
#include "run/CsvExport.h"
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
    ExportToCsv(src, buf, &log);
    EXPECT_EQ(buf.data(), csv({"\"a\",\"b\",\"c\""}));
    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_EQ(log.lines().at(0), QStringLiteral("Exported 0 record(s)"));
    EXPECT_TRUE(log.lines().at(1).startsWith(QStringLiteral("--ใช้เวลาการเตรียมไฟล็ CSV : ")));
    EXPECT_TRUE(log.lines().at(1).endsWith(QStringLiteral(" (H:M:S:MS)")));
    EXPECT_EQ(log.lines().at(2), QString());
}

TEST(CsvExport, FileIsReplacedAndTempNamesStayInTmp)
{
    QTemporaryDir dir;
    TableSource src;
    src.names = {"a"};
    src.types = {QMetaType::fromType<QString>()};
    src.rows = {{QStringLiteral("first run, longer")}};
    const QString path = ExportToCsv(src, QStringLiteral("1001"), true, dir.path(), nullptr);
    EXPECT_EQ(path, dir.filePath(QStringLiteral("Tmp/1001.csv")));
    src.rows = {{QStringLiteral("x")}};
    ExportToCsv(src, path, false, QString(), nullptr);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), csv({"\"a\"", "\"x\""}));

    for (const QString &bad : {QStringLiteral("../1001"), QStringLiteral(".."), QStringLiteral("a\\b")})
        EXPECT_THROW(ExportToCsv(src, bad, true, dir.path(), nullptr), Error) << bad.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("1001.csv"))));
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
    EXPECT_THROW(ExportToCsv(src, readOnly, &log), Error);
    EXPECT_EQ(log.lines().value(0), QStringLiteral("Exported 1 record(s)"));
}

// The bytes of a real result: dates, date-times, nulls, decimals, Thai
// text, a comma and a double quote, the same from both servers.
class ServerCsv : public ::testing::TestWithParam<RunFixture::Kind>
{
};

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
    ScriptQuery &q = *f.script.UniQuery;
    ResultModel model;
    model.setQuery(f.script.UniQuery);
    EXPECT_EQ(model.rowCount(), 3);

    const int before = int(f.log.lines().size());
    ScriptQueryCsvSource src(q);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    ExportToCsv(src, buf, &f.log);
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
