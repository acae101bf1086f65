#pragma once

#include <QString>
#include <QStringList>

namespace qv {

// An INI file read and written the way the profile-file functions do it:
// sections and keys without regard to case, values trimmed and freed of one
// pair of enclosing quotes, everything else in the file kept as it was.
// Values are plain text: no lists, no escapes, so commas and Thai text come
// back exactly.
class IniFile
{
public:
    explicit IniFile(const QString &path);

    // A missing file reads as empty. False when the file is there but cannot
    // be read (it then reads as empty too).
    bool load();
    QString value(const QString &section, const QString &key) const;
    void setValue(const QString &section, const QString &key, const QString &value);
    // Writes the whole file (UTF-8) through a temporary file; throws qv::Error
    // naming the file when it cannot be written.
    void save() const;

    QString path() const { return m_path; }

private:
    int findSection(const QString &section) const; // index of the [section] line, -1
    int sectionEnd(int header) const;              // index after the section's last line
    int findKey(int header, const QString &key) const;

    QString m_path;
    QStringList m_lines;
    QString m_eol = QStringLiteral("\n");
};

} // namespace qv
