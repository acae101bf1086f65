#pragma once

#include "data/HospitalProfile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <utility>

namespace qv {

// The hospital profile in the settings file, and the logic of the settings
// window: the unit code typed in is looked up in the hospital directory
// (hospitals.xml, read only), the found unit is shown, and "Save" writes it as
// the new profile. The window only shows this object's state.
class HospitalSettings : public QObject
{
    Q_OBJECT
public:
    static const QString Section;              // "init"
    static const QString DirectoryFile;        // "hospitals.xml"
    static const QString MissingDirectoryText; // shown once when the directory is missing

    // The settings file: the executable's base name + ".ini" in the folder.
    static QString settingsPathFor(const QString &appFolder);
    // Missing file, section or key read as "".
    static HospitalProfile readProfile(const QString &settingsPath);
    // Writes the eight keys; throws qv::Error naming the file.
    static void writeProfile(const QString &settingsPath, const HospitalProfile &profile);

    // profile: the program's in-memory profile, replaced on save.
    HospitalSettings(HospitalProfile &profile, const QString &settingsPath, const QString &directoryPath,
                     QObject *parent = nullptr);

    // The window is shown: loads the directory and looks up the current code.
    // Returns false when the directory file is missing (the window then shows
    // MissingDirectoryText and goes on with an empty directory). A directory
    // that cannot be read throws qv::Error.
    bool open();

    // The text of the code box changed.
    void setCode(const QString &text);
    QString code() const { return m_code; }
    bool tickShown() const { return m_tick; }
    bool saveEnabled() const { return m_tick && m_code != m_profile.hoscode; }
    // "Params" / "Value" rows of the found unit.
    QList<std::pair<QString, QString>> rows() const { return m_rows; }

    // Writes the found unit to the settings file, then takes it as the
    // profile. A file that cannot be written throws qv::Error naming it and
    // leaves the profile as it was.
    void save();

Q_SIGNALS:
    void changed();      // tick, rows or Save changed
    void profileSaved(); // the profile holds the new unit

private:
    HospitalProfile &m_profile;
    QString m_settingsPath;
    QString m_directoryPath;
    QList<HospitalProfile> m_directory; // the rows in file order, the fields used
    QString m_code;
    bool m_tick = false;
    HospitalProfile m_found;
    QList<std::pair<QString, QString>> m_rows;
};

} // namespace qv
