/*
 * Checks reading and writing of the hospital profile in an INI file, and the lookup of a unit by
 * code that can replace that profile. The tests work in temporary folders, so each starts from its
 * own files, while the lookup test takes its unit list from a fixture. That test runs as one
 * sequence: typed codes change the tick, rows and save state, then a failed save and a successful
 * one act on the last code found.
 */
#include "data/HospitalSettings.h"
#include "support/TestSupport.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace qv;

namespace {

using Rows = QList<std::pair<QString, QString>>;

// Returns an empty array when the file cannot be opened, so a prefix check on the result fails
// instead of passing unnoticed.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(HospitalSettings, ReadsTheEightKeysLikeTheProfileFunctions)
{
    QTemporaryDir dir;
    const QString ini = QDir(dir.path()).filePath("Quorvalindex.ini");
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The decoy hoscode under [layout] comes first, so a reader that ignores sections would return
    // "wrong". The blanks around 10953 must be trimmed and the quotes around hosname dropped,
    // while commas stay part of the value.
    f.write("[layout]\r\nhoscode=wrong\r\n[INIT]\r\nHOSCODE = 10953 \r\nhosname=\"รพ.สต. บ้านนา, หมู่ 3\"\r\n"
            "address=12, ถนนสุขุมวิท\r\n; comment=1\r\nlevel_service=ระดับ 2\r\n");
    f.close();
    const HospitalProfile p = HospitalSettings::readProfile(ini);
    EXPECT_EQ(p.hoscode, "10953");
    EXPECT_EQ(p.hosname, QStringLiteral("รพ.สต. บ้านนา, หมู่ 3"));
    EXPECT_EQ(p.address, QStringLiteral("12, ถนนสุขุมวิท"));
    EXPECT_EQ(p.level_service, QStringLiteral("ระดับ 2"));
    EXPECT_EQ(p.provcode, QString());
    EXPECT_EQ(HospitalSettings::readProfile(QDir(dir.path()).filePath("none.ini")), HospitalProfile());

    HospitalProfile q = p;
    // Bare values lose their outer blanks on reading, so " 07 " survives the round trip only if
    // writing protects them.
    q.hostype = QStringLiteral(" 07 ");
    HospitalSettings::writeProfile(ini, q);
    EXPECT_EQ(HospitalSettings::readProfile(ini), q);
    EXPECT_TRUE(readAll(ini).startsWith("[layout]\r\nhoscode=wrong\r\n")) << "the rest of the file stays";
}

TEST(HospitalSettings, LookupTickRowsAndSave)
{
    QTemporaryDir dir;
    // The settings folder is a plain file at first, so the settings cannot be written.
    const QString conf = QDir(dir.path()).filePath("conf");
    // Opening for writing creates the file, and nothing can then be created beneath that path.
    QFile blocker(conf);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString ini = QDir(conf).filePath("Quorvalindex.ini");
    HospitalProfile profile;
    profile.hoscode = "10953";
    profile.hosname = "old name";
    HospitalSettings s(profile, ini, qvtest::fixturePath("hospitals.xml"));
    ASSERT_TRUE(s.open());

    struct Step
    {
        QString text;
        bool tick;
        bool save;
        QString rowsOf; // hoscode whose rows are listed, "" = empty list
    };
    // Order matters, because a failed lookup keeps the earlier rows: 99999 still lists 03814 but
    // cannot be saved, whereas the four-character 0381 empties the list.
    const QList<Step> steps = {
        {"10953", true, false, "10953"},  // the current unit: shown, nothing to save
        {"1095", false, false, ""},       // fewer than 5 characters
        {"03814", true, true, "03814"},   // another unit
        {"99999", false, false, "03814"}, // not found: the list keeps what it showed
        {"038140", false, false, "03814"}, {"0381", false, false, ""}, {"03814", true, true, "03814"},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.text.toStdString());
        s.setCode(st.text);
        EXPECT_EQ(s.tickShown(), st.tick);
        EXPECT_EQ(s.saveEnabled(), st.save);
        if (st.rowsOf.isEmpty())
            EXPECT_TRUE(s.rows().isEmpty());
        else
            EXPECT_EQ(s.rows().value(0).second, st.rowsOf);
    }
    const Rows expected = {{"hoscode", "03814"},
                           {"hosname", QStringLiteral("โรงพยาบาลส่งเสริมสุขภาพตำบลบ้านใหม่")},
                           {"address", QStringLiteral("หมู่ 5, ตำบลบ้านใหม่")},
                           {"subdistcode", "04"},
                           {"distcode", "01"},
                           {"provcode", "40"}};
    EXPECT_EQ(s.rows(), expected);

    // A settings file that cannot be written: error naming it, profile unchanged.
    try {
        s.save();
        ADD_FAILURE() << "no error";
    } catch (const Error &e) {
        EXPECT_TRUE(e.message().contains("Quorvalindex.ini")) << e.message().toStdString();
    }
    // The profile may change only after the file is written, and saving stays enabled so that the
    // same choice can be retried.
    EXPECT_EQ(profile.hoscode, "10953");
    EXPECT_EQ(profile.hosname, "old name");
    EXPECT_TRUE(s.saveEnabled());
    // The plain file must go first, since a folder cannot take a name already in use.
    ASSERT_TRUE(QFile::remove(conf));
    ASSERT_TRUE(QDir(dir.path()).mkdir("conf"));

    s.save();
    EXPECT_EQ(profile.hoscode, "03814");
    // level_service is saved with the unit although the displayed rows leave it out.
    EXPECT_EQ(profile.level_service, QStringLiteral("ระดับ 1"));
    EXPECT_FALSE(s.saveEnabled());
    EXPECT_EQ(HospitalSettings::readProfile(ini), profile);
}

TEST(HospitalSettings, MissingDirectoryFindsNothing)
{
    QTemporaryDir dir;
    HospitalProfile profile;
    profile.hoscode = "10953";
    HospitalSettings s(profile, QDir(dir.path()).filePath("x.ini"), QDir(dir.path()).filePath("hospitals.xml"));
    EXPECT_FALSE(s.open());
    EXPECT_FALSE(s.tickShown());
    // The same code is found in the fixture, so here only the absent unit list keeps saving
    // disabled.
    s.setCode("03814");
    EXPECT_FALSE(s.saveEnabled());
}
