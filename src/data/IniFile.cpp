/*
 * Reads an INI file into a list of lines, looks values up in that list and edits it in place, so
 * comments, blank lines and order survive a save. A lookup finds the section's header line, then
 * searches up to the next header; line indexes are worked out afresh on each call, since an
 * insertion shifts them. On an existing file load() must come before save(), which writes the
 * whole list over whatever the file held.
 */
#include "data/IniFile.h"

#include "data/AtomicSave.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

namespace qv {

namespace {

// UTF-8 is tried before the Thai code page because its strict byte patterns rarely fit other text
// by chance, while a single-byte code page accepts most bytes.
QString decodeIni(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringDecoder::Utf16LE);
        return d(bytes.mid(2));
    }
    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // held for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // Written by an older program in the Thai ANSI code page.
    QStringDecoder thai("windows-874", QStringDecoder::Flag::Stateless);
    if (thai.isValid()) {
        text = thai(bytes);
        if (!thai.hasError())
            return text;
    }
    // Latin-1 maps every byte to a character, so this last step cannot fail.
    return QString::fromLatin1(bytes);
}

QString headerName(const QString &line)
{
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        return t.mid(1, t.size() - 2).trimmed();
    return QString();
}

// Kept apart from headerName(), whose empty result could mean either "[]" or an ordinary line.
bool isHeader(const QString &line)
{
    const QString t = line.trimmed();
    return t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'));
}

} // namespace

IniFile::IniFile(const QString &path) : m_path(path) {}

bool IniFile::load()
{
    // Cleared before the early returns, so a missing or unreadable file leaves no lines from an
    // earlier load.
    m_lines.clear();
    QFile f(m_path);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QString text = decodeIni(f.readAll());
    m_eol = text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    m_lines = text.split(QLatin1Char('\n'));
    for (QString &l : m_lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    // A final line break yields an empty last piece: "a\nb\n" splits into "a", "b" and "".
    // Dropping it lets save() add one break back without the file growing.
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
    return true;
}

int IniFile::findSection(const QString &section) const
{
    for (int i = 0; i < m_lines.size(); ++i)
        if (isHeader(m_lines[i]) && headerName(m_lines[i]).compare(section, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int IniFile::sectionEnd(int header) const
{
    int i = header + 1;
    while (i < m_lines.size() && !isHeader(m_lines[i]))
        ++i;
    return i;
}

int IniFile::findKey(int header, const QString &key) const
{
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const QString &l = m_lines[i];
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        if (eq < 0 || l.trimmed().startsWith(QLatin1Char(';')))
            continue;
        // Only the first '=' divides the line, so "k=a=b" has key "k" and value "a=b". With
        // duplicate keys the first one wins.
        if (l.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString IniFile::value(const QString &section, const QString &key) const
{
    const int h = findSection(section);
    if (h < 0)
        return QString();
    const int k = findKey(h, key);
    if (k < 0)
        return QString();
    const QString &l = m_lines[k];
    QString v = l.mid(l.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) && v.back() == v.front())
        v = v.mid(1, v.size() - 2);
    return v;
}

void IniFile::setValue(const QString &section, const QString &key, const QString &value)
{
    QString v = value;
    // Done before the quoting test, because a trailing line break turns into a blank that then
    // needs quotes.
    v.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Quotes keep leading and trailing blanks (and enclosing quotes) that
    // reading would otherwise strip.
    if (!v.isEmpty()
        && (v.front().isSpace() || v.back().isSpace() || v.front() == QLatin1Char('"')
            || v.front() == QLatin1Char('\'')))
        v = QLatin1Char('"') + v + QLatin1Char('"');
    const QString line = key + QLatin1Char('=') + v;
    int h = findSection(section);
    if (h < 0) {
        if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty())
            m_lines << QString();
        m_lines << QLatin1Char('[') + section + QLatin1Char(']') << line;
        return;
    }
    const int k = findKey(h, key);
    if (k >= 0) {
        m_lines[k] = line;
        return;
    }
    // After the section's last non-blank line.
    int at = sectionEnd(h);
    // With the header at 3, a key at 4, a blank at 5 and the next header at 6, the new line goes
    // in at 5 and the blank still separates the sections.
    while (at > h + 1 && m_lines[at - 1].trimmed().isEmpty())
        --at;
    m_lines.insert(at, line);
}

void IniFile::save() const
{
    QString text = m_lines.join(m_eol);
    text += m_eol;
    saveFileAtomically(m_path, text.toUtf8());
}

} // namespace qv
