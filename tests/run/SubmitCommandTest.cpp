/*
 * Submits a script's data through SubmitCommand and checks the whole path: rows go to a CSV in
 * Tmp, the CSV into a zip archive in Export, the archive by upload to the service's addresses, and
 * the results into history, log and alerts. SubmitTest feeds it from an input form,
 * SubmitQueryTest from the open result of a ScriptRunner run on MariaDB. Uploads go to
 * LocalService instances started by the tests, and saved tables are read back from disk through a
 * second Stores object. File ids, packing and the clearing of history are also tested by
 * themselves.
 */
#include "run/SubmitCommand.h"
#include "../catalog/InputFixture.h"
#include "RunFixture.h"
#include "catalog/ScriptDocument.h"
#include "data/Stores.h"
#include "run/HistoryCommands.h"
#include "run/ResultArchive.h"
#include "run/ScriptConnection.h"
#include "run/ScriptQuery.h"
#include "schedule/EventList.h"
#include "support/LocalService.h"
#include "support/QtPrinters.h"
#include "util/Error.h"
#include "util/TextHelpers.h"

#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <zip.h>

using namespace qv;
using qvtest::LocalService;

namespace {

const QString UploadPath = QStringLiteral("/upload");

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads the entry with the unzip program, a reader independent of the code that packed it. A
// failure comes back as text starting with "unzip failed: ", which differs from the expected bytes
// and says why.
QByteArray unzipEntry(const QString &archive, const QString &entry)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, entry});
    p.waitForFinished(30000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("unzip failed: ") + p.readAllStandardError();
}

struct ArchiveEntry
{
    QString name;
    zip_uint16_t method = 0;
    int count = 0;
};

// Looks only at entry 0; count tells whether there are others. An archive that cannot be opened
// gives the defaults, an empty name and count 0, so the caller's checks fail without a crash.
ArchiveEntry inspect(const QString &archive)
{
    ArchiveEntry e;
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &code);
    if (!za)
        return e;
    e.count = int(zip_get_num_entries(za, 0));
    zip_stat_t st;
    if (zip_stat_index(za, 0, 0, &st) == 0) {
        e.name = QString::fromUtf8(st.name);
        e.method = st.comp_method;
    }
    zip_discard(za);
    return e;
}

// Builds the exact bytes an export should have: the UTF-8 byte order mark, then the lines, each
// ended by CR LF, the last one included.
QByteArray csvBytes(std::initializer_list<const char *> lines)
{
    QByteArray b("\xEF\xBB\xBF");
    for (const char *l : lines)
        b += QByteArray(l) + "\r\n";
    return b;
}

TEST(FileId, CountYearAndStamp)
{
    // The count is padded with zeros to seven digits, and a longer number is kept whole instead of
    // being cut: 12345678 stays at eight digits.
    EXPECT_EQ(FileId::recordCount(42), QStringLiteral("0000042"));
    EXPECT_EQ(FileId::recordCount(0), QStringLiteral("0000000"));
    EXPECT_EQ(FileId::recordCount(12345678), QStringLiteral("12345678"));

    ManualClock clock(QDateTime(QDate(2014, 11, 5), QTime(14, 30, 12)));
    HospitalProfile profile;
    ReportParams params([&] { return profile; }, clock);
    params.buildYearList();
    EXPECT_EQ(FileId::reportYear(params, clock), 2014); // nothing selected: the calendar year
    params.setSelectedIndex(0);                         // the fiscal year 2558, chosen by a run with rep_year
    EXPECT_EQ(FileId::reportYear(params, clock), 2015);
    // The list holds Buddhist Era years, which run 543 ahead: 2557 - 543 = 2014. The id below
    // therefore carries 2014 by choice and not as the fallback.
    params.setSelectedIndex(params.years().indexOf(QStringLiteral("2557")));
    EXPECT_EQ(FileId::make(QStringLiteral("15"), QStringLiteral("00001"), FileId::reportYear(params, clock),
                           FileId::stamp(clock.now()), 42),
              QStringLiteral("15_00001_2014_20141105143012_0000042"));
}

