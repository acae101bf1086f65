/*
 * Decides whether a text can serve as one plain file name, refusing what could leave the folder or
 * what Windows would read differently. isSafeName() gives the answer and checkSafeName() turns a
 * refusal into an exception; the name itself is not altered.
 */
#include "util/SafeName.h"

#include "util/Error.h"

#include <QStringList>

namespace qv {

namespace {

// Looks at the part before the first dot, trimmed and in upper case: "nul .tar.gz" gives NUL and
// is reserved, while COM10 has five characters and is not.
bool isReservedDevice(const QString &name)
{
    // "nul.txt" and "NUL .csv" open the device on Windows just like "NUL".
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList fixed{QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                   QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(base))
        return true;
    if (base.size() == 4 && (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        const QChar d = base.at(3);
        // Windows also treats the superscript digits 1, 2 and 3 as port numbers.
        return (d >= QLatin1Char('1') && d <= QLatin1Char('9')) || d == QChar(0x00B9) || d == QChar(0x00B2)
            || d == QChar(0x00B3);
    }
    return false;
}

} // namespace

bool isSafeName(const QString &name)
{
    // Two dots are refused anywhere, so "a..b" fails as well.
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Covers both control ranges and the delete character.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0))
            return false;
        switch (u) {
        case '/':
        case '\\':
        case ':':
        case '<':
        case '>':
        case '"':
        case '|':
        case '?':
        case '*': return false;
        default: break;
        }
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    return !isReservedDevice(name);
}

void checkSafeName(const QString &name, const QString &what)
{
    if (!isSafeName(name))
        throw Error(QStringLiteral("The %1 \"%2\" cannot be used as a file name").arg(what, name),
                    QStringLiteral("EInOutError"));
}

} // namespace qv
