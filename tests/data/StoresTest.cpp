#include "data/Stores.h"
#include "support/TestSupport.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qv;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void set(DataTable &t, const QString &field, const QVariant &v) { t.setValue(field, v); }

} // namespace

TEST(Stores, FirstStartInAnEmptyFolderCreatesNothing)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    for (DataTable *t : {&stores.CDS_reg_scripts, &stores.CDS_scripts_data, &stores.CDS_Logs})
        EXPECT_TRUE(t->isEmpty()) << t->name().toStdString();
    EXPECT_EQ(stores.CDS_reg_scripts.fields().size(), 14);
    EXPECT_EQ(stores.CDS_scripts_data.fields().size(), 29);
    EXPECT_EQ(stores.CDS_Logs.fields().size(), 8);
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(Stores, ScriptsFileMatchesTheFormatByteForByteAndKeysAreServicePlusId)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    DataTable &s = stores.CDS_scripts_data;
    const QString title = QStringLiteral("รายงานผู้ป่วยนอก <OPD>");
    const QDateTime at(QDate(2015, 1, 31), QTime(8, 5));
    s.append();
    set(s, "id", "R01");
    set(s, "parent_id", "http://a.example/svc");
    set(s, "title", title);
    set(s, "lastupdate", "2015-01-31 08:05:00");
    set(s, "sql", "SELECT 'a\\b' AS x\r\n\tFROM person WHERE name = \"A & B\"");
    set(s, "ref_url", title);
    set(s, "lookup_sql", QString(""));
    set(s, "schedual_type", 0);
    set(s, "event_valid_from", QDateTime(QDate(2015, 1, 31), QTime(0, 0)));
    set(s, "event_valid_to", zeroDateTime());
    set(s, "event_1_day_loop", 1);
    set(s, "event_3_months", QString(""));
    set(s, "event_cron_string", "0 5 8 */1 * * *");
    set(s, "event_enable", true);
    set(s, "event_next_run", at.addDays(1));
    set(s, "event_last_run", at.addMSecs(7123));
    set(s, "event_last_status", "Uploaded");
    set(s, "event_start_datetime", at);
    s.post();
    // The same script id under another service is another row.
    s.append();
    set(s, "id", "R01");
    set(s, "parent_id", "https://b.example/svc");
    set(s, "title", "Same id, other service");
    set(s, "event_enable", false);
    s.post();
    s.append();
    set(s, "id", "R01");
    set(s, "parent_id", "https://b.example/svc");
    EXPECT_THROW(s.post(), Error);
    s.cancel();

    stores.saveScripts();
    const QByteArray expected = readAll(qvtest::fixturePath("scripts_expected.xml"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(readAll(QDir(dir.path()).filePath("scripts.xml")), expected);

    Stores again;
    again.load(dir.path());
    DataTable &r = again.CDS_scripts_data;
    ASSERT_EQ(r.recordCount(), 2);
    ASSERT_TRUE(r.locate({"parent_id", "id"}, {"https://b.example/svc", "R01"}));
    EXPECT_EQ(r.text("title"), QStringLiteral("Same id, other service"));
    ASSERT_TRUE(r.locate({"parent_id", "id"}, {"http://a.example/svc", "R01"}));
    EXPECT_EQ(r.text("title"), title);
    EXPECT_TRUE(isZeroDateTime(r.value("event_valid_to").toDateTime()));
    EXPECT_EQ(r.value("event_last_run").toDateTime(), at.addMSecs(7123));
    EXPECT_EQ(r.text("sql"), QStringLiteral("SELECT 'a\\b' AS x\r\n\tFROM person WHERE name = \"A & B\""));
    EXPECT_TRUE(r.isNull("event_4_date"));
}

TEST(Stores, HistoryKeepsOneRowPerUploadAddressUnderTheSameKey)
{
    QTemporaryDir dir;
    Stores stores;
    stores.load(dir.path());
    DataTable &h = stores.CDS_Logs;
    const QList<QStringList> rows = {{"S2", "svc", "f1", "Uploaded"},
                                     {"S1", "svc", "f1", "Uploaded"},
                                     {"S1", "svc", "f1", "502 Bad Gateway"},
                                     {"S1", "other", "f9", "Uploaded"}};
    for (const QStringList &r : rows) {
        h.append();
        set(h, "id", r[0]);
        set(h, "parent_id", r[1]);
        set(h, "file_id", r[2]);
        set(h, "file_status", r[3]);
        h.post();
    }
    stores.saveLogs();

    Stores again;
    again.load(dir.path());
    DataTable &l = again.CDS_Logs;
    EXPECT_EQ(l.recordCount(), 4);
    // The current script's rows only, as the history view shows them.
    l.setMasterRestriction({"id", "parent_id"}, {"S1", "svc"});
    QStringList statuses;
    for (l.first(); !l.eof(); l.next())
        statuses << l.text("file_status");
    EXPECT_EQ(statuses, QStringList({"Uploaded", "502 Bad Gateway"}));
    l.clearMasterRestriction();
    QStringList order;
    for (l.first(); !l.eof(); l.next())
        order << l.text("id") + "/" + l.text("parent_id");
    EXPECT_EQ(order, QStringList({"S1/other", "S1/svc", "S1/svc", "S2/svc"}));
}

TEST(Stores, OlderServiceFileGetsWidePasswordFields)
{
    QTemporaryDir dir;
    QFile f(QDir(dir.path()).filePath("reg_scripts.xml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<DATAPACKET Version=\"2.0\"><METADATA>"
            "<FIELDS><FIELD attrname=\"id\" fieldtype=\"string\" WIDTH=\"120\"/>"
            "<FIELD attrname=\"script_password\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS><PARAMS/></METADATA>"
            "<ROWDATA><ROW id=\"http://a\" script_password=\"c2VjcmV0\"/></ROWDATA></DATAPACKET>");
    f.close();
    Stores stores;
    stores.load(dir.path());
    DataTable &t = stores.CDS_reg_scripts;
    EXPECT_EQ(t.field("script_password").width, Stores::PasswordWidth);
    EXPECT_EQ(t.field("db_password").width, Stores::PasswordWidth) << "a missing field is added";
    ASSERT_TRUE(t.locate({"id"}, {"http://a"}));
    const QString protectedForm = QString(300, QLatin1Char('x'));
    t.edit();
    t.setValue("script_password", protectedForm);
    t.setValue("db_password", protectedForm);
    t.post();
    EXPECT_EQ(t.text("script_password"), protectedForm);
    EXPECT_EQ(t.text("db_password"), protectedForm);
}