// Content that shrinks is expected to be deflated, content that does not to be stored as it is.
// The repeated rows serve for the first case and random bytes for the second, and the second pass
// writes over the archive left by the first.
TEST(ResultArchive, OneEntryDeflatedOrStoredAndReplaced)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("1001.csv"));
    const QString zip = dir.filePath(QStringLiteral("out.zip"));
    QByteArray text = csvBytes({"\"a\",\"b\""});
    for (int i = 0; i < 2000; ++i)
        text += "\"" + QByteArray::number(i % 7) + "\",\"ผู้ป่วย\"\r\n";
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (char &c : noise)
        c = char(gen.bounded(256));

    // An older archive of the same name, with another entry, is replaced.
    QFile old(zip);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("not a zip at all");
    old.close();

    for (const auto &[content, method] : {std::pair{text, ZIP_CM_DEFLATE}, std::pair{noise, ZIP_CM_STORE}}) {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        ResultArchive::pack(zip, csv, QStringLiteral("1001.csv"));
        const ArchiveEntry e = inspect(zip);
        EXPECT_EQ(e.count, 1);
        EXPECT_EQ(e.name, QStringLiteral("1001.csv"));
        EXPECT_EQ(e.method, method);
        EXPECT_TRUE(unzipEntry(zip, QStringLiteral("1001.csv")) == content);
    }
}

// An application folder with stores, an input script of service "svc-1"
// and the submit command.
class SubmitTest : public ::testing::Test, public InputFixture
{
protected:
    void SetUp() override
    {
        stores.setFolder(app());
        service.id = QStringLiteral("http://svc-1/");
        script.id = QStringLiteral("901");
        script.title = QStringLiteral("แบบรายงาน");
        script.checkResult = QStringLiteral("FORM_INPUT");
        DataTable &rows = stores.scriptsTable;
        // Two services own a script with the same id 901, so a row is identified by parent_id and
        // id together. A submission for svc-1 must leave the svc-2 row alone.
        for (const QString &parent : {service.id, QStringLiteral("http://svc-2/")}) {
            rows.append();
            rows.setValue(QStringLiteral("id"), script.id);
            rows.setValue(QStringLiteral("parent_id"), parent);
            rows.setValue(QStringLiteral("title"), script.title);
            rows.post();
        }
        QObject::connect(&notifier, &Notifier::alertRaised, &notifier,
                         [this](const QString &t, const QString &x, int p) {
                             alerts << QStringList{t, x, QString::number(p)};
                         });
        ScheduledEvent *event = events.add();
        // The event's name joins t, the service id and the script id. Its plan gives the next run
        // that a submission writes to the script's row: it is due at 08:00 each day, and with the
        // clock at 09:00 on 5 November that means 08:00 on 6 November.
        event->setName(QLatin1Char('t') + service.id + script.id);
        event->setId(script.id);
        event->setPlan(QStringLiteral("0 0 8 * * * *"));
        event->run();
    }

    // Ties the input rows to the current script, so script.id has to be set before this is called;
    // submit refuses rows that were shown for another script.
    void showInput()
    {
        const QList<FieldRowDef> rows{
            {QStringLiteral("opd"), QStringLiteral("visits"), QStringLiteral("int(11)"), QStringLiteral("Visits")},
            {QStringLiteral("opd"), QStringLiteral("note"), QStringLiteral("varchar(40)"), QStringLiteral("Note")}};
        templates.show(script, ScriptDocument(document(QStringLiteral("SCRIPT_FLOW=FORM_INPUT"), rows)),
                       ScriptKind::FormInput);
    }

    QString collectorAt(LocalService &s, const QStringList &extra = {})
    {
        const QString failure = s.start(QStringList{QStringLiteral("--upload-path"), UploadPath} + extra);
        EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
        return s.url(UploadPath);
    }

