/*
 * Turns the text of a packet cell into the value a table keeps, and turns it back into bytes for
 * writing. kindFromType picks the FieldKind from a type and subtype name; parseCell reads text by
 * that kind, compareValues orders the results and appendCell writes them, so these must agree on
 * the C++ type a kind is stored as. An invalid QVariant stands for null, while nullopt from a
 * parser means the text is not a value of that kind. The helpers keep no changing state between
 * calls, so they need no set order.
 */
#include "data/FieldValue.h"

#include <QLocale>

namespace qv {

// Date-times are kept inside the table as one number: Julian day * ms per day
// + ms of the day. That is what the file holds (a wall-clock value with no
// zone), it sorts and compares cheaply, and a 100,000-row load does not pay
// for a QDateTime with a local-time lookup per cell.
qint64 packDateTime(const QDate &date, const QTime &time)
{
    // An invalid time counts as midnight. 2000-01-01 is Julian day 2451545, so 06:00 that day
    // packs to 2451545 * 86400000 + 21600000 = 211813509600000.
    return date.toJulianDay() * MsPerDay + (time.isValid() ? time.msecsSinceStartOfDay() : 0);
}

QDateTime unpackDateTime(qint64 packed)
{
    qint64 jd = packed / MsPerDay;
    qint64 ms = packed % MsPerDay;
    // C++ division rounds toward zero, so a negative number leaves a negative remainder. Borrowing
    // one day puts ms back into 0..86399999: -1 gives day 0 and ms -1, which becomes day -1 and ms
    // 86399999.
    if (ms < 0) {
        ms += MsPerDay;
        --jd;
    }
    return QDateTime(QDate::fromJulianDay(jd), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

namespace {

// The day that, at midnight, zeroDateTime returns and isZeroDateTime tests for.
const QDate ZeroDate(1899, 12, 30);

// --- small text helpers -------------------------------------------------------

bool isDigit(QChar c)
{
    // ASCII digits alone. QChar::isDigit also accepts the digits of other scripts, for which the
    // subtraction of '0' in digits() would give nonsense.
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Reads n digits at pos; -1 when they are not all digits.
int digits(QStringView s, qsizetype pos, int n)
{
    // The length is tested before any character is indexed, so callers may pass text that is too
    // short. A sign is not a digit, so no real result is negative and -1 is free to mean failure.
    if (pos + n > s.size())
        return -1;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = s[pos + i];
        if (!isDigit(c))
            return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

// "hh:mm:sssss" (seconds * 1000 + ms), or "hh:mm", "hh:mm:ss", "hh:mm:ss.zzz".
std::optional<QTime> parseTimePart(QStringView s)
{
    const int h = digits(s, 0, 2);
    // digits() has already failed for text under two characters, and the size test comes before
    // s[2], so the index stays inside the text.
    if (h < 0 || s.size() < 5 || s[2] != QLatin1Char(':'))
        return std::nullopt;
    const int m = digits(s, 3, 2);
    if (m < 0)
        return std::nullopt;
    int sec = 0, ms = 0;
    if (s.size() > 5) {
        if (s[5] != QLatin1Char(':'))
            return std::nullopt;
        const QStringView rest = s.mid(6);
        // Five characters after the second colon are one number: 45250 gives 45250 / 1000 = 45
        // seconds and 45250 % 1000 = 250 ms.
        if (rest.size() == 5) {
            const int v = digits(rest, 0, 5);
            if (v < 0)
                return std::nullopt;
            sec = v / 1000;
            ms = v % 1000;
        } else if (rest.size() == 2 || (rest.size() > 3 && rest[2] == QLatin1Char('.'))) {
            sec = digits(rest, 0, 2);
            if (sec < 0)
                return std::nullopt;
            if (rest.size() > 3) {
                QStringView frac = rest.mid(3);
                // Digits after the third are cut off, not rounded: .1239 becomes 123 ms. A single
                // digit counts tenths, so .5 becomes 500 ms.
                if (frac.size() > 3)
                    frac = frac.left(3);
                const int f = digits(frac, 0, int(frac.size()));
                if (f < 0)
                    return std::nullopt;
                ms = frac.size() == 1 ? f * 100 : frac.size() == 2 ? f * 10 : f;
            }
        } else {
            return std::nullopt;
        }
    }
    // The parts have been checked as digits but not for range. QTime rejects what is too large,
    // such as hour 24, or 60000 in the five-digit form, which gives second 60.
    const QTime t(h, m, sec, ms);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

// "yyyyMMdd" or "yyyy-MM-dd".
std::optional<QDate> parseDatePart(QStringView s, qsizetype *consumed)
{
    int y, mo, d;
    // The size test guards the two index reads. Compact text followed by a time is also 10
    // characters or longer, so the dashes decide which form it is. *consumed is set even when
    // parsing then fails; callers use it after success.
    if (s.size() >= 10 && s[4] == QLatin1Char('-') && s[7] == QLatin1Char('-')) {
        y = digits(s, 0, 4);
        mo = digits(s, 5, 2);
        d = digits(s, 8, 2);
        *consumed = 10;
    } else {
        y = digits(s, 0, 4);
        mo = digits(s, 4, 2);
        d = digits(s, 6, 2);
        *consumed = 8;
    }
    if (y < 0 || mo < 0 || d < 0)
        return std::nullopt;
    // Catches dates that are digits but not in the calendar, such as 20230230.
    const QDate date(y, mo, d);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace

std::optional<qint64> parseDateTimeText(QStringView s)
{
    qsizetype used = 0;
    const auto date = parseDatePart(s, &used);
    if (!date)
        return std::nullopt;
    // A date alone means midnight, which is also how appendCell writes a midnight value.
    if (used == s.size())
        return packDateTime(*date, QTime(0, 0));
    // In range: the date parser succeeded, so the text has at least `used` characters, and the
    // equal case has just returned.
    const QChar sep = s[used];
    if (sep != QLatin1Char('T') && sep != QLatin1Char(' '))
        return std::nullopt;
    const auto time = parseTimePart(s.mid(used + 1));
    if (!time)
        return std::nullopt;
    return packDateTime(*date, *time);
}

namespace {

// Fills the buffer from the right, so short numbers get leading zeros: 7 at width 2 becomes 07.
// The value must not be negative, width must not exceed the 12 bytes of buf, and digits beyond
// width are dropped.
void appendDigits(QByteArray &out, int value, int width)
{
    char buf[12];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = char('0' + value % 10);
        value /= 10;
    }
    out.append(buf, width);
}

void appendDate(QByteArray &out, const QDate &d)
{
    appendDigits(out, d.year(), 4);
    appendDigits(out, d.month(), 2);
    appendDigits(out, d.day(), 2);
}

// Writes seconds and milliseconds as one five-digit number, the form parseTimePart splits again:
// 09:05:03.040 becomes 09:05:03040. The largest, 59999, still fits the width.
void appendTime(QByteArray &out, const QTime &t)
{
    appendDigits(out, t.hour(), 2);
    out.append(':');
    appendDigits(out, t.minute(), 2);
    out.append(':');
    appendDigits(out, t.second() * 1000 + t.msec(), 5);
}

} // namespace

// Characters XML 1.0 cannot carry anywhere, not even as a reference.
bool isXmlChar(char32_t c)
{
    // Takes a whole code point, so a surrogate pair must be joined first; either half on its own
    // falls in the gap between 0xD7FF and 0xE000 and is refused.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

namespace {

bool isNameStartChar(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 0xC0 && c <= 0xD6)
        || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D)
        || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F)
        || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
        || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c)
{
    return isNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7
        || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

} // namespace

// An attribute name every XML reader takes as it is: an XML Name without a
// colon (a colon would ask for a namespace) that does not declare one.
bool isXmlName(QStringView n)
{
    // The loop below would accept empty text, so it is refused here. Names such as xmlns:a need no
    // test of their own because the colon fails as a name character.
    if (n.isEmpty() || n == u"xmlns")
        return false;
    for (qsizetype i = 0; i < n.size(); ++i) {
        const bool first = i == 0;
        char32_t c = n[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n.size() && n[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(n[i].unicode(), n[i + 1].unicode());
            // Steps over the low half of the pair. `first` was worked out before this, so a pair
            // at the start is still judged by the stricter rule for first characters.
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // Half a pair is no character and has no UTF-8 form, so the name could not be written.
            return false;
        }
        if (!(first ? isNameStartChar(c) : isNameChar(c)))
            return false;
    }
    return true;
}

// Field names become attribute names of every row, which cannot be escaped;
// RowState is the change log's own.
bool isFieldNameWritable(const QString &n)
{
    return isXmlName(n) && n != QLatin1String("RowState");
}

// Text as an attribute value: the five entities, CR, LF, TAB and backslash as
// character references; beyond ASCII either UTF-8 or (plain files) &#N;.
void appendEscaped(QByteArray &out, QStringView s, bool plain)
{
    const char16_t *p = s.utf16();
    const char16_t *end = p + s.size();
    while (p < end) {
        // Copy a run of characters that need nothing.
        const char16_t *run = p;
        // Everything in the run is printable ASCII, one byte in UTF-8 and in plain files alike, so
        // it can be narrowed unit by unit. Most ordinary text is handled here without a separate
        // append per character.
        while (p < end && *p < 0x80 && *p >= 0x20 && *p != '&' && *p != '<' && *p != '>' && *p != '"' && *p != '\''
               && *p != '\\')
            ++p;
        if (p > run) {
            const qsizetype n = p - run;
            const qsizetype at = out.size();
            out.resize(at + n);
            // Fetched after the resize, which may move the buffer.
            char *dst = out.data() + at;
            for (qsizetype i = 0; i < n; ++i)
                dst[i] = char(run[i]);
        }
        if (p >= end)
            break;
        // Each `continue` in the switch goes on with the outer loop; `break` leads to the code for
        // characters without an escape of their own.
        char32_t c = *p++;
        switch (c) {
        case '&': out.append("&amp;"); continue;
        case '<': out.append("&lt;"); continue;
        case '>': out.append("&gt;"); continue;
        case '"': out.append("&quot;"); continue;
        case '\'': out.append("&apos;"); continue;
        case '\\': out.append("&#92;"); continue;
        // An XML reader turns a raw CR, LF or TAB inside an attribute value into a space. Written
        // as references, line breaks in memo text survive a round trip.
        case '\r': out.append("&#13;"); continue;
        case '\n': out.append("&#10;"); continue;
        case '\t': out.append("&#9;"); continue;
        default: break;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
            continue; // not representable in XML 1.0 at all; dropped rather than making the file unreadable
        // Joins a pair into one code point and takes its second unit from the input. A half
        // without its partner becomes U+FFFD, since it can be written neither as UTF-8 nor as a
        // reference.
        if (QChar::isHighSurrogate(c)) {
            if (p < end && QChar::isLowSurrogate(*p))
                c = QChar::surrogateToUcs4(char16_t(c), *p++);
            else
                c = 0xFFFD;
        } else if (QChar::isLowSurrogate(c)) {
            c = 0xFFFD;
        }
        // The reference carries the whole code point in decimal: U+0E01 is written as 3585, where
        // the UTF-8 branches below give the bytes E0 B8 81.
        if (plain) {
            out.append("&#");
            out.append(QByteArray::number(uint(c)));
            out.append(';');
        } else if (c < 0x800) {
            // No one-byte case is needed: by now all ASCII has been copied in a run, escaped or
            // dropped, so c is at least 0x80.
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.append(char(0xE0 | (c >> 12)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        } else {
            out.append(char(0xF0 | (c >> 18)));
            out.append(char(0x80 | ((c >> 12) & 0x3F)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
}

// An attribute name, checked by isXmlName: beyond ASCII it can only be the
// characters themselves (UTF-8, also in plain files, which declare no
// encoding and so are UTF-8 to every reader).
void appendName(QByteArray &out, const QString &name)
{
    out.append(name.toUtf8());
}

// The number of characters (code points) in text.
qsizetype characterCount(const QString &s)
{
    // Starts from the number of UTF-16 units and takes one off for each surrogate pair, skipping
    // its low half. One letter and one emoji are 3 units and count as 2. A lone half counts as a
    // character.
    qsizetype n = s.size();
    for (qsizetype i = 0; i + 1 < s.size(); ++i)
        if (s.at(i).isHighSurrogate() && s.at(i + 1).isLowSurrogate())
            --n, ++i;
    return n;
}

// Cuts text to at most width characters (code points), never inside a pair.
QString cutToWidth(const QString &s, int width)
{
    // Zero or a negative width means no limit. Text has at most as many characters as units, so
    // when the units fit there is nothing to count.
    if (width <= 0 || s.size() <= width)
        return s;
    qsizetype i = 0;
    int count = 0;
    while (i < s.size() && count < width) {
        // A pair moves i by two units but count by one. With width 2, an emoji followed by "ab" is
        // cut at unit 3, which keeps the emoji and the "a".
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            i += 2;
        else
            ++i;
        ++count;
    }
    return s.left(i);
}

bool isTextKind(FieldKind k)
{
    // The kinds stored as QString. Blob is not among them although it shares its file type name
    // with Memo.
    return k == FieldKind::String || k == FieldKind::WideString || k == FieldKind::Memo;
}

// Null first, then by value. Values are in the table's own representation.
int compareValues(FieldKind kind, const QVariant &a, const QVariant &b)
{
    // Two nulls are equal, and a null sorts before any value, including an empty string or zero.
    const bool an = !a.isValid(), bn = !b.isValid();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    // Compares instead of subtracting, so integers far apart cannot overflow and give the wrong
    // sign.
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (kind) {
    case FieldKind::String:
    case FieldKind::WideString:
    case FieldKind::Memo: {
        // Reads the string in place to avoid a copy per comparison. The cast checks nothing: both
        // variants must really hold a QString, as parseCell makes them. The order follows the
        // numeric character codes, not the rules of a language.
        const int c = QString::compare(*static_cast<const QString *>(a.constData()),
                                       *static_cast<const QString *>(b.constData()), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case FieldKind::Blob: return cmp(a.toByteArray(), b.toByteArray());
    case FieldKind::SmallInt:
    case FieldKind::Integer: return cmp(a.toInt(), b.toInt());
    case FieldKind::LargeInt:
    // DateTime is the packed number here, so plain integer order is order in time.
    case FieldKind::DateTime: return cmp(a.toLongLong(), b.toLongLong());
    case FieldKind::Float: return cmp(a.toDouble(), b.toDouble());
    case FieldKind::Boolean: return cmp(int(a.toBool()), int(b.toBool()));
    case FieldKind::Date: return cmp(a.toDate().toJulianDay(), b.toDate().toJulianDay());
    case FieldKind::Time: return cmp(a.toTime().msecsSinceStartOfDay(), b.toTime().msecsSinceStartOfDay());
    }
    return 0;
}

// Not reversible by itself: Memo and Blob share one name, and kindFromType needs the subtype to
// tell them apart.
QString kindTypeName(FieldKind k)
{
    switch (k) {
    case FieldKind::String: return QStringLiteral("string");
    case FieldKind::WideString: return QStringLiteral("string.uni");
    case FieldKind::Memo:
    case FieldKind::Blob: return QStringLiteral("bin.hex");
    case FieldKind::SmallInt: return QStringLiteral("i2");
    case FieldKind::Integer: return QStringLiteral("i4");
    case FieldKind::LargeInt: return QStringLiteral("i8");
    case FieldKind::Float: return QStringLiteral("r8");
    case FieldKind::Boolean: return QStringLiteral("boolean");
    case FieldKind::DateTime: return QStringLiteral("dateTime");
    case FieldKind::Date: return QStringLiteral("date");
    case FieldKind::Time: return QStringLiteral("time");
    }
    return {};
}

std::optional<FieldKind> kindFromType(QStringView type, QStringView subtype)
{
    if (type == u"string")
        return FieldKind::String;
    if (type == u"string.uni")
        return FieldKind::WideString;
    if (type == u"bin.hex") {
        if (subtype.compare(u"Text", Qt::CaseInsensitive) == 0
            || subtype.compare(u"WideText", Qt::CaseInsensitive) == 0)
            return FieldKind::Memo;
        // Any other subtype, or an empty one, is taken as binary data.
        return FieldKind::Blob;
    }
    if (type == u"i2")
        return FieldKind::SmallInt;
    if (type == u"i4")
        return FieldKind::Integer;
    if (type == u"i8")
        return FieldKind::LargeInt;
    if (type == u"r8")
        return FieldKind::Float;
    if (type == u"boolean")
        return FieldKind::Boolean;
    if (type.compare(u"dateTime", Qt::CaseInsensitive) == 0)
        return FieldKind::DateTime;
    if (type == u"date")
        return FieldKind::Date;
    if (type == u"time")
        return FieldKind::Time;
    return std::nullopt;
}

// Reads one cell from the file into the table's own representation.
// An empty value of a non-text field reads as null.
std::optional<QVariant> parseCell(FieldKind kind, QStringView s)
{
    // Comes before the test for empty text, so an empty text cell stays an empty string and does
    // not become null.
    if (isTextKind(kind))
        return QVariant(s.toString());
    // Blob is the exception to the rule that empty means null: it gives a valid, zero-length
    // array, which compareValues sorts after null.
    if (kind == FieldKind::Blob && s.isEmpty())
        return QVariant(QByteArray(""));
    // A filled optional holding an invalid QVariant: the cell was read and is null. Callers must
    // not confuse it with nullopt, which reports bad text.
    if (s.isEmpty())
        return QVariant();
    bool ok = false;
    switch (kind) {
    case FieldKind::SmallInt: {
        const int v = s.toInt(&ok);
        // SmallInt is stored as an int, so the 16-bit range is checked by hand: 32767 passes and
        // 32768 is refused instead of wrapping.
        if (!ok || v < -32768 || v > 32767)
            return std::nullopt;
        return QVariant(v);
    }
    case FieldKind::Integer: {
        const int v = s.toInt(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    case FieldKind::LargeInt: {
        const qint64 v = s.toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    case FieldKind::Float: {
        // Reads with a dot as the decimal mark whatever the user's locale, matching what
        // appendCell writes.
        const double v = s.toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
    }
    case FieldKind::Boolean:
        if (s.compare(u"true", Qt::CaseInsensitive) == 0 || s == u"1")
            return QVariant(true);
        if (s.compare(u"false", Qt::CaseInsensitive) == 0 || s == u"0")
            return QVariant(false);
        return std::nullopt;
    case FieldKind::DateTime: {
        const auto v = parseDateTimeText(s);
        return v ? std::optional<QVariant>(QVariant(*v)) : std::nullopt;
    }
    case FieldKind::Date: {
        qsizetype used = 0;
        const auto d = parseDatePart(s, &used);
        // A Date field takes nothing after the date, so 20240131T00:00:00000 is refused here
        // though a DateTime field accepts it.
        if (!d || used != s.size())
            return std::nullopt;
        return QVariant(*d);
    }
    case FieldKind::Time: {
        const auto t = parseTimePart(s);
        return t ? std::optional<QVariant>(QVariant(*t)) : std::nullopt;
    }
    case FieldKind::Blob: {
        // The content is Base64 despite the type name bin.hex. The option makes a malformed
        // character fail the cell; the default would skip it and return altered data.
        const auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return std::nullopt;
        return QVariant(*r);
    }
    default: break;
    }
    return std::nullopt;
}

// Nulls must be kept out by the caller: the text branch would read a QString that is not there,
// and the integer branches would write 0.
void appendCell(QByteArray &out, FieldKind kind, const QVariant &v, bool plain)
{
    switch (kind) {
    case FieldKind::String:
    case FieldKind::WideString:
    case FieldKind::Memo: appendEscaped(out, *static_cast<const QString *>(v.constData()), plain); return;
    case FieldKind::Blob: out.append(v.toByteArray().toBase64()); return;
    case FieldKind::SmallInt:
    case FieldKind::Integer: out.append(QByteArray::number(v.toInt())); return;
    case FieldKind::LargeInt: out.append(QByteArray::number(v.toLongLong())); return;
    // Writes the fewest digits that still read back as the same double, so 0.1 stays 0.1.
    case FieldKind::Float: out.append(QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest)); return;
    case FieldKind::Boolean: out.append(v.toBool() ? "TRUE" : "FALSE"); return;
    case FieldKind::DateTime: {
        const qint64 packed = v.toLongLong();
        qint64 jd = packed / MsPerDay, ms = packed % MsPerDay;
        // The same borrow as in unpackDateTime, repeated so that no QDateTime has to be built for
        // each cell written.
        if (ms < 0) {
            ms += MsPerDay;
            --jd;
        }
        appendDate(out, QDate::fromJulianDay(jd));
        // Midnight is written as the date alone, which parseDateTimeText reads back as the same
        // number.
        if (ms != 0) {
            out.append('T');
            appendTime(out, QTime::fromMSecsSinceStartOfDay(int(ms)));
        }
        return;
    }
    case FieldKind::Date: appendDate(out, v.toDate()); return;
    case FieldKind::Time: appendTime(out, v.toTime()); return;
    }
}

QDateTime zeroDateTime()
{
    // Made once: every local date-time made asks the C library for the
    // time zone, and start-up reads this for each empty cell of thousands
    // of schedule rows.
    static const QDateTime zero(ZeroDate, QTime(0, 0));
    return zero;
}

bool isZeroDateTime(const QDateTime &value)
{
    // Compares the date and the time of day, not the moment, so a value in another time zone still
    // matches when its clock reads the same.
    return value.isValid() && value.date() == ZeroDate && value.time() == QTime(0, 0);
}
} // namespace qv
