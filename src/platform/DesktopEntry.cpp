/*
 * Turns an argument list into the Exec value of a desktop entry and back. Writing adds two layers,
 * first the quoting of each argument and then the string escapes over the joined line; parsing
 * takes them off in the opposite order. A change to one direction therefore needs its mirror in
 * the other. The autostart entry text is built on the writing half.
 */
#include "platform/DesktopEntry.h"

namespace qv::platform {

namespace {

bool needsQuotes(const QString &arg)
{
    // Without quotes an empty argument would vanish between two separating spaces.
    if (arg.isEmpty())
        return true;
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`=");
    for (QChar c : arg)
        if (reserved.contains(c))
            return true;
    return false;
}

QString quoteArgument(QString arg)
{
    // "%" is not in the reserved set, so 50% becomes 50%% and stays unquoted.
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (!needsQuotes(arg))
        return arg;
    QString quoted = QStringLiteral("\"");
    for (QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

} // namespace

QString desktopExecValue(const QStringList &argv)
{
    QStringList parts;
    for (const QString &arg : argv)
        parts << quoteArgument(arg);
    QString value = parts.join(QLatin1Char(' '));
    // The string escapes of the file format come on top of the Exec quoting.
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    value.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return value;
}

std::optional<QStringList> parseDesktopExecValue(const QString &value)
{
    // Undo the string escapes first.
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\')) {
            text += c;
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (++i >= value.size())
            return std::nullopt;
        const QChar e = value.at(i);
        if (e == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        else if (e == QLatin1Char('n'))
            text += QLatin1Char('\n');
        else if (e == QLatin1Char('t'))
            text += QLatin1Char('\t');
        else if (e == QLatin1Char('s'))
            text += QLatin1Char(' ');
        else if (e == QLatin1Char('r'))
            text += QLatin1Char('\r');
        else
            return std::nullopt;
    }
    QStringList args;
    QString current;
    // Kept apart from current being empty: "" yields an empty argument, while a run of spaces
    // yields none.
    bool inArg = false;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\')) {
                if (++i >= text.size())
                    return std::nullopt;
                current += text.at(i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('%')) {
                if (++i >= text.size() || text.at(i) != QLatin1Char('%'))
                    return std::nullopt;
                current += QLatin1Char('%');
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ')) {
            if (inArg)
                args << current;
            current.clear();
            inArg = false;
        } else if (c == QLatin1Char('"')) {
            // A quote may open in the middle of an argument: a"b c"d is read as the single
            // argument ab cd.
            quoted = inArg = true;
        } else if (c == QLatin1Char('%')) {
            if (++i >= text.size() || text.at(i) != QLatin1Char('%'))
                return std::nullopt; // field codes are not ours to expand
            current += QLatin1Char('%');
            inArg = true;
        } else {
            current += c;
            inArg = true;
        }
    }
    // The value ended inside an open quote.
    if (quoted)
        return std::nullopt;
    if (inArg)
        args << current;
    // An empty value gives an empty list, not nullopt.
    return args;
}

QByteArray autoStartDesktopEntry(const QStringList &argv)
{
    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Quorvalindex\n"
                      "Comment=Starts Quorvalindex hidden at logon\n";
    // A newline inside an argument has become \n by now, so it cannot start another line of the
    // entry.
    text += "Exec=" + desktopExecValue(argv).toUtf8() + "\n";
    text += "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

} // namespace qv::platform