    // The history rows of a script, as saved in history.xml.
    QList<QStringList> savedHistory()
    {
        // Loading into a new Stores takes the rows from disk, so a change made only in memory is
        // not mistaken for a saved one. The tests read the columns by position: 0 parent_id, 1 id,
        // 2 file_id, 3 rec_count, 4 file_status, 5 exe_time_usage.
        Stores saved;
        saved.load(app());
        QList<QStringList> rows;
        DataTable &h = saved.historyTable;
        for (h.first(); !h.eof(); h.next())
            rows << QStringList{h.text(QStringLiteral("parent_id")),   h.text(QStringLiteral("id")),
                                h.text(QStringLiteral("file_id")),     h.text(QStringLiteral("rec_count")),
                                h.text(QStringLiteral("file_status")), h.text(QStringLiteral("exe_time_usage"))};
        return rows;
    }

    QStringList exportFiles() const { return QDir(file(QStringLiteral("Export"))).entryList(QDir::Files); }

    Stores stores;
    EventList events{clock};
    LogPage log{clock};
    Notifier notifier;
    SubmitCommand submit{stores, params, input, &events, clock, log, notifier, app()};
    ScriptService service;
    Script script;
    QList<QStringList> alerts;
};

TEST_F(SubmitTest, EmptyInputGoesToEveryAddressAsOneArchive)
{
    LocalService first, second;
    service.uploadUrls = {collectorAt(first), collectorAt(second)};
    showInput();

    const auto result = submit.submit(SubmitCommand::Sender::Button, &service, &script);

    // Script 901, unit 10669, the calendar year because no report year is selected, the clock's 5
    // November 2014 09:00:00, and zero records. A form without rows is still sent, with just the
    // header line in its CSV.
    const QString fileId = QStringLiteral("901_10669_2014_20141105090000_0000000");
    EXPECT_EQ(result.fileId, fileId);
    const QByteArray csv = readFile(file(QStringLiteral("Tmp/901.csv")));
    EXPECT_EQ(csv, csvBytes({"\"visits\",\"note\""}));

    // Both addresses received the same archive, holding the CSV.
    const auto a = first.uploads(), b = second.uploads();
    ASSERT_EQ(a.size(), 1);
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(a.first().value(QStringLiteral("filename")).toString(), fileId + QStringLiteral(".zip"));
    EXPECT_EQ(a.first().value(QStringLiteral("sha256")), b.first().value(QStringLiteral("sha256")));
    const QString received = QDir(first.uploadDir()).filePath(a.first().value(QStringLiteral("stored")).toString());
    EXPECT_EQ(inspect(received).name, QStringLiteral("901.csv"));
    EXPECT_TRUE(unzipEntry(received, QStringLiteral("901.csv")) == csv);
    EXPECT_TRUE(exportFiles().isEmpty()); // sent, so removed

    // One row is written per address, so two equal rows are expected. The last field, the time a
    // query took, is empty because the data came from a form.
    const QStringList row{service.id, script.id, fileId, QStringLiteral("0"), QStringLiteral("Uploaded"), QString()};
    EXPECT_EQ(savedHistory(), QList<QStringList>({row, row}));

    // The log: packing, size, then per address the status and the upload time.
    const QStringList lines = log.lines();
    const QString now = LogPage::stampOf(clock.now());
    const int pack = int(lines.indexOf(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(now)
                                                          + QStringLiteral(" ใช้เวลาการบีบอัดไฟล์: .* \\(H:M:S:MS\\)$"))));
    ASSERT_GE(pack, 0) << log.text().toStdString();
    // Three lines for packing (time, size, blank) and three for each of the two addresses: 3 + 2 *
    // 3 = 9.
    ASSERT_EQ(lines.size(), pack + 9);
    EXPECT_TRUE(lines.at(pack + 1).startsWith(QStringLiteral("ขนาดไฟล์: ")));
    EXPECT_FALSE(lines.at(pack + 1).contains(QStringLiteral("#unknow")));
    EXPECT_EQ(lines.at(pack + 2), QString());
    const QString archive = file(QStringLiteral("Export/") + fileId + QStringLiteral(".zip"));
    EXPECT_EQ(lines.at(pack + 3), now + QStringLiteral(" File(") + archive + QStringLiteral(") uploaded successfully"));
    EXPECT_TRUE(lines.at(pack + 4).startsWith(QStringLiteral("ใช้เวลาการ Upload ไฟล์: ")));
    EXPECT_EQ(lines.at(pack + 5), QString());
    EXPECT_EQ(script.log, lines);

    // The script row of this service, not the other one with the same id.
    Stores saved;
    saved.load(app());
    DataTable &s = saved.scriptsTable;
    ASSERT_TRUE(s.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {service.id, script.id}));
    EXPECT_EQ(s.text(QStringLiteral("event_last_status")), QStringLiteral("Uploaded"));
    EXPECT_EQ(s.value(QStringLiteral("event_last_run")).toDateTime(), clock.now());
    EXPECT_EQ(s.value(QStringLiteral("event_next_run")).toDateTime(), QDateTime(QDate(2014, 11, 6), QTime(8, 0)));
    ASSERT_TRUE(
        s.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {QStringLiteral("http://svc-2/"), script.id}));
    EXPECT_TRUE(s.isNull(QStringLiteral("event_last_status")));

    EXPECT_EQ(alerts,
              QList<QStringList>(
                  {{QStringLiteral("Uploaded!"), QStringLiteral("ข้อมูลได้ถูกส่งไปยังปลายทางแล้ว."), QStringLiteral("1")}}));
}

