/*
 * Turns the INI text of a form or grid layout into an InputLayout, applied whole or not at all.
 * read() loads and decodes the file and hands the text to parse(), which runs parseInto() line by
 * line. The helpers report a bad line by throwing Failure. parse() catches it and returns a plain
 * layout with the reason in problem, to which read() adds the file name. Field names are checked
 * against the known fields as they are met, so arrange() can later compare them exactly.
 */
#include "catalog/InputLayout.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace qv {

namespace {

constexpr int MaxColumns = 6;
constexpr int MaxWidth = 4000;

// Carries the message for a bad line up to parse(), which catches it; it does not leave this unit.
struct Failure
{
    QString reason;
};

// Both bounds are allowed: with 1 to 6, "6" passes, while "7", "0" and "2px" throw.
int number(const QString &value, int low, int high, int lineNo)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < low || n > high)
        throw Failure{
            QStringLiteral("line %1: \"%2\" is not a number from %3 to %4").arg(lineNo).arg(value).arg(low).arg(high)};
    return n;
}

bool yesNo(const QString &value, int lineNo)
{
    const QString v = value.toLower();
    if (v == QLatin1String("yes") || v == QLatin1String("true") || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("no") || v == QLatin1String("false") || v == QLatin1String("0"))
        return false;
    throw Failure{QStringLiteral("line %1: \"%2\" is not yes or no").arg(lineNo).arg(value)};
}

// Matches without regard to case but returns the known spelling. "[VISITS]" is therefore stored as
// "visits", which the case-sensitive lookups in items and arrange() need.
QString knownField(const QString &name, const QStringList &knownFields, int lineNo)
{
    for (const QString &f : knownFields)
        if (f.compare(name, Qt::CaseInsensitive) == 0)
            return f;
    throw Failure{QStringLiteral("line %1: there is no input field \"%2\"").arg(lineNo).arg(name)};
}

void parseInto(InputLayout &layout, const QString &text, const QStringList &knownFields, InputLayout::Target target)
{
    QString section;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        // Trimming also takes off the "\r" that splitting at "\n" leaves on Windows line ends.
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // At least one character must stand between the brackets, so "[]" is refused.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3)
                throw Failure{QStringLiteral("line %1: \"%2\" is not a section heading").arg(lineNo).arg(line)};
            const QString name = line.mid(1, line.size() - 2).trimmed();
            section = name.compare(QLatin1String("layout"), Qt::CaseInsensitive) == 0
                ? QStringLiteral("layout")
                : knownField(name, knownFields, lineNo);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // An "=" in first place means an empty key and is refused like a missing one.
        if (eq <= 0)
            throw Failure{QStringLiteral("line %1: \"%2\" is not a setting (key=value)").arg(lineNo).arg(line)};
        if (section.isEmpty())
            throw Failure{QStringLiteral("line %1: a setting before the first section").arg(lineNo)};
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1).trimmed();
        if (section == QLatin1String("layout")) {
            if (key == QLatin1String("order")) {
                // A second order line replaces the first instead of adding to it.
                layout.order.clear();
                // "visits,,note" is accepted because empty parts are skipped. In "visits, ,note"
                // the blank part is not empty, so it goes to knownField() and is looked up as an
                // empty name.
                for (const QString &name : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                    const QString field = knownField(name.trimmed(), knownFields, lineNo);
                    // Repeats are dropped and the first place counts: "visits,note,Visits" gives
                    // visits, note.
                    if (!layout.order.contains(field))
                        layout.order << field;
                }
            } else if (key == QLatin1String("columns") && target == InputLayout::Target::Form) {
                // In a grid file this key falls through to the unknown-setting failure, and the
                // whole file is not applied.
                layout.columns = number(value, 1, MaxColumns, lineNo);
            } else {
                throw Failure{QStringLiteral("line %1: unknown setting \"%2\"").arg(lineNo).arg(key)};
            }
            continue;
        }
        // Creates the item at the section's first setting. A section that appears twice goes on
        // filling the same item, and later values replace earlier ones.
        InputLayout::Item &item = layout.items[section];
        if (key == QLatin1String("caption"))
            item.caption = value;
        else if (key == QLatin1String("width"))
            item.width = number(value, 1, MaxWidth, lineNo);
        else if (key == QLatin1String("hidden"))
            item.hidden = yesNo(value, lineNo);
        else
            throw Failure{QStringLiteral("line %1: unknown setting \"%2\"").arg(lineNo).arg(key)};
    }
}

} // namespace

// With order "note" and the fields visits, note, age the result is note, visits, age. Names in
// order that are not among the given fields are left out, and no given field is lost.
QStringList InputLayout::arrange(const QStringList &fields) const
{
    QStringList result;
    for (const QString &f : order)
        if (fields.contains(f))
            result << f;
    for (const QString &f : fields)
        if (!result.contains(f))
            result << f;
    return result;
}

InputLayout InputLayout::parse(const QString &text, const QStringList &knownFields, Target target)
{
    InputLayout layout;
    try {
        parseInto(layout, text, knownFields, target);
    } catch (const Failure &failure) {
        // A fresh layout is returned because the other one may already hold settings from the
        // lines before the bad one.
        InputLayout plain;
        plain.problem = failure.reason;
        return plain;
    }
    return layout;
}

InputLayout InputLayout::read(const QString &path, const QStringList &knownFields, Target target)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    InputLayout layout;
    if (!file.open(QIODevice::ReadOnly)) {
        layout.problem
            = QStringLiteral("%1 cannot be read (%2); the plain layout is used").arg(name, file.errorString());
        return layout;
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder converts when its result is turned into a QString, so text must be built before
    // hasError() is asked.
    const QString text = decoder.decode(bytes);
    // Zero characters are valid UTF-8, so the decoder lets them pass. Plain English text saved as
    // UTF-16 without a mark is caught by this second test.
    if (decoder.hasError() || text.contains(QChar(0))) {
        layout.problem = QStringLiteral("%1 is not a text file; the plain layout is used").arg(name);
        return layout;
    }
    layout = parse(text, knownFields, target);
    if (!layout.problem.isEmpty())
        layout.problem = QStringLiteral("%1 %2; the plain layout is used").arg(name, layout.problem);
    return layout;
}

} // namespace qv
