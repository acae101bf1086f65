/*
 * Runs the built program as a child process against a temporary application folder, then judges it
 * by exit code, printed text and the files it leaves behind. The fixture writes a profile, one
 * service and one input script before a test starts, and the commands of a test share that folder,
 * so a later command sees the rows an earlier one saved. Saved rows are read back through
 * DataTable rather than taken from the output. The CSV parser is tested directly, in this process.
 * The last test follows entered rows through submission to a local collector and opens the archive
 * it received.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <zip.h>

#include "app/InputCommand.h"
#include "data/DataTable.h"
#include "data/Stores.h"
#include "support/AppFolder.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "util/Error.h"

using qvtest::AppFolder;

namespace {

// Identifies the service in the stores and on the command line. Uploads go to an address
// configured separately, so the submit test delivers to its collector while keeping this one.
const QString Service = QStringLiteral("http://127.0.0.1:1/svc");

// A missing or unreadable file gives an empty array, the same as an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first entry of a ZIP archive.
QByteArray firstEntry(const QString &archive)
{
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &code);
    if (!za)
        return {};
    QByteArray bytes;
    zip_stat_t st;
    if (zip_stat_index(za, 0, 0, &st) == 0) {
        if (zip_file_t *f = zip_fopen_index(za, 0, 0)) {
            // The buffer takes the uncompressed size from the entry's record, then shrinks to the
            // count zip_fread returned, so a short read leaves no padding at the end.
            bytes.resize(qsizetype(st.size));
            bytes.resize(qsizetype(zip_fread(f, bytes.data(), st.size)));
            zip_fclose(f);
        }
    }
    // Discarding frees the handle without writing anything back, which suits an archive opened for
    // reading.
    zip_discard(za);
    return bytes;
}

// An application folder with one service and the input script "30" of
// table qv_tally, driven through the program itself.
class InputCommand : public ::testing::Test
{
protected:
    // Kept apart from SetUp so that a test can call it again with an upload address. Service and
    // script are first added to the stores in memory; the child process sees them only once both
    // save calls have written them to the folder.
    void setUp(const QString &uploads)
    {
        folder.writeProfile(AppFolder::sampleProfile());
        qv::Stores stores;
        stores.setFolder(folder.path());
        folder.addService(stores, Service, QStringLiteral("บริการ"), {}, {}, QStringLiteral("MySQL"), uploads);
        AppFolder::addScript(stores, Service, QStringLiteral("30"), QStringLiteral("นับยอด"),
                             QString::fromUtf8(readFile(qvtest::fixturePath(QStringLiteral("input_tally.txt")))));
        stores.saveRegScripts();
        stores.saveScripts();
    }
    void SetUp() override { setUp(QString()); }

    struct Result
    {
        int code = -1;
        QString out, err;
    };
    Result run(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child gets the test's own key folder in place of the one the user's environment
        // names. The UTF-8 locale matters for the Thai arguments and for the output, which is
        // decoded as UTF-8 below.
        env.insert(QStringLiteral("QUORVALINDEX_KEY_DIR"), folder.keyFolder());
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QV_BINARY_DIR "/src/quorvalindex"),
                QStringList{QStringLiteral("--home"), folder.path()} + args);
        if (!p.waitForFinished(60000))
            p.kill();
        // A crash is reported as -1, which matches none of the codes 0, 1 and 2 the tests expect.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    Result input(const QStringList &args)
    {
        return run(QStringList{QStringLiteral("input"), Service, QStringLiteral("30")} + args);
    }
    // Refused input must not create this file, so its absence proves that nothing was written.
    QString dataFile() const { return folder.file(QStringLiteral("Data/data_qv_tally.xml")); }

    AppFolder folder;
};

} // namespace

TEST(CsvText, QuotesLineBreaksAndByteOrderMark)
{
    // The literal is split after the byte order mark because a hex escape takes as many hex digits
    // as follow, and the "a" would join \xBF. Expected are three records: the mark is dropped,
    // doubled quotes become one, a quoted line break stays in its field, the blank line yields no
    // record, and a lone comma yields two empty fields.
    const QList<QStringList> records = qv::parseCsvText(
        QString::fromUtf8("\xEF\xBB\xBF"
                          "a,\"b\"\r\n\"x, \"\"y\"\"\",\"two\nlines\"\r\n\r\n,\n"));
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0], (QStringList{"a", "b"}));
    EXPECT_EQ(records[1], (QStringList{"x, \"y\"", "two\nlines"}));
    EXPECT_EQ(records[2], (QStringList{"", ""}));
    // A quote still open at the end of the text is an error, not a field that runs to the end.
    EXPECT_THROW(qv::parseCsvText(QStringLiteral("a,\"open")), qv::Error);
}

TEST_F(InputCommand, RefusedValuesWriteNothingAndSayWhy)
{
    struct Case
    {
        QStringList args;
        const char *reason;
    };
    // Two cases sit just past a limit: 21 characters against 20, and 3000000000 against the 32-bit
    // maximum 2147483647. February 30 has the right shape but is no day of the calendar, and row 3
    // is asked for while the table is still empty.
    const QList<Case> cases = {
        {{"--set", "note=" + QString(21, QChar(0x0E01))}, "is too long: 21 characters, the field holds at most 20"},
        {{"--set", "visits=12a"}, "is not a whole number"},
        {{"--set", "visits=3000000000"}, "is not a whole number from -2147483648 to 2147483647"},
        {{"--set", "ratio=1,5"}, "is not a number"},
        {{"--set", "seen_on=2014-02-30"}, "is not a date"},
        {{"--set", "hoscode=99999"}, "read-only"},
        {{"--set", "nosuch=1"}, "no input field \"nosuch\""},
        {{"--set", "visits=1", "--row", "3"}, "no row 3"},
    };
    for (const Case &c : cases) {
        const Result r = input(c.args);
        EXPECT_EQ(r.code, 1) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << r.err.toStdString();
        // Checked after each case because they share one folder: a file left by one would also
        // spoil the cases after it.
        EXPECT_FALSE(QFile::exists(dataFile())) << c.args.join(' ').toStdString();
    }
    // Status 2 marks a command line that makes no sense in itself, here a field without "=value"
    // and two options that exclude each other. A well-formed request with a refused value gives 1.
    EXPECT_EQ(input({"--set", "visits"}).code, 2);
    EXPECT_EQ(input({"--show", "--append"}).code, 2);
}

TEST_F(InputCommand, SetAppendsChangesAndNamesTheRow)
{
    // On an empty table --set creates the first row without --append.
    Result r = input({"--set", "visits=12", "--set", "note=เด็กเล็ก", "--set", "seen_on=2014-11-05"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // With rows present the command wants to know which one.
    r = input({"--set", "visits=13"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("--row N")) << r.err.toStdString();
    ASSERT_EQ(input({"--append", "--set", "visits=7", "--set", "answer=2"}).code, 0);
    // Rows count from 1. Fields not named keep their values, so visits goes from 12 to 14 while
    // the note of the first command must survive.
    ASSERT_EQ(input({"--row", "1", "--set", "visits=14", "--set", "seen_at=2014-11-05 14:30"}).code, 0);

    qv::DataTable rows;
    rows.loadFromFile(dataFile());
    ASSERT_EQ(rows.recordCount(), 2);
    rows.first();
    EXPECT_EQ(rows.text("hoscode"), "10669") << "the default of a hidden field is filled in";
    EXPECT_EQ(rows.text("visits"), "14");
    EXPECT_EQ(rows.text("note"), "เด็กเล็ก");
    EXPECT_EQ(rows.text("months"), "1") << "a plain default fills an empty field";
    EXPECT_EQ(rows.value("seen_on").toDate(), QDate(2014, 11, 5));
    // The time was entered as 14:30; the stored text carries the seconds as 00.
    EXPECT_EQ(rows.text("seen_at"), "2014-11-05 14:30:00");
    rows.next();
    EXPECT_EQ(rows.text("answer"), "2");

    r = input({"--show"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("#\thoscode\trep_year\tmonths\tvisits")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("เด็กเล็ก")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("2 row(s)")) << r.out.toStdString();
}

TEST_F(InputCommand, CsvImportTakesThaiTextAndIsAllOrNothing)
{
    const QString csv = folder.file(QStringLiteral("rows.csv"));
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Mixes quoted and bare fields, doubled quotes and a comma inside quotes. The last record ends
    // in a comma, so its remark is present but empty and must be stored as null, not as an empty
    // string.
    f.write("\xEF\xBB\xBF\"visits\",\"note\",\"remark\"\r\n"
            "\"3\",\"ผู้ป่วยใน\",\"มี \"\"เครื่องหมาย\"\", และจุลภาค\"\r\n"
            "4,นอก,\r\n");
    f.close();
    Result r = input({"--from-csv", csv});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("2 row(s) appended")) << r.out.toStdString();
    // Kept byte for byte, so that the failed import below can be shown to leave the file untouched
    // rather than merely with the same row count.
    const QByteArray saved = readFile(dataFile());
    qv::DataTable rows;
    rows.loadFromFile(dataFile());
    ASSERT_EQ(rows.recordCount(), 2);
    rows.first();
    EXPECT_EQ(rows.text("note"), "ผู้ป่วยใน");
    EXPECT_EQ(rows.text("remark"), "มี \"เครื่องหมาย\", และจุลภาค");
    rows.next();
    EXPECT_EQ(rows.text("note"), "นอก");
    EXPECT_TRUE(rows.isNull("remark"));

    // A bad value on the last line: no line of the file is taken.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("visits,note\n5,ดี\n6," + QString(21, QChar(0x0E02)).toUtf8() + "\n");
    f.close();
    r = input({"--from-csv", csv});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("line 3")) << r.err.toStdString();
    EXPECT_EQ(readFile(dataFile()), saved);
}

TEST_F(InputCommand, EnteredRowsReachTheCollectorAsCsv)
{
    qvtest::LocalService collector;
    const QString started = collector.start({QStringLiteral("--upload-path"), QStringLiteral("/upload")});
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    setUp(collector.url(QStringLiteral("/upload")));
    // The stores are written anew, now with the collector as the upload address.
    ASSERT_EQ(input({"--set", "visits=12", "--set", "note=เด็กเล็ก", "--set", "seen_on=2014-11-05"}).code, 0);
    ASSERT_EQ(input({"--append", "--set", "visits=7", "--set", "answer=2"}).code, 0);

    const Result r = run({QStringLiteral("submit"), Service, QStringLiteral("30")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString() << r.err.toStdString();
    ASSERT_EQ(collector.uploads().size(), 1);
    const QString stored = collector.uploads()[0][QStringLiteral("stored")].toString();
    // The collector reports the name it stored the upload under, and the archive's first entry is
    // the CSV.
    const QByteArray bytes = firstEntry(collector.uploadDir() + QLatin1Char('/') + stored);
    // The mark takes three bytes in UTF-8, which mid(3) removes before the text is split into
    // lines.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF\"hoscode\""));
    const QString csv = QString::fromUtf8(bytes.mid(3));
    const QStringList lines = csv.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4) << csv.toStdString(); // header, two rows, the empty rest after the last CR LF
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("\"hoscode\",\"rep_year\",\"months\",\"visits\"")))
        << lines[0].toStdString();
    // The year is matched as any four digits, since the test does not set it. The two empty fields
    // between visits and note were never entered and still hold their places as quoted empty
    // strings.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\"10669\",\"\\d{4}\",\"1\",\"12\",\"\",\"\",\"เด็กเล็ก\",.*"
                                                  "\"2014-11-05\""))
                    .match(lines[1])
                    .hasMatch())
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("\"10669\""))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], QString());
}