TEST_F(SubmitTest, FailedUploadsKeepTheArchiveAndRecordTheirStatus)
{
    LocalService refusing, missing, down;
    // Started to obtain an address and then stopped, so that nothing listens there and the
    // connection itself fails. The three addresses thus answer with status 500, with status 404
    // and not at all.
    const QString downUrl = collectorAt(down);
    down.stop();
    service.uploadUrls = {collectorAt(refusing, {QStringLiteral("--upload-status"), QStringLiteral("500")}),
                          collectorAt(missing, {QStringLiteral("--upload-status"), QStringLiteral("404")}), downUrl};
    showInput();
    input.append();
    input.setValue(QStringLiteral("visits"), 3);
    input.setValue(QStringLiteral("note"), QStringLiteral("รอส่ง")); // pending: stored before the export

    const auto result = submit.submit(SubmitCommand::Sender::Button, &service, &script);

    EXPECT_EQ(result.fileId, QStringLiteral("901_10669_2014_20141105090000_0000001"));
    EXPECT_EQ(readFile(file(QStringLiteral("Tmp/901.csv"))), csvBytes({"\"visits\",\"note\"", "\"3\",\"รอส่ง\""}));
    EXPECT_EQ(exportFiles(), QStringList{result.fileId + QStringLiteral(".zip")});
    const auto history = savedHistory();
    ASSERT_EQ(history.size(), 3);
    // History keeps the order of the addresses. The 404 gets a short text of its own, while the
    // 500 and the failed connection share one prefix followed by their details.
    EXPECT_TRUE(history.at(0).at(4).startsWith(QStringLiteral("Error encountered during POST: HTTP/1.1 500")))
        << history.at(0).at(4).toStdString();
    EXPECT_EQ(history.at(1).at(4), QStringLiteral("Error: 404"));
    const QString last = history.at(2).at(4);
    EXPECT_TRUE(last.startsWith(QStringLiteral("Error encountered during POST: "))) << last.toStdString();
    // The result and the single alert report the status of the last address; those of the earlier
    // ones can be read in the history.
    EXPECT_EQ(result.lastStatus, last);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(
        alerts.first(),
        QStringList({QStringLiteral("Upload error!"),
                     QStringLiteral("เกิดความผิดพลาดในการส่งข้อมูล.\r\n\"แบบรายงาน\"\r\n") + last, QStringLiteral("1")}));

    // A scheduled submission of the same file id replaces the archive and raises no alert.
    const auto again = submit.submit(SubmitCommand::Sender::Schedule, &service, &script);
    // The clock has not moved and the row count is the same, so the id is the same too. The three
    // addresses add three more history rows, 3 + 3 = 6.
    EXPECT_EQ(again.fileId, result.fileId);
    EXPECT_EQ(exportFiles().size(), 1);
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_EQ(savedHistory().size(), 6);
}

