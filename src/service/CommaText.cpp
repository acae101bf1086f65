/*
 * Turns a string list into one line of text, scanning each entry and quoting just those that need
 * it.
 */
#include "service/CommaText.h"

namespace qv {

QString commaText(const QStringList &entries)
{
    QStringList parts;
    parts.reserve(entries.size());
    for (const QString &entry : entries) {
        bool quote = false;
        for (QChar c : entry) {
            if (c.unicode() <= 0x20 || c == QLatin1Char(',') || c == QLatin1Char('"')) {
                quote = true;
                break;
            }
        }
        if (quote) {
            QString quoted = entry;
            // Inner quotes are doubled before the outer pair goes on: a"b becomes "a""b".
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            parts << QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            parts << entry;
        }
    }
    return parts.join(QLatin1Char(','));
}

} // namespace qv
