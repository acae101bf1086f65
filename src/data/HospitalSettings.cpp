/*
 * Looks up a typed unit code in a directory loaded into memory and stores the matching unit as the
 * program's profile. open fills the directory and calls setCode with the current code; setCode
 * decides the tick and the rows shown; save then writes the unit last found. The static functions
 * move a profile between memory and the settings file, pairing Keys with the fields by index.
 */
#include "data/HospitalSettings.h"

#include "data/DataTable.h"
#include "data/IniFile.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace qv {

const QString HospitalSettings::Section = QStringLiteral("init");
const QString HospitalSettings::DirectoryFile = QStringLiteral("hospitals.xml");
const QString HospitalSettings::MissingDirectoryText = QStringLiteral("ไม่พบไฟล์ข้อมูลที่จำเป็น.");

namespace {

// The eight keys in the order they are read and written.
const char *const Keys[] = {"hoscode",     "hostype",  "hosname",  "address",
                            "subdistcode", "distcode", "provcode", "level_service"};

// The order must match Keys, or values end up under the wrong names. i must be 0 to 7; it is not
// checked. A new field needs an entry in both lists and a higher limit in the loops.
QString *member(HospitalProfile &p, int i)
{
    QString *const m[] = {&p.hoscode,     &p.hostype,  &p.hosname,  &p.address,
                          &p.subdistcode, &p.distcode, &p.provcode, &p.level_service};
    return m[i];
}

} // namespace

QString HospitalSettings::settingsPathFor(const QString &appFolder)
{
    // Drops just the last suffix: app.v2.exe gives app.v2.ini.
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return QDir(appFolder).filePath(base + QStringLiteral(".ini"));
}

HospitalProfile HospitalSettings::readProfile(const QString &settingsPath)
{
    IniFile ini(settingsPath);
    // The result is ignored on purpose: with no file loaded, the fields come out empty.
    ini.load();
    HospitalProfile p;
    for (int i = 0; i < 8; ++i)
        *member(p, i) = ini.value(Section, QString::fromLatin1(Keys[i]));
    return p;
}

void HospitalSettings::writeProfile(const QString &settingsPath, const HospitalProfile &profile)
{
    IniFile ini(settingsPath);
    // Writing over a file we could not read would lose its other sections.
    if (!ini.load())
        throw Error(QStringLiteral("Cannot read the settings file %1").arg(QDir::toNativeSeparators(settingsPath)),
                    QStringLiteral("EFOpenError"));
    // member hands out writable pointers, so it needs a copy it may change.
    HospitalProfile p = profile;
    for (int i = 0; i < 8; ++i)
        ini.setValue(Section, QString::fromLatin1(Keys[i]), *member(p, i));
    ini.save();
}

HospitalSettings::HospitalSettings(HospitalProfile &profile, const QString &settingsPath, const QString &directoryPath,
                                   QObject *parent)
    : QObject(parent), m_profile(profile), m_settingsPath(settingsPath), m_directoryPath(directoryPath)
{}

bool HospitalSettings::open()
{
    m_directory.clear();
    const bool found = QFileInfo::exists(m_directoryPath);
    if (found) {
        DataTable t(QStringLiteral("hospitals"));
        t.loadFromFile(m_directoryPath);
        for (t.first(); !t.eof(); t.next()) {
            HospitalProfile unit;
            for (int i = 0; i < 8; ++i) {
                // A directory without one of the columns still loads; that field stays empty.
                const QString f = QString::fromLatin1(Keys[i]);
                *member(unit, i) = t.hasField(f) ? t.text(f) : QString();
            }
            m_directory.append(unit);
        }
    }
    m_code.clear();
    m_tick = false;
    // Needed when the window is opened again: setCode keeps the old rows for an unknown code, so
    // rows from the last showing would remain.
    m_rows.clear();
    setCode(m_profile.hoscode);
    return found;
}

void HospitalSettings::setCode(const QString &text)
{
    m_code = text;
    // Short text clears the rows, while five or more characters that match nothing just remove the
    // tick. After a match on 10001, typing 100012 keeps its rows on view and 1000 empties them.
    if (text.size() < 5) {
        m_tick = false;
        m_rows.clear();
    } else {
        // With duplicate codes the first in file order wins.
        const auto it = std::find_if(m_directory.begin(), m_directory.end(),
                                     [&](const HospitalProfile &u) { return u.hoscode == text; });
        m_tick = it != m_directory.end();
        if (m_tick) {
            // Changed on a match alone, so while the tick is on it is the unit for m_code. It also
            // carries hostype and level_service, which are saved but not listed in the rows.
            m_found = *it;
            m_rows = {
                {QStringLiteral("hoscode"), m_found.hoscode},   {QStringLiteral("hosname"), m_found.hosname},
                {QStringLiteral("address"), m_found.address},   {QStringLiteral("subdistcode"), m_found.subdistcode},
                {QStringLiteral("distcode"), m_found.distcode}, {QStringLiteral("provcode"), m_found.provcode}};
        }
        // Not found: the list keeps what it showed.
    }
    Q_EMIT changed();
}

void HospitalSettings::save()
{
    if (!saveEnabled())
        return;
    writeProfile(m_settingsPath, m_found); // throws before anything in memory changes
    // m_profile is a reference, so this updates the caller's own profile.
    m_profile = m_found;
    Q_EMIT changed(); // Save is disabled now: the code is the profile's
    Q_EMIT profileSaved();
}

} // namespace qv