// A CSV that did not reach the disk stops the submission before packing:
// nothing is uploaded and no history row is written. Tmp/901.csv stands for
// a full disk here.
TEST_F(SubmitTest, UnwritableCsvSendsNothing)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full here";
    LocalService collector;
    service.uploadUrls = {collectorAt(collector)};
    showInput();
    ASSERT_TRUE(QDir(app()).mkpath(QStringLiteral("Tmp")));
    // /dev/full can be opened, but writing to it fails with no space left. Buffered data may reach
    // it only at a flush or close, so the export has to notice errors there as well as in its
    // write calls.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), file(QStringLiteral("Tmp/901.csv"))));

    try {
        // With form input the error leaves submit as an exception. When the data comes from a
        // query, as in SubmitQueryTest, submit returns normally and the error is found in the log.
        submit.submit(SubmitCommand::Sender::Button, &service, &script);
        FAIL() << "reported as submitted";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("No space left on device"))) << e.message().toStdString();
    }
    EXPECT_TRUE(collector.uploads().isEmpty());
    EXPECT_TRUE(exportFiles().isEmpty());
    EXPECT_TRUE(savedHistory().isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(SubmitTest, HostileScriptIdWritesNothing)
{
    LocalService collector;
    service.uploadUrls = {collectorAt(collector)};
    // The id becomes part of file names, so path separators and the device names reserved by
    // Windows are refused. lpt1.txt is among them because an extension does not free a reserved
    // name.
    for (const QString &id :
         {QStringLiteral("../../evil"), QStringLiteral("CON"), QStringLiteral("a/b"), QStringLiteral("lpt1.txt")}) {
        script.id = id;
        showInput();
        EXPECT_THROW(submit.submit(SubmitCommand::Sender::Button, &service, &script), Error) << id.toStdString();
    }
    for (const char *folder : {"Tmp", "Export", "Data"})
        EXPECT_FALSE(exists(QString::fromLatin1(folder))) << folder;
    EXPECT_FALSE(exists(QStringLiteral("history.xml")));
    EXPECT_FALSE(exists(QStringLiteral("scripts.xml")));
    // From inside Tmp, ../../evil.csv would land in the parent of the application folder, so that
    // place is checked too.
    QDir parent(app());
    parent.cdUp();
    EXPECT_FALSE(QFile::exists(parent.filePath(QStringLiteral("evil.csv"))));
    EXPECT_TRUE(collector.uploads().isEmpty());
}

TEST_F(SubmitTest, RowsOfAnotherScriptAreNotSentUnderThisOne)
{
    LocalService collector;
    service.uploadUrls = {collectorAt(collector)};
    showInput();
    Script other;
    other.id = QStringLiteral("902");
    other.checkResult = QStringLiteral("DATA_GRID");
    // The input dataset still holds the form of script 901. Without this refusal its rows would go
    // out under a file id starting with 902.
    EXPECT_THROW(submit.submit(SubmitCommand::Sender::Batch, &service, &other), Error);
    EXPECT_TRUE(collector.uploads().isEmpty());
}

TEST_F(SubmitTest, ClearingHistoryOfOneScriptOrAll)
{
    DataTable &h = stores.historyTable;
    for (const auto &[parent, id] :
         {std::pair{"p1", "1"}, std::pair{"p1", "1"}, std::pair{"p1", "2"}, std::pair{"p2", "1"}}) {
        h.append();
        h.setValue(QStringLiteral("parent_id"), QString::fromLatin1(parent));
        h.setValue(QStringLiteral("id"), QString::fromLatin1(id));
        h.setValue(QStringLiteral("file_id"), QStringLiteral("f"));
        h.post();
    }
    // Both columns must match: of the four rows, the two p1/1 rows go, while p1/2 and p2/1 stay.
    // The value returned is the number of rows removed.
    EXPECT_EQ(HistoryCommands::clearHistory(stores, HistoryCommands::Scope::Script, QStringLiteral("p1"),
                                            QStringLiteral("1")),
              2);
    auto keys = [&] {
        QStringList k;
        for (const QStringList &r : savedHistory())
            k << r.at(0) + QLatin1Char('/') + r.at(1);
        return k;
    };
    // This is the table's order after the deletion and not the order of adding: p2/1 was added
    // last but comes first.
    EXPECT_EQ(keys(), QStringList({QStringLiteral("p2/1"), QStringLiteral("p1/2")}));
    EXPECT_FALSE(h.hasMasterRestriction());

    // The restriction leaves only p1/2 in view. Clearing all scripts still has to reach p2/1,
    // which makes the count 2, and the restriction must be in force again afterwards.
    h.setMasterRestriction({QStringLiteral("id"), QStringLiteral("parent_id")},
                           {QStringLiteral("2"), QStringLiteral("p1")});
    EXPECT_EQ(HistoryCommands::clearHistory(stores, HistoryCommands::Scope::AllScripts, QStringLiteral("p1"),
                                            QStringLiteral("2")),
              2);
    EXPECT_TRUE(keys().isEmpty());
    EXPECT_TRUE(h.hasMasterRestriction()); // still following the current script
    EXPECT_TRUE(readFile(file(QStringLiteral("history.xml"))).contains("<ROWDATA"));
}

// The submit command here shares the runner's parameters, clock, log and notifier, so the run and
// the submission write to one log. It has a null event list, and it is declared last because it is
// built from the members above it.
class SubmitQueryTest : public ::testing::Test
{
protected:
    RunFixture f{RunFixture::Kind::MySql};
    QTemporaryDir dir;
    Stores stores;
    InputDataset input{[this](const QString &v) { return f.params.paramValue(v); }, dir.path()};
    SubmitCommand submit{stores, f.params, input, nullptr, f.clock, f.log, f.notifier, dir.path()};
};

TEST_F(SubmitQueryTest, ResultIsSentOnceAndASecondSubmitFailsAtTheExport)
{
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    stores.setFolder(dir.path());
    LocalService collector;
    ASSERT_TRUE(collector.start({QStringLiteral("--upload-path"), UploadPath}).isEmpty());
    f.service.id = QStringLiteral("svc");
    f.service.uploadUrls = {collector.url(UploadPath)};
    f.script.checkResult = QStringLiteral("MySQL");
    ASSERT_EQ(f.runner.run(&f.service, &f.script, QStringLiteral("SELECT pid, name, birth FROM person ORDER BY pid")),
              ScriptRunner::Outcome::Succeeded);
    // Both values are taken before the submission, which closes the query, and are compared
    // afterwards with the file id and the history row.
    const QString stamp = f.script.query->runStamp;
    const QString exe = elapsedText(qint32(f.script.query->durationMs));

    const auto result = submit.submit(SubmitCommand::Sender::Schedule, &f.service, &f.script);
    // The id carries the stamp of the run, not the time of the submission, so it tells when the
    // data was read. Three rows give 0000003. The year is 2014 because a statement without
    // :rep_year selects no report year.
    EXPECT_EQ(result.fileId, QStringLiteral("1001_10669_2014") + stamp + QStringLiteral("_0000003"));
    EXPECT_EQ(result.succeeded, 1);
    // Query and connection are closed by the submission, so the second one below has no open
    // result to export.
    EXPECT_FALSE(f.script.query->isOpen());
    EXPECT_FALSE(f.script.connection->connected());
    DataTable &h = stores.historyTable;
    ASSERT_EQ(h.recordCount(), 1);
    h.first();
    EXPECT_EQ(h.text(QStringLiteral("exe_time_usage")), exe);
    EXPECT_EQ(h.text(QStringLiteral("parent_id")), QStringLiteral("svc"));
    const QByteArray csv = readFile(dir.filePath(QStringLiteral("Tmp/1001.csv")));
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBF\"pid\",\"name\",\"birth\"\r\n\"1\",\"สมชาย ใจดี\",\"1980-02-29\"\r\n"));

    // Kept to show that the failing submission stops before it writes to the CSV: the file from
    // the first one must not be touched.
    const QDateTime before = QFileInfo(dir.filePath(QStringLiteral("Tmp/1001.csv"))).lastModified();
    const auto again = submit.submit(SubmitCommand::Sender::Button, &f.service, &f.script);
    EXPECT_TRUE(again.attempted);
    EXPECT_EQ(again.uploads, 0);
    const QStringList lines = f.log.lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.at(lines.size() - 2), QStringLiteral("Exception class name = EDatabaseError"));
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Exception message = ")));
    EXPECT_EQ(h.recordCount(), 1);
    EXPECT_EQ(collector.uploads().size(), 1);
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("Tmp/1001.csv"))).lastModified(), before);
    Stores saved;
    saved.load(dir.path());
    EXPECT_EQ(saved.historyTable.recordCount(), 1);
}

