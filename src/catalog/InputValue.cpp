/*
 * Checks typed text and ready-made values against a field and converts them to what the row
 * stores, or throws through refuse(). The two public functions share the work by field kind.
 * inputValueFromText() parses numbers, booleans, dates and times, and passes text kinds on to
 * checkedInputValue(). That one checks length and range, and sends strings for the other kinds
 * back to the parser. Since each passes on only kinds the other handles itself, the calls cannot
 * go round in circles.
 */
#include "catalog/InputValue.h"

#include "data/FieldValue.h"
#include "util/Error.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <cmath>
#include <limits>

namespace qv {

namespace {

// Being noreturn, it lets callers use the parsed value straight after the check. The message
// quotes the text as typed, blanks included.
[[noreturn]] void refuse(const FieldDef &field, const QString &text, const QString &reason)
{
    throw Error(QStringLiteral("Field \"%1\": \"%2\" %3").arg(field.name, text, reason), QStringLiteral("EInputError"),
                ErrorKind::Usage);
}

QString rangeText(qint64 low, qint64 high)
{
    return QStringLiteral("is not a whole number from %1 to %2").arg(low).arg(high);
}

qint64 wholeNumber(const FieldDef &field, const QString &text, qint64 low, qint64 high)
{
    bool ok = false;
    // Text too large for 64 bits clears ok, so overflow is refused even where the range is the
    // full qint64 range.
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (!ok || n < low || n > high)
        refuse(field, text, rangeText(low, high));
    return n;
}

// The default branch serves LargeInt; callers ask for integer kinds only.
std::pair<qint64, qint64> rangeOf(FieldKind kind)
{
    switch (kind) {
    case FieldKind::SmallInt: return {-32768, 32767};
    case FieldKind::Integer: return {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()};
    default: return {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    }
}

// The format is fixed and the calendar is checked: "2024-02-30" gives an invalid date, which the
// caller must test for.
QDate dateOf(const QString &text)
{
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

QTime timeOf(const QString &text)
{
    // The longer form is tried first; "08:30" fails it and is then read as 08:30:00. If both fail,
    // the invalid time is returned.
    QTime t = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    if (!t.isValid())
        t = QTime::fromString(text, QStringLiteral("HH:mm"));
    return t;
}

} // namespace

QVariant inputValueFromText(const FieldDef &field, const QString &text)
{
    // Only a truly empty text is a null. Blanks alone are kept for text kinds and refused for the
    // parsed ones.
    if (text.isEmpty())
        return QVariant();
    const QString trimmed = text.trimmed();
    switch (field.kind) {
    case FieldKind::String:
    case FieldKind::WideString:
    case FieldKind::Memo:
    case FieldKind::Blob: return checkedInputValue(field, text);
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::LargeInt: {
        const auto [low, high] = rangeOf(field.kind);
        const qint64 n = wholeNumber(field, text, low, high);
        // The cast to int cannot lose digits, because the range was checked just before.
        return field.kind == FieldKind::LargeInt ? QVariant(n) : QVariant(int(n));
    }
    case FieldKind::Float: {
        bool ok = false;
        // The C locale keeps the decimal point the same whatever the desktop language is. It also
        // reads "inf" and "nan", which is why the result must be finite.
        const double d = QLocale::c().toDouble(trimmed, &ok);
        if (!ok || !std::isfinite(d))
            refuse(field, text, QStringLiteral("is not a number"));
        return d;
    }
    case FieldKind::Boolean: {
        const QString t = trimmed.toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no"))
            return false;
        refuse(field, text, QStringLiteral("is not true or false"));
    }
    case FieldKind::Date: {
        const QDate d = dateOf(trimmed);
        if (!d.isValid())
            refuse(field, text, QStringLiteral("is not a date (yyyy-mm-dd)"));
        return d;
    }
    case FieldKind::DateTime: {
        QString t = trimmed;
        // After this, "2024-05-01T08:30" and "2024-05-01 08:30" take the same path: the space at
        // index 10 parts the date from the time.
        t.replace(QLatin1Char('T'), QLatin1Char(' '));
        const qsizetype space = t.indexOf(QLatin1Char(' '));
        const QDate d = dateOf(space < 0 ? t : t.left(space));
        // A date on its own is accepted and means midnight. A date followed by an unreadable time
        // is refused.
        const QTime time = space < 0 ? QTime(0, 0) : timeOf(t.mid(space + 1).trimmed());
        if (!d.isValid() || !time.isValid())
            refuse(field, text, QStringLiteral("is not a date and time (yyyy-mm-dd hh:mm:ss)"));
        return QDateTime(d, time);
    }
    case FieldKind::Time: {
        const QTime t = timeOf(trimmed);
        if (!t.isValid())
            refuse(field, text, QStringLiteral("is not a time (hh:mm:ss)"));
        return t;
    }
    }
    return text;
}

QVariant checkedInputValue(const FieldDef &field, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    switch (field.kind) {
    case FieldKind::String:
    case FieldKind::WideString: {
        const QString text = value.toString();
        const qsizetype length = characterCount(text);
        // A width of 0 means no limit. With width 5, a text of 5 characters passes and one of 6 is
        // refused, not cut.
        if (field.width > 0 && length > field.width)
            refuse(
                field, text,
                QStringLiteral("is too long: %1 characters, the field holds at most %2").arg(length).arg(field.width));
        return text;
    }
    case FieldKind::Memo: return value.toString();
    // Text is stored as its UTF-8 bytes; a value of another type is passed on unchanged.
    case FieldKind::Blob: return value.metaType().id() == QMetaType::QString ? value.toString().toUtf8() : value;
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::LargeInt:
        if (value.metaType().id() == QMetaType::QString)
            return inputValueFromText(field, value.toString());
        else {
            const auto [low, high] = rangeOf(field.kind);
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            // A fraction would be cut by the conversion: refuse it instead.
            const bool whole = !(value.metaType().id() == QMetaType::Double
                                 && value.toDouble() != std::floor(value.toDouble()));
            // The double 3.0 equals its floor and is stored as 3; 2.5 has the floor 2 and is
            // refused. For a SmallInt, 40000 converts well but lies above 32767.
            if (!ok || !whole || n < low || n > high)
                refuse(field, value.toString(), rangeText(low, high));
            return field.kind == FieldKind::LargeInt ? QVariant(n) : QVariant(int(n));
        }
    case FieldKind::Float:
    case FieldKind::Boolean:
    case FieldKind::Date:
    case FieldKind::DateTime:
    case FieldKind::Time:
        if (value.metaType().id() == QMetaType::QString)
            return inputValueFromText(field, value.toString());
        // A value that is not a string is handed on as it is; its type is not compared with the
        // field kind here.
        return value;
    }
    return value;
}

} // namespace qv