TEST_F(SubmitQueryTest, UnwritableCsvIsLoggedAndSendsNothing)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full here";
    QV_REQUIRE_SERVER(f.server());
    f.createDatabase();
    stores.setFolder(dir.path());
    LocalService collector;
    ASSERT_TRUE(collector.start({QStringLiteral("--upload-path"), UploadPath}).isEmpty());
    f.service.id = QStringLiteral("svc");
    f.service.uploadUrls = {collector.url(UploadPath)};
    f.script.checkResult = QStringLiteral("MySQL");
    ASSERT_EQ(f.runner.run(&f.service, &f.script, QStringLiteral("SELECT pid FROM person")),
              ScriptRunner::Outcome::Succeeded);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Tmp")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), dir.filePath(QStringLiteral("Tmp/1001.csv"))));

    const auto result = submit.submit(SubmitCommand::Sender::Button, &f.service, &f.script);

    EXPECT_EQ(result.uploads, 0);
    EXPECT_EQ(result.succeeded, 0);
    const QStringList lines = f.log.lines();
    // A failed write is logged under its own class, EWriteError, unlike the EDatabaseError that a
    // closed query leads to.
    const qsizetype cls = lines.indexOf(QStringLiteral("Exception class name = EWriteError"));
    ASSERT_GE(cls, 0) << f.log.text().toStdString();
    EXPECT_TRUE(lines.value(cls + 1).startsWith(QStringLiteral("Exception message = ")));
    EXPECT_TRUE(lines.value(cls + 1).contains(QStringLiteral("No space left on device"))) << f.log.text().toStdString();
    EXPECT_TRUE(collector.uploads().isEmpty());
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("Export"))).entryList(QDir::Files).isEmpty());
    Stores saved;
    saved.load(dir.path());
    // Neither the saved file nor the table in memory has a row, so a failed export is not recorded
    // as a submission.
    EXPECT_EQ(saved.historyTable.recordCount(), 0);
    EXPECT_EQ(stores.historyTable.recordCount(), 0);
}

} // namespace
