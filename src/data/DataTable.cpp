#include "data/DataTable.h"

#include "data/AtomicSave.h"
#include "util/Error.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <cstring>
#include <string_view>
#include <unordered_map>

#include <algorithm>
#include <deque>
#include <optional>

namespace qv {

namespace {

const QString ErrorType = QStringLiteral("EDBClient");

constexpr qint64 MsPerDay = 86400000;

// Date-times are kept inside the table as one number: Julian day * ms per day
// + ms of the day. That is what the file holds (a wall-clock value with no
// zone), it sorts and compares cheaply, and a 100,000-row load does not pay
// for a QDateTime with a local-time lookup per cell.
qint64 packDateTime(const QDate &date, const QTime &time)
{
    return date.toJulianDay() * MsPerDay + (time.isValid() ? time.msecsSinceStartOfDay() : 0);
}

QDateTime unpackDateTime(qint64 packed)
{
    qint64 jd = packed / MsPerDay;
    qint64 ms = packed % MsPerDay;
    if (ms < 0) {
        ms += MsPerDay;
        --jd;
    }
    return QDateTime(QDate::fromJulianDay(jd), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

const QDate ZeroDate(1899, 12, 30);

// --- small text helpers -------------------------------------------------------

bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// Reads n digits at pos; -1 when they are not all digits.
int digits(QStringView s, qsizetype pos, int n)
{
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
    const QTime t(h, m, sec, ms);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

// "yyyyMMdd" or "yyyy-MM-dd".
std::optional<QDate> parseDatePart(QStringView s, qsizetype *consumed)
{
    int y, mo, d;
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
    const QDate date(y, mo, d);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<qint64> parseDateTimeText(QStringView s)
{
    qsizetype used = 0;
    const auto date = parseDatePart(s, &used);
    if (!date)
        return std::nullopt;
    if (used == s.size())
        return packDateTime(*date, QTime(0, 0));
    const QChar sep = s[used];
    if (sep != QLatin1Char('T') && sep != QLatin1Char(' '))
        return std::nullopt;
    const auto time = parseTimePart(s.mid(used + 1));
    if (!time)
        return std::nullopt;
    return packDateTime(*date, *time);
}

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

void appendTime(QByteArray &out, const QTime &t)
{
    appendDigits(out, t.hour(), 2);
    out.append(':');
    appendDigits(out, t.minute(), 2);
    out.append(':');
    appendDigits(out, t.second() * 1000 + t.msec(), 5);
}

// Characters XML 1.0 cannot carry anywhere, not even as a reference.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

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

// An attribute name every XML reader takes as it is: an XML Name without a
// colon (a colon would ask for a namespace) that does not declare one.
bool isXmlName(QStringView n)
{
    if (n.isEmpty() || n == u"xmlns")
        return false;
    for (qsizetype i = 0; i < n.size(); ++i) {
        const bool first = i == 0;
        char32_t c = n[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n.size() && n[i + 1].isLowSurrogate()) {
            // Both halves read before i moves on: arguments have no set order.
            c = QChar::surrogateToUcs4(n[i].unicode(), n[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c)) {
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
        while (p < end && *p < 0x80 && *p >= 0x20 && *p != '&' && *p != '<' && *p != '>' && *p != '"'
               && *p != '\'' && *p != '\\')
            ++p;
        if (p > run) {
            const qsizetype n = p - run;
            const qsizetype at = out.size();
            out.resize(at + n);
            char *dst = out.data() + at;
            for (qsizetype i = 0; i < n; ++i)
                dst[i] = char(run[i]);
        }
        if (p >= end)
            break;
        char32_t c = *p++;
        switch (c) {
        case '&': out.append("&amp;"); continue;
        case '<': out.append("&lt;"); continue;
        case '>': out.append("&gt;"); continue;
        case '"': out.append("&quot;"); continue;
        case '\'': out.append("&apos;"); continue;
        case '\\': out.append("&#92;"); continue;
        case '\r': out.append("&#13;"); continue;
        case '\n': out.append("&#10;"); continue;
        case '\t': out.append("&#9;"); continue;
        default: break;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
            continue; // not representable in XML 1.0 at all; dropped rather than making the file unreadable
        if (QChar::isHighSurrogate(c)) {
            if (p < end && QChar::isLowSurrogate(*p))
                c = QChar::surrogateToUcs4(char16_t(c), *p++);
            else
                c = 0xFFFD;
        } else if (QChar::isLowSurrogate(c)) {
            c = 0xFFFD;
        }
        if (plain) {
            out.append("&#");
            out.append(QByteArray::number(uint(c)));
            out.append(';');
        } else if (c < 0x800) {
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
    qsizetype n = s.size();
    for (qsizetype i = 0; i + 1 < s.size(); ++i)
        if (s.at(i).isHighSurrogate() && s.at(i + 1).isLowSurrogate())
            --n, ++i;
    return n;
}

// Cuts text to at most width characters (code points), never inside a pair.
QString cutToWidth(const QString &s, int width)
{
    if (width <= 0 || s.size() <= width)
        return s;
    qsizetype i = 0;
    int count = 0;
    while (i < s.size() && count < width) {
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
    return k == FieldKind::String || k == FieldKind::WideString || k == FieldKind::Memo;
}

// Null first, then by value. Values are in the table's own representation.
int compareValues(FieldKind kind, const QVariant &a, const QVariant &b)
{
    const bool an = !a.isValid(), bn = !b.isValid();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (kind) {
    case FieldKind::String:
    case FieldKind::WideString:
    case FieldKind::Memo: {
        const int c = QString::compare(*static_cast<const QString *>(a.constData()),
                                       *static_cast<const QString *>(b.constData()), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case FieldKind::Blob: return cmp(a.toByteArray(), b.toByteArray());
    case FieldKind::SmallInt:
    case FieldKind::Integer: return cmp(a.toInt(), b.toInt());
    case FieldKind::LargeInt:
    case FieldKind::DateTime: return cmp(a.toLongLong(), b.toLongLong());
    case FieldKind::Float: return cmp(a.toDouble(), b.toDouble());
    case FieldKind::Boolean: return cmp(int(a.toBool()), int(b.toBool()));
    case FieldKind::Date: return cmp(a.toDate().toJulianDay(), b.toDate().toJulianDay());
    case FieldKind::Time: return cmp(a.toTime().msecsSinceStartOfDay(), b.toTime().msecsSinceStartOfDay());
    }
    return 0;
}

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
    if (isTextKind(kind))
        return QVariant(s.toString());
    if (kind == FieldKind::Blob && s.isEmpty())
        return QVariant(QByteArray(""));
    if (s.isEmpty())
        return QVariant();
    bool ok = false;
    switch (kind) {
    case FieldKind::SmallInt: {
        const int v = s.toInt(&ok);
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
        if (!d || used != s.size())
            return std::nullopt;
        return QVariant(*d);
    }
    case FieldKind::Time: {
        const auto t = parseTimePart(s);
        return t ? std::optional<QVariant>(QVariant(*t)) : std::nullopt;
    }
    case FieldKind::Blob: {
        const auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!r)
            return std::nullopt;
        return QVariant(*r);
    }
    default: break;
    }
    return std::nullopt;
}

void appendCell(QByteArray &out, FieldKind kind, const QVariant &v, bool plain)
{
    switch (kind) {
    case FieldKind::String:
    case FieldKind::WideString:
    case FieldKind::Memo:
        appendEscaped(out, *static_cast<const QString *>(v.constData()), plain);
        return;
    case FieldKind::Blob: out.append(v.toByteArray().toBase64()); return;
    case FieldKind::SmallInt:
    case FieldKind::Integer: out.append(QByteArray::number(v.toInt())); return;
    case FieldKind::LargeInt: out.append(QByteArray::number(v.toLongLong())); return;
    case FieldKind::Float: out.append(QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest)); return;
    case FieldKind::Boolean: out.append(v.toBool() ? "TRUE" : "FALSE"); return;
    case FieldKind::DateTime: {
        const qint64 packed = v.toLongLong();
        qint64 jd = packed / MsPerDay, ms = packed % MsPerDay;
        if (ms < 0) {
            ms += MsPerDay;
            --jd;
        }
        appendDate(out, QDate::fromJulianDay(jd));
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

} // namespace

QDateTime zeroDateTime()
{
    return QDateTime(ZeroDate, QTime(0, 0));
}

bool isZeroDateTime(const QDateTime &value)
{
    return value.isValid() && value.date() == ZeroDate && value.time() == QTime(0, 0);
}

// ---------------------------------------------------------------------------

namespace {

enum class Change : quint8 { None, Inserted, Modified };

struct Row
{
    std::vector<QVariant> values;
    std::unique_ptr<std::vector<QVariant>> original; // values before the first edit (Modified)
    quint64 seq = 0;                                  // position in file order
    Change change = Change::None;
    bool dead = false;                                // removed; dropped at the next compaction
};

using RowPtr = std::unique_ptr<Row>;

struct Restriction
{
    std::vector<int> fields;
    std::vector<QVariant> values;
};

} // namespace

struct DataTable::Impl
{
    QString name;
    QList<FieldDef> fields;
    QList<IndexDef> indexes;
    QString activeIndex;
    QStringList indexFieldNames;
    std::vector<int> orderFields; // resolved active order
    QList<std::pair<QString, QString>> extraParams;

    std::vector<RowPtr> rows;                      // file order (sorted by seq), dead rows included
    size_t deadRows = 0;
    std::vector<std::vector<QVariant>> deleted;    // change log: deleted rows' last saved values
    // Deques, so that walking a table from the first row and deleting each
    // row in turn does not move the rest every time.
    std::deque<Row *> order;                       // every live row in the active order
    std::optional<Restriction> restriction;
    std::deque<Row *> view;                        // visible rows when restricted
    quint64 nextSeq = 1;

    Row *current = nullptr;
    int cur = -1;
    bool eof = true;
    bool bof = true;

    State state = State::Browse;
    std::vector<QVariant> buffer;

    // --- helpers ------------------------------------------------------------
    const std::deque<Row *> &visible() const { return restriction ? view : order; }

    void compactRows()
    {
        std::erase_if(rows, [](const RowPtr &r) { return r->dead; });
        deadRows = 0;
    }

    int fieldIndex(QStringView n) const
    {
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].name == n)
                return i;
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].name.compare(n, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    int requireField(const QString &n) const
    {
        const int i = fieldIndex(n);
        if (i < 0)
            throw Error(QStringLiteral("%1: Field '%2' not found").arg(name, n), ErrorType);
        return i;
    }

    std::vector<int> resolve(const QStringList &names) const
    {
        std::vector<int> r;
        for (const QString &n : names) {
            const int i = fieldIndex(n);
            if (i >= 0)
                r.push_back(i);
        }
        return r;
    }

    void resolveOrder()
    {
        if (!indexFieldNames.isEmpty()) {
            orderFields = resolve(indexFieldNames);
            return;
        }
        orderFields.clear();
        for (const IndexDef &ix : indexes)
            if (ix.name.compare(activeIndex, Qt::CaseInsensitive) == 0)
                orderFields = resolve(ix.fields);
    }

    int compareKey(const std::vector<QVariant> &a, const std::vector<QVariant> &b, const std::vector<int> &keys) const
    {
        for (int f : keys) {
            const int c = compareValues(fields[f].kind, a[size_t(f)], b[size_t(f)]);
            if (c)
                return c;
        }
        return 0;
    }

    bool lessInOrder(const Row *a, const Row *b) const
    {
        const int c = compareKey(a->values, b->values, orderFields);
        return c ? c < 0 : a->seq < b->seq;
    }

    void rebuildOrder()
    {
        std::vector<Row *> sorted;
        sorted.reserve(rows.size());
        for (const RowPtr &r : rows)
            if (!r->dead)
                sorted.push_back(r.get());
        if (!orderFields.empty()) {
            const bool allText = std::all_of(orderFields.begin(), orderFields.end(),
                                             [this](int f) { return isTextKind(fields[f].kind); });
            if (allText) // the usual case, kept free of the general comparison's dispatch
                std::sort(sorted.begin(), sorted.end(), [this](const Row *a, const Row *b) {
                    for (int f : orderFields) {
                        const QVariant &x = a->values[size_t(f)], &y = b->values[size_t(f)];
                        if (!x.isValid() || !y.isValid()) {
                            if (x.isValid() != y.isValid())
                                return !x.isValid();
                            continue;
                        }
                        const int c = QtPrivate::compareStrings(QStringView(*static_cast<const QString *>(x.constData())),
                                                                QStringView(*static_cast<const QString *>(y.constData())),
                                                                Qt::CaseSensitive);
                        if (c)
                            return c < 0;
                    }
                    return a->seq < b->seq;
                });
            else
                std::sort(sorted.begin(), sorted.end(), [this](const Row *a, const Row *b) { return lessInOrder(a, b); });
        }
        order.assign(sorted.begin(), sorted.end());
        rebuildView();
    }

    // Whether the given fields are exactly the first fields of the active order.
    bool isOrderPrefix(const std::vector<int> &f) const
    {
        if (f.empty() || f.size() > orderFields.size())
            return false;
        std::vector<int> a(f), b(orderFields.begin(), orderFields.begin() + qsizetype(f.size()));
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return a == b;
    }

    // Range of rows in `order` whose fields equal the values, when the fields
    // lead the active order; otherwise std::nullopt.
    std::optional<std::pair<size_t, size_t>> orderRange(const std::vector<int> &f, const std::vector<QVariant> &v) const
    {
        if (!isOrderPrefix(f))
            return std::nullopt;
        std::vector<QVariant> probe(size_t(fields.size()));
        for (size_t i = 0; i < f.size(); ++i)
            probe[size_t(f[i])] = v[i];
        const std::vector<int> keys(orderFields.begin(), orderFields.begin() + qsizetype(f.size()));
        auto lo = std::lower_bound(order.begin(), order.end(), probe, [&](const Row *r, const std::vector<QVariant> &p) {
            return compareKey(r->values, p, keys) < 0;
        });
        auto hi = std::upper_bound(lo, order.end(), probe, [&](const std::vector<QVariant> &p, const Row *r) {
            return compareKey(p, r->values, keys) < 0;
        });
        return std::make_pair(size_t(lo - order.begin()), size_t(hi - order.begin()));
    }

    bool matches(const std::vector<QVariant> &values, const std::vector<int> &f, const std::vector<QVariant> &v) const
    {
        for (size_t i = 0; i < f.size(); ++i)
            if (compareValues(fields[f[i]].kind, values[size_t(f[i])], v[i]) != 0)
                return false;
        return true;
    }

    void rebuildView()
    {
        view.clear();
        if (!restriction)
            return;
        if (const auto range = orderRange(restriction->fields, restriction->values)) {
            view.assign(order.begin() + qsizetype(range->first), order.begin() + qsizetype(range->second));
            return;
        }
        for (Row *r : order)
            if (matches(r->values, restriction->fields, restriction->values))
                view.push_back(r);
    }

    // Puts the cursor back on `current` after the rows moved; first row if gone.
    void resync()
    {
        const auto &vis = visible();
        if (current) {
            const auto it = std::find(vis.begin(), vis.end(), current);
            if (it != vis.end()) {
                cur = int(it - vis.begin());
                return;
            }
        }
        cur = vis.empty() ? -1 : 0;
        current = vis.empty() ? nullptr : vis[0];
        bof = true;
        eof = vis.empty();
    }

    void setCursor(int pos)
    {
        const auto &vis = visible();
        if (vis.empty()) {
            cur = -1;
            current = nullptr;
            return;
        }
        cur = std::clamp(pos, 0, int(vis.size()) - 1);
        current = vis[size_t(cur)];
    }

    size_t orderPos(const Row *r) const
    {
        auto it = std::lower_bound(order.begin(), order.end(), r,
                                   [this](const Row *a, const Row *b) { return lessInOrder(a, b); });
        while (it != order.end() && *it != r) // equal keys are ordered by seq, so this is at most a short walk
            ++it;
        return size_t(it - order.begin());
    }

    // Returns the row's position in the order.
    int insertIntoOrder(Row *r)
    {
        auto it = std::upper_bound(order.begin(), order.end(), r,
                                   [this](const Row *a, const Row *b) { return lessInOrder(a, b); });
        // insert() may move the deque's blocks: read begin() only after it.
        const auto inserted = order.insert(it, r);
        return int(inserted - order.begin());
    }

    // Whether the field is part of an index. Such a field is a key: cutting
    // its value would make it another key, maybe someone else's.
    bool isKeyField(int field) const
    {
        for (const IndexDef &ix : indexes)
            for (const QString &n : ix.fields)
                if (fieldIndex(n) == field)
                    return true;
        return false;
    }

    // Refuses a row whose key field holds more characters than its width.
    // Keys an edit leaves as they were pass, whatever an older file held.
    void checkKeyWidths(const std::vector<QVariant> &values, const Row *self) const
    {
        for (int i = 0; i < fields.size(); ++i) {
            const FieldDef &f = fields[i];
            const QVariant &v = values[size_t(i)];
            if (!(f.kind == FieldKind::String || f.kind == FieldKind::WideString) || f.width <= 0 || !v.isValid())
                continue;
            const QString &text = *static_cast<const QString *>(v.constData());
            if (text.size() <= f.width)
                continue; // never more characters than UTF-16 units
            const qsizetype length = characterCount(text);
            if (length <= f.width || !isKeyField(i))
                continue;
            if (self && compareValues(f.kind, self->values[size_t(i)], v) == 0)
                continue;
            throw Error(QStringLiteral("%1: the value of the key field '%2' is %3 characters long; the field holds "
                                       "at most %4")
                            .arg(name, f.name)
                            .arg(length)
                            .arg(f.width),
                        ErrorType);
        }
    }

    // Internal form of a value for a field; throws on values that do not fit.
    // Text longer than a string field is cut to its width when cutToWidth is
    // set; otherwise (keys, look-up values) it is kept whole.
    QVariant toInternal(const FieldDef &f, const QVariant &v, bool cut = true) const
    {
        if (!v.isValid())
            return QVariant();
        auto bad = [&]() {
            return Error(QStringLiteral("%1: '%2' is not a valid value for field '%3'")
                             .arg(name, v.toString(), f.name),
                         ErrorType);
        };
        bool ok = true;
        switch (f.kind) {
        case FieldKind::String:
        case FieldKind::WideString: return QVariant(cut ? cutToWidth(v.toString(), f.width) : v.toString());
        case FieldKind::Memo: return QVariant(v.toString());
        case FieldKind::Blob: return QVariant(v.toByteArray());
        case FieldKind::SmallInt: {
            const int i = v.toInt(&ok);
            if (!ok || i < -32768 || i > 32767)
                throw bad();
            return QVariant(i);
        }
        case FieldKind::Integer: {
            const int i = v.toInt(&ok);
            if (!ok)
                throw bad();
            return QVariant(i);
        }
        case FieldKind::LargeInt: {
            const qint64 i = v.toLongLong(&ok);
            if (!ok)
                throw bad();
            return QVariant(i);
        }
        case FieldKind::Float: {
            const double d = v.toDouble(&ok);
            if (!ok)
                throw bad();
            return QVariant(d);
        }
        case FieldKind::Boolean: return QVariant(v.toBool());
        case FieldKind::DateTime: {
            if (v.metaType().id() == QMetaType::QDateTime) {
                QDateTime dt = v.toDateTime();
                if (!dt.isValid())
                    return QVariant();
                if (dt.timeSpec() != Qt::LocalTime)
                    dt = dt.toLocalTime();
                return QVariant(packDateTime(dt.date(), dt.time()));
            }
            if (v.metaType().id() == QMetaType::QDate) {
                const QDate d = v.toDate();
                return d.isValid() ? QVariant(packDateTime(d, QTime(0, 0))) : QVariant();
            }
            const auto p = parseDateTimeText(v.toString());
            if (!p)
                throw bad();
            return QVariant(*p);
        }
        case FieldKind::Date: {
            const QDate d = v.metaType().id() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
            if (!d.isValid())
                throw bad();
            return QVariant(d);
        }
        case FieldKind::Time: {
            const QTime t = v.metaType().id() == QMetaType::QDateTime ? v.toDateTime().time() : v.toTime();
            if (!t.isValid())
                throw bad();
            return QVariant(t);
        }
        }
        return QVariant();
    }

    QVariant toPublic(const FieldDef &f, const QVariant &v) const
    {
        if (f.kind == FieldKind::DateTime && v.isValid())
            return QVariant(unpackDateTime(v.toLongLong()));
        return v;
    }

    const std::vector<QVariant> *currentValues() const
    {
        if (state != State::Browse)
            return &buffer;
        return current ? &current->values : nullptr;
    }

    std::vector<QVariant> internalValues(const std::vector<int> &f, const QVariantList &values) const
    {
        std::vector<QVariant> r;
        r.reserve(f.size());
        for (size_t i = 0; i < f.size(); ++i)
            r.push_back(toInternal(fields[f[i]], values.value(qsizetype(i)), false));
        return r;
    }

    void checkUnique(const std::vector<QVariant> &values, const Row *self) const
    {
        for (const IndexDef &ix : indexes) {
            if (!ix.unique)
                continue;
            const std::vector<int> f = resolve(ix.fields);
            if (f.empty())
                continue;
            std::vector<QVariant> key;
            for (int i : f)
                key.push_back(values[size_t(i)]);
            bool clash = false;
            if (const auto range = orderRange(f, key)) {
                for (size_t i = range->first; i < range->second && !clash; ++i)
                    clash = order[i] != self;
            } else {
                for (const RowPtr &r : rows)
                    if (!r->dead && r.get() != self && matches(r->values, f, key)) {
                        clash = true;
                        break;
                    }
            }
            if (clash)
                throw Error(QStringLiteral("%1: Key violation (%2)").arg(name, ix.fields.join(QLatin1Char(';'))),
                            ErrorType);
        }
    }

    void checkBrowse(DataTable *t)
    {
        if (state != State::Browse)
            t->post();
    }

    QByteArray serialize(bool plain, bool keepChangeLog) const;
};

// --- reading ------------------------------------------------------------------

namespace {

struct Loaded
{
    QList<FieldDef> fields;
    QList<std::pair<QString, QString>> extraParams;
    QString changeLog;
    std::vector<RowPtr> rows;
    std::vector<int> rowStates; // per ROW element, 0 = plain
    bool anyRowState = false;
};

class PacketReader
{
public:
    PacketReader(const QByteArray &data, const QString &file) : m_xml(data), m_file(file) {}

    Loaded read()
    {
        Loaded out;
        bool sawRoot = false, sawFields = false;
        while (!m_xml.atEnd()) {
            const auto token = m_xml.readNext();
            if (token != QXmlStreamReader::StartElement)
                continue;
            const QStringView n = m_xml.name();
            if (!sawRoot) {
                if (n != u"DATAPACKET")
                    fail(QStringLiteral("the root element is <%1>, not <DATAPACKET>").arg(n.toString()));
                sawRoot = true;
            } else if (n == u"FIELDS") {
                readFields(out);
                sawFields = true;
            } else if (n == u"PARAMS") {
                readParams(out);
            } else if (n == u"ROWDATA") {
                if (!sawFields)
                    fail(QStringLiteral("row data comes before the field definitions"));
                readRows(out);
            } else if (n != u"METADATA") {
                m_xml.skipCurrentElement();
            }
        }
        if (m_xml.hasError())
            fail(m_xml.errorString());
        if (!sawRoot)
            fail(QStringLiteral("the file holds no data packet"));
        if (!sawFields)
            fail(QStringLiteral("the data packet has no field definitions"));
        return out;
    }

private:
    [[noreturn]] void fail(const QString &what)
    {
        throw Error(QStringLiteral("%1: line %2: %3").arg(m_file).arg(m_xml.lineNumber()).arg(what), ErrorType);
    }

    void readFields(Loaded &out)
    {
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != u"FIELD") {
                m_xml.skipCurrentElement();
                continue;
            }
            const QXmlStreamAttributes a = m_xml.attributes();
            auto attr = [&](QLatin1StringView x, QLatin1StringView y = {}) {
                if (a.hasAttribute(x))
                    return a.value(x);
                return y.isEmpty() ? QStringView() : a.value(y);
            };
            FieldDef f;
            f.name = attr(QLatin1StringView("attrname"), QLatin1StringView("fieldname")).toString();
            if (f.name.isEmpty())
                fail(QStringLiteral("a field has no name"));
            const QStringView type = attr(QLatin1StringView("fieldtype"));
            const auto kind = kindFromType(type, attr(QLatin1StringView("SUBTYPE"), QLatin1StringView("subtype")));
            if (!kind)
                fail(QStringLiteral("field '%1' has the unknown type '%2'").arg(f.name, type.toString()));
            f.kind = *kind;
            const QStringView w = attr(QLatin1StringView("WIDTH"), QLatin1StringView("width"));
            if (!w.isEmpty()) {
                bool ok = false;
                f.width = w.toInt(&ok);
                if (!ok || f.width < 0)
                    fail(QStringLiteral("field '%1' has the invalid width '%2'").arg(f.name, w.toString()));
            }
            f.required = attr(QLatin1StringView("required")).compare(u"true", Qt::CaseInsensitive) == 0;
            for (const FieldDef &other : out.fields)
                if (other.name.compare(f.name, Qt::CaseInsensitive) == 0)
                    fail(QStringLiteral("field '%1' is defined twice").arg(f.name));
            out.fields.append(f);
            m_xml.skipCurrentElement();
        }
    }

    // Only plain names are kept, the first of each name winning: a prefixed
    // name would be written without its namespace declaration, a second
    // PARAMS element's copy as a duplicate attribute, and neither file loads.
    void readParams(Loaded &out)
    {
        for (const QXmlStreamAttribute &a : m_xml.attributes()) {
            const QStringView n = a.qualifiedName();
            if (!a.namespaceUri().isEmpty() || !isXmlName(n))
                continue;
            if (n == u"CHANGE_LOG") {
                if (!m_sawChangeLog)
                    out.changeLog = a.value().toString();
                m_sawChangeLog = true;
                continue;
            }
            const bool known = std::any_of(out.extraParams.cbegin(), out.extraParams.cend(),
                                           [&](const auto &p) { return p.first == n; });
            if (!known)
                out.extraParams.append({n.toString(), a.value().toString()});
        }
        m_xml.skipCurrentElement();
    }

    void readRows(Loaded &out)
    {
        const int nf = int(out.fields.size());
        // Rows usually list their attributes in the same order; remember where
        // each position went last time and check that first.
        std::vector<int> lastMap;
        quint64 seq = 1;
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != u"ROW") {
                m_xml.skipCurrentElement();
                continue;
            }
            auto row = std::make_unique<Row>();
            row->values.resize(size_t(nf));
            row->seq = seq++;
            int rowState = 0;
            const QXmlStreamAttributes attrs = m_xml.attributes();
            if (lastMap.size() < size_t(attrs.size()))
                lastMap.resize(size_t(attrs.size()), -1);
            for (qsizetype i = 0; i < attrs.size(); ++i) {
                const QXmlStreamAttribute &a = attrs[i];
                const QStringView an = a.qualifiedName();
                int f = lastMap[size_t(i)];
                if (f < 0 || out.fields[f].name != an) {
                    f = -1;
                    for (int k = 0; k < nf; ++k)
                        if (out.fields[k].name == an) {
                            f = k;
                            break;
                        }
                    if (f < 0)
                        for (int k = 0; k < nf; ++k)
                            if (out.fields[k].name.compare(an, Qt::CaseInsensitive) == 0) {
                                f = k;
                                break;
                            }
                    if (f < 0) {
                        if (an == u"RowState") {
                            bool ok = false;
                            rowState = a.value().toInt(&ok);
                            if (!ok || rowState < 0)
                                fail(QStringLiteral("invalid RowState '%1'").arg(a.value().toString()));
                        }
                        continue; // an attribute that is no field: ignored
                    }
                    lastMap[size_t(i)] = f;
                }
                auto v = parseCell(out.fields[f].kind, a.value());
                if (!v)
                    fail(QStringLiteral("'%1' is not a valid value for field '%2' (%3)")
                             .arg(a.value().toString(), out.fields[f].name, kindTypeName(out.fields[f].kind)));
                row->values[size_t(f)] = std::move(*v);
            }
            if (rowState)
                out.anyRowState = true;
            out.rowStates.push_back(rowState);
            out.rows.push_back(std::move(row));
            m_xml.skipCurrentElement();
        }
    }

    QXmlStreamReader m_xml;
    QString m_file;
    bool m_sawChangeLog = false;
};

bool g_fastRows = true;

bool isXmlSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The rows of a data packet are a flat list of empty ROW elements, which is
// read here straight from the bytes: QXmlStreamReader alone costs as much as
// the whole load should. Anything outside that plain form (comments, other
// elements, unknown entities, bad UTF-8, characters XML does not allow, names
// that are not plain XML names, an attribute twice, ...) makes run() return
// false, and the file is read again by QXmlStreamReader, which decides and
// words the error: whether a file loads never depends on which reader read it.
class FastRows
{
public:
    FastRows(const QByteArray &data, qsizetype begin, Loaded &out, const QString &file)
        : m_p(data.constData() + begin), m_begin(data.constData()), m_end(data.constData() + data.size()),
          m_out(out), m_file(file)
    {
        for (const FieldDef &f : out.fields) {
            m_names.push_back(f.name.toUtf8());
            m_nameOk.push_back(isXmlName(f.name));
        }
        m_caches.resize(size_t(out.fields.size()));
        m_seen.resize(size_t(out.fields.size()), 0);
    }

    bool run()
    {
        const int nf = int(m_out.fields.size());
        std::vector<int> lastMap;
        quint64 seq = 1;
        for (;;) {
            skipSpace();
            if (startsWith("</ROWDATA>")) {
                m_p += 10;
                skipSpace();
                if (!startsWith("</DATAPACKET>"))
                    return false;
                m_p += 13;
                skipSpace();
                return m_p == m_end;
            }
            if (!startsWith("<ROW") || m_p + 4 >= m_end || !(isXmlSpace(m_p[4]) || m_p[4] == '/' || m_p[4] == '>'))
                return false;
            m_p += 4;
            auto row = std::make_unique<Row>();
            row->values.resize(size_t(nf));
            row->seq = seq;
            int rowState = 0;
            size_t position = 0;
            m_others.clear();
            for (;;) {
                const bool spaced = skipSpace();
                if (m_p >= m_end)
                    return false;
                if (*m_p == '/') {
                    if (m_p + 1 >= m_end || m_p[1] != '>')
                        return false;
                    m_p += 2;
                    break;
                }
                if (*m_p == '>') {
                    ++m_p;
                    skipSpace();
                    if (!startsWith("</ROW>"))
                        return false;
                    m_p += 6;
                    break;
                }
                if (!spaced)
                    return false;
                const char *ns = m_p;
                while (m_p < m_end && *m_p != '=' && !isXmlSpace(*m_p) && *m_p != '/' && *m_p != '>'
                       && *m_p != '<' && *m_p != '"' && *m_p != '\'' && *m_p != '&')
                    ++m_p;
                const QByteArrayView name(ns, m_p - ns);
                skipSpace();
                if (name.isEmpty() || m_p >= m_end || *m_p != '=')
                    return false;
                ++m_p;
                skipSpace();
                if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
                    return false;
                const char quote = *m_p++;
                const char *vs = m_p;
                const char *ve = static_cast<const char *>(memchr(vs, quote, size_t(m_end - vs)));
                if (!ve)
                    return false;
                m_p = ve + 1;
                const QByteArrayView raw(vs, ve - vs);

                if (lastMap.size() <= position)
                    lastMap.resize(position + 1, -1);
                int f = lastMap[position];
                bool exact = f >= 0 && m_names[size_t(f)] == name;
                if (!exact) {
                    f = findField(name);
                    lastMap[position] = f;
                    exact = f >= 0 && m_names[size_t(f)] == name;
                }
                ++position;
                if (!(exact ? m_nameOk[size_t(f)] : isPlainName(name)))
                    return false;
                if (f < 0) {
                    if (std::find(m_others.begin(), m_others.end(), name) != m_others.end())
                        return false; // the same attribute twice
                    m_others.push_back(name);
                    if (name == "RowState") {
                        if (!plainValue(raw))
                            return false; // references or characters the full reader judges
                        bool ok = false;
                        rowState = QByteArray(raw.data(), raw.size()).toInt(&ok);
                        if (!ok || rowState < 0)
                            return false;
                    } else if (!plainValue(raw) && !decode(raw)) {
                        return false;
                    }
                    continue;
                }
                if (m_seen[size_t(f)] == seq)
                    return false; // the same attribute twice: not well-formed
                m_seen[size_t(f)] = seq;
                if (!cell(f, raw, row->values[size_t(f)]))
                    return false;
            }
            ++seq;
            if (rowState)
                m_out.anyRowState = true;
            m_out.rowStates.push_back(rowState);
            m_out.rows.push_back(std::move(row));
        }
    }

private:
    bool startsWith(const char *lit) const
    {
        const size_t n = strlen(lit);
        return size_t(m_end - m_p) >= n && memcmp(m_p, lit, n) == 0;
    }

    bool skipSpace()
    {
        const char *s = m_p;
        while (m_p < m_end && isXmlSpace(*m_p))
            ++m_p;
        return m_p > s;
    }

    int findField(QByteArrayView name) const
    {
        for (size_t k = 0; k < m_names.size(); ++k)
            if (m_names[k] == name)
                return int(k);
        const QString n = QString::fromUtf8(name);
        for (qsizetype k = 0; k < m_out.fields.size(); ++k)
            if (m_out.fields[k].name.compare(n, Qt::CaseInsensitive) == 0)
                return int(k);
        return -1;
    }

    // A name the full reader takes as it is (see isXmlName).
    static bool isPlainName(QByteArrayView name)
    {
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString n = dec(name);
        return !dec.hasError() && isXmlName(n);
    }

    // ASCII text with nothing to decode.
    static bool plainValue(QByteArrayView raw)
    {
        for (char c : raw) {
            const uchar u = uchar(c);
            if (u >= 0x80 || u < 0x20 || c == '&' || c == '<')
                return false;
        }
        return true;
    }

    // Entities, character references, UTF-8 and the blank that a literal line
    // break or tab in an attribute stands for.
    bool decode(QByteArrayView raw)
    {
        m_text.clear();
        const char *p = raw.data(), *end = p + raw.size();
        while (p < end) {
            const char *run = p;
            while (p < end && *p != '&' && *p != '<' && *p != '\r' && *p != '\n' && *p != '\t')
                ++p;
            if (p > run) {
                QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                const qsizetype from = m_text.size();
                m_text += dec(QByteArrayView(run, p - run));
                if (dec.hasError())
                    return false;
                // The decoder takes control characters and U+FFFE/U+FFFF, XML does not.
                for (qsizetype i = from; i < m_text.size(); ++i) {
                    const char16_t c = m_text.at(i).unicode();
                    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
                        return false;
                }
            }
            if (p >= end)
                break;
            const char c = *p;
            if (c == '<')
                return false;
            if (c == '\r') {
                m_text += QLatin1Char(' ');
                p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
                continue;
            }
            if (c == '\n' || c == '\t') {
                m_text += QLatin1Char(' ');
                ++p;
                continue;
            }
            const char *semi = static_cast<const char *>(memchr(p, ';', size_t(end - p)));
            if (!semi)
                return false;
            const QByteArrayView ent(p + 1, semi - p - 1);
            p = semi + 1;
            if (ent == "amp") m_text += QLatin1Char('&');
            else if (ent == "lt") m_text += QLatin1Char('<');
            else if (ent == "gt") m_text += QLatin1Char('>');
            else if (ent == "quot") m_text += QLatin1Char('"');
            else if (ent == "apos") m_text += QLatin1Char('\'');
            else if (ent.size() > 1 && ent[0] == '#') {
                bool ok = false;
                const bool hex = ent[1] == 'x';
                const QByteArray num(ent.data() + (hex ? 2 : 1), ent.size() - (hex ? 2 : 1));
                if (num.isEmpty())
                    return false;
                for (char d : num)
                    if (!(isdigit(uchar(d)) || (hex && isxdigit(uchar(d)))))
                        return false;
                const uint cp = num.toUInt(&ok, hex ? 16 : 10);
                if (!ok || !isXmlChar(char32_t(cp)))
                    return false;
                const char32_t c32 = char32_t(cp);
                m_text += QString::fromUcs4(&c32, 1);
            } else {
                return false;
            }
        }
        return true;
    }

    bool cell(int f, QByteArrayView raw, QVariant &out)
    {
        const FieldKind kind = m_out.fields[f].kind;
        const bool plain = plainValue(raw);
        if (isTextKind(kind)) {
            if (!plain) {
                if (!decode(raw))
                    return false;
                out = QVariant(m_text);
                return true;
            }
            out = QVariant(intern(f, raw));
            return true;
        }
        QStringView text;
        char16_t buf[64];
        if (plain && raw.size() <= 64) {
            for (qsizetype i = 0; i < raw.size(); ++i)
                buf[i] = char16_t(uchar(raw[i]));
            text = QStringView(buf, raw.size());
        } else {
            if (!decode(raw))
                return false;
            text = m_text;
        }
        auto v = parseCell(kind, text);
        if (!v)
            throw Error(QStringLiteral("%1: line %2: '%3' is not a valid value for field '%4' (%5)")
                            .arg(m_file)
                            .arg(lineNumber())
                            .arg(text.toString(), m_out.fields[f].name, kindTypeName(kind)),
                        ErrorType);
        out = std::move(*v);
        return true;
    }

    // Columns such as ids, service addresses and statuses repeat the same few
    // values over and over; they share one string. A column whose values keep
    // differing stops being cached.
    QString intern(int f, QByteArrayView raw)
    {
        Cache &c = m_caches[size_t(f)];
        if (c.off || raw.size() > 80)
            return QString::fromLatin1(raw.data(), raw.size());
        const std::string_view key(raw.data(), size_t(raw.size()));
        const auto it = c.map.find(key);
        if (it != c.map.end()) {
            ++c.hits;
            return it->second;
        }
        QString s = QString::fromLatin1(raw.data(), raw.size());
        if (c.map.size() >= 4096) {
            c.off = c.hits < c.map.size(); // mostly distinct values: not worth it
            if (c.off)
                c.map.clear();
            return s;
        }
        c.map.emplace(key, s);
        return s;
    }

    int lineNumber() const { return int(std::count(m_begin, m_p, '\n')) + 1; }

    struct Cache
    {
        std::unordered_map<std::string_view, QString> map;
        size_t hits = 0;
        bool off = false;
    };

    const char *m_p;
    const char *m_begin;
    const char *m_end;
    Loaded &m_out;
    QString m_file;
    std::vector<QByteArray> m_names;
    std::vector<char> m_nameOk;                // the field's name is a plain XML name
    std::vector<QByteArrayView> m_others;      // the current row's attributes that are no field
    std::vector<Cache> m_caches;
    std::vector<quint64> m_seen;
    QString m_text;
};

// Reads the packet's metadata with QXmlStreamReader and its rows with
// FastRows; false when the file is not in the plain form.
bool readFast(const QByteArray &data, const QString &file, Loaded &out)
{
    if (!g_fastRows)
        return false;
    // Only UTF-8 (declared or by default) is read byte-wise.
    if (data.startsWith("<?xml")) {
        const QByteArray decl = data.left(data.indexOf("?>")).toLower();
        const qsizetype enc = decl.indexOf("encoding");
        if (enc >= 0 && !decl.mid(enc).contains("utf-8"))
            return false;
    }
    const qsizetype pos = data.indexOf("<ROWDATA>");
    if (pos < 0)
        return false;
    QByteArray head = data.left(pos);
    head.append("<ROWDATA></ROWDATA></DATAPACKET>");
    try {
        PacketReader reader(head, file);
        out = reader.read();
    } catch (const Error &) {
        return false; // the full reader says what is wrong
    }
    if (!out.rows.empty())
        return false;
    FastRows rows(data, pos + 9, out, file);
    if (rows.run())
        return true;
    out = Loaded();
    return false;
}

enum RowStateBits { RsOriginal = 1, RsDeleted = 2, RsInserted = 4, RsModified = 8 };

// Turns rows saved with their change log into current rows plus a change log.
void foldRowStates(Loaded &in, std::vector<RowPtr> &rows, std::vector<std::vector<QVariant>> &deleted,
                   const QString &file)
{
    const size_t n = in.rows.size();
    std::vector<int> originalOf(n, -1);
    bool paired = false;
    if (!in.changeLog.trimmed().isEmpty()) {
        const QStringList parts = in.changeLog.simplified().split(QLatin1Char(' '));
        if (parts.size() % 3 != 0)
            throw Error(QStringLiteral("%1: the change log '%2' is not a list of triples").arg(file, in.changeLog),
                        ErrorType);
        for (qsizetype i = 0; i + 2 < parts.size(); i += 3) {
            bool ok1, ok2, ok3;
            const int entry = parts[i].toInt(&ok1), orig = parts[i + 1].toInt(&ok2), kind = parts[i + 2].toInt(&ok3);
            if (!ok1 || !ok2 || !ok3)
                throw Error(QStringLiteral("%1: the change log '%2' is not a list of numbers").arg(file, in.changeLog),
                            ErrorType);
            if ((kind & RsModified) && entry >= 1 && size_t(entry) <= n && orig >= 1 && size_t(orig) <= n
                && orig != entry) {
                originalOf[size_t(entry - 1)] = orig - 1;
                paired = true;
            }
        }
    }
    if (!paired) // no usable change log: an original is the row just before its modified version
        for (size_t i = 1; i < n; ++i)
            if ((in.rowStates[i] & RsModified) && in.rowStates[i - 1] == RsOriginal)
                originalOf[i] = int(i - 1);

    // Copy the originals first: the loop below moves rows out.
    std::vector<std::unique_ptr<std::vector<QVariant>>> originals(n);
    for (size_t i = 0; i < n; ++i)
        if (in.rowStates[i] & RsModified)
            originals[i] = std::make_unique<std::vector<QVariant>>(
                originalOf[i] >= 0 ? in.rows[size_t(originalOf[i])]->values : in.rows[i]->values);

    for (size_t i = 0; i < n; ++i) {
        const int rs = in.rowStates[i];
        RowPtr &r = in.rows[i];
        if (rs & RsDeleted) {
            deleted.push_back(std::move(r->values));
            continue;
        }
        if (rs != 0 && !(rs & (RsInserted | RsModified)))
            continue; // an original, copied to its modified row above
        if (rs & RsInserted) {
            r->change = Change::Inserted;
        } else if (rs & RsModified) {
            r->change = Change::Modified;
            r->original = std::move(originals[i]);
        }
        rows.push_back(std::move(r));
    }
}

} // namespace

// --- writing ------------------------------------------------------------------

QByteArray DataTable::Impl::serialize(bool plain, bool keepChangeLog) const
{
    for (const FieldDef &f : fields)
        if (!isFieldNameWritable(f.name))
            throw Error(QStringLiteral("%1: the field name '%2' cannot be written to a data packet").arg(name, f.name),
                        ErrorType);
    QByteArray out;
    out.reserve(qsizetype(256 + rows.size() * 48 * size_t(std::max<qsizetype>(1, fields.size()))));
    out.append(plain ? "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
                     : "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
    out.append("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    for (const FieldDef &f : fields) {
        out.append("<FIELD attrname=\"");
        appendEscaped(out, f.name, plain);
        out.append("\" fieldtype=\"");
        out.append(kindTypeName(f.kind).toLatin1());
        out.append('"');
        if (f.required)
            out.append(" required=\"true\"");
        if (f.kind == FieldKind::Memo)
            out.append(" SUBTYPE=\"Text\"");
        else if (f.kind == FieldKind::Blob)
            out.append(" SUBTYPE=\"Binary\"");
        if ((f.kind == FieldKind::String || f.kind == FieldKind::WideString) && f.width > 0) {
            out.append(" WIDTH=\"");
            out.append(QByteArray::number(f.width));
            out.append('"');
        }
        out.append("/>");
    }
    out.append("</FIELDS><PARAMS");
    for (const auto &[k, v] : extraParams) {
        out.append(' ');
        appendName(out, k);
        out.append("=\"");
        appendEscaped(out, v, plain);
        out.append('"');
    }

    // Row elements in file order; with the change log, each modified row is
    // preceded by its original and deleted rows follow at the end.
    QByteArray changeLog;
    int element = 0;
    QByteArray body;
    body.reserve(out.capacity());
    auto writeRow = [&](const std::vector<QVariant> &values, int rowState) {
        body.append("<ROW");
        if (rowState) {
            body.append(" RowState=\"");
            body.append(QByteArray::number(rowState));
            body.append('"');
        }
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QVariant &v = values[size_t(i)];
            if (!v.isValid())
                continue;
            body.append(' ');
            appendName(body, fields[i].name);
            body.append("=\"");
            appendCell(body, fields[i].kind, v, plain);
            body.append('"');
        }
        body.append("/>");
        return ++element;
    };
    auto logEntry = [&](int entry, int orig, int kind) {
        if (!changeLog.isEmpty())
            changeLog.append(' ');
        changeLog.append(QByteArray::number(entry) + ' ' + QByteArray::number(orig) + ' ' + QByteArray::number(kind));
    };
    for (const RowPtr &r : rows) {
        if (r->dead)
            continue;
        if (!keepChangeLog || r->change == Change::None) {
            writeRow(r->values, 0);
        } else if (r->change == Change::Inserted) {
            logEntry(writeRow(r->values, RsInserted), 0, RsInserted);
        } else {
            const int orig = writeRow(r->original ? *r->original : r->values, RsOriginal);
            logEntry(writeRow(r->values, RsModified), orig, RsModified);
        }
    }
    if (keepChangeLog)
        for (const auto &values : deleted) {
            const int e = writeRow(values, RsDeleted);
            logEntry(e, e, RsDeleted);
        }
    if (!changeLog.isEmpty()) {
        out.append(" CHANGE_LOG=\"");
        out.append(changeLog);
        out.append('"');
    }
    out.append("/></METADATA><ROWDATA>");
    out.append(body);
    out.append("</ROWDATA></DATAPACKET>");
    return out;
}

// --- public API -----------------------------------------------------------------

DataTable::DataTable(const QString &name) : d(std::make_unique<Impl>())
{
    d->name = name;
}

DataTable::~DataTable() = default;

QString DataTable::name() const { return d->name; }

void DataTable::setFields(const QList<FieldDef> &fields)
{
    d->fields = fields;
    d->rows.clear();
    d->deadRows = 0;
    d->deleted.clear();
    d->state = State::Browse;
    d->buffer.clear();
    d->current = nullptr;
    d->restriction.reset();
    d->resolveOrder();
    d->rebuildOrder();
    d->resync();
}

void DataTable::addField(const FieldDef &field)
{
    if (d->fieldIndex(field.name) >= 0)
        throw Error(QStringLiteral("%1: Field '%2' already exists").arg(d->name, field.name), ErrorType);
    if (d->state != State::Browse)
        cancel();
    d->fields.append(field);
    for (RowPtr &r : d->rows) {
        r->values.emplace_back();
        if (r->original)
            r->original->emplace_back();
    }
    for (auto &v : d->deleted)
        v.emplace_back();
    d->resolveOrder();
    d->rebuildOrder();
    d->resync();
}

void DataTable::setFieldWidth(const QString &name, int width)
{
    const int i = d->requireField(name);
    d->fields[i].width = width;
}

const QList<FieldDef> &DataTable::fields() const { return d->fields; }

int DataTable::fieldIndex(const QString &name) const { return d->fieldIndex(name); }

const FieldDef &DataTable::field(const QString &name) const { return d->fields[d->requireField(name)]; }

void DataTable::addIndex(const IndexDef &index)
{
    for (IndexDef &ix : d->indexes)
        if (ix.name.compare(index.name, Qt::CaseInsensitive) == 0) {
            ix = index;
            d->resolveOrder();
            d->rebuildOrder();
            d->resync();
            return;
        }
    d->indexes.append(index);
}

const QList<IndexDef> &DataTable::indexes() const { return d->indexes; }

void DataTable::setActiveIndex(const QString &indexName)
{
    d->checkBrowse(this);
    if (!indexName.isEmpty()) {
        const bool known = std::any_of(d->indexes.begin(), d->indexes.end(), [&](const IndexDef &ix) {
            return ix.name.compare(indexName, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            throw Error(QStringLiteral("%1: Index '%2' not found").arg(d->name, indexName), ErrorType);
    }
    d->activeIndex = indexName;
    d->indexFieldNames.clear();
    d->resolveOrder();
    d->rebuildOrder();
    d->resync();
}

QString DataTable::activeIndex() const { return d->activeIndex; }

void DataTable::setIndexFieldNames(const QStringList &fields)
{
    d->checkBrowse(this);
    for (const QString &f : fields)
        d->requireField(f);
    d->activeIndex.clear();
    d->indexFieldNames = fields;
    d->resolveOrder();
    d->rebuildOrder();
    d->resync();
}

QStringList DataTable::indexFieldNames() const { return d->indexFieldNames; }

QList<std::pair<QString, QString>> DataTable::extraParams() const { return d->extraParams; }

int DataTable::recordCount() const { return int(d->visible().size()); }

void DataTable::first()
{
    d->checkBrowse(this);
    d->setCursor(0);
    d->bof = true;
    d->eof = d->visible().empty();
}

void DataTable::last()
{
    d->checkBrowse(this);
    d->setCursor(int(d->visible().size()) - 1);
    d->eof = true;
    d->bof = d->visible().empty();
}

void DataTable::next()
{
    d->checkBrowse(this);
    if (d->cur + 1 < int(d->visible().size())) {
        d->setCursor(d->cur + 1);
        d->bof = false;
        d->eof = false;
    } else {
        d->eof = true;
    }
}

void DataTable::prior()
{
    d->checkBrowse(this);
    if (d->cur > 0) {
        d->setCursor(d->cur - 1);
        d->bof = false;
        d->eof = false;
    } else {
        d->bof = true;
    }
}

bool DataTable::eof() const { return d->eof || d->visible().empty(); }

bool DataTable::bof() const { return d->bof || d->visible().empty(); }

int DataTable::recNo() const { return d->visible().empty() ? -1 : d->cur; }

void DataTable::moveTo(int recNo)
{
    d->checkBrowse(this);
    d->setCursor(recNo);
    d->bof = d->cur <= 0;
    d->eof = d->visible().empty();
}

void DataTable::emptyTable()
{
    d->state = State::Browse;
    d->buffer.clear();
    d->rows.clear();
    d->deadRows = 0;
    d->deleted.clear();
    d->order.clear();
    d->view.clear();
    d->current = nullptr;
    d->cur = -1;
    d->bof = d->eof = true;
}

QVariant DataTable::value(const QString &field) const { return value(d->requireField(field)); }

QVariant DataTable::value(int fieldIndex) const
{
    if (fieldIndex < 0 || fieldIndex >= d->fields.size())
        throw Error(QStringLiteral("%1: Field index %2 out of range").arg(d->name).arg(fieldIndex), ErrorType);
    const std::vector<QVariant> *values = d->currentValues();
    if (!values)
        return QVariant();
    return d->toPublic(d->fields[fieldIndex], (*values)[size_t(fieldIndex)]);
}

QString DataTable::text(const QString &field) const
{
    const int i = d->requireField(field);
    const std::vector<QVariant> *values = d->currentValues();
    if (!values)
        return QString();
    const QVariant &v = (*values)[size_t(i)];
    if (!v.isValid())
        return QString();
    switch (d->fields[i].kind) {
    case FieldKind::DateTime: return unpackDateTime(v.toLongLong()).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case FieldKind::Date: return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case FieldKind::Time: return v.toTime().toString(QStringLiteral("hh:mm:ss"));
    case FieldKind::Boolean: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case FieldKind::Float: return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    default: return v.toString();
    }
}

void DataTable::setValue(const QString &field, const QVariant &value)
{
    const int i = d->requireField(field);
    if (d->state == State::Browse)
        throw Error(QStringLiteral("%1: Dataset not in edit or insert mode").arg(d->name), ErrorType);
    // A key is kept whole here and refused by post() when too long.
    d->buffer[size_t(i)] = d->toInternal(d->fields[i], value, !d->isKeyField(i));
}

DataTable::State DataTable::state() const { return d->state; }

void DataTable::append()
{
    d->checkBrowse(this);
    d->buffer.assign(size_t(d->fields.size()), QVariant());
    d->state = State::Insert;
}

void DataTable::edit()
{
    if (d->state != State::Browse)
        return;
    if (!d->current)
        throw Error(QStringLiteral("%1: Cannot edit: the table is empty").arg(d->name), ErrorType);
    d->buffer = d->current->values;
    d->state = State::Edit;
}

void DataTable::post()
{
    if (d->state == State::Browse)
        return;
    Impl &m = *d;
    m.checkKeyWidths(m.buffer, m.state == State::Edit ? m.current : nullptr);
    if (m.state == State::Insert) {
        m.checkUnique(m.buffer, nullptr);
        auto row = std::make_unique<Row>();
        row->values = std::move(m.buffer);
        row->seq = m.nextSeq++;
        row->change = Change::Inserted;
        Row *r = row.get();
        m.rows.push_back(std::move(row));
        m.current = r;
        m.cur = m.insertIntoOrder(r);
    } else {
        Row *r = m.current;
        m.checkUnique(m.buffer, r);
        const size_t pos = m.orderPos(r);
        if (pos < m.order.size())
            m.order.erase(m.order.begin() + qsizetype(pos));
        if (r->change == Change::None) {
            r->original = std::make_unique<std::vector<QVariant>>(std::move(r->values));
            r->change = Change::Modified;
        }
        r->values = std::move(m.buffer);
        m.cur = m.insertIntoOrder(r);
    }
    m.buffer.clear();
    m.state = State::Browse;
    if (m.restriction) {
        m.rebuildView();
        m.resync();
    }
    m.eof = m.bof = false;
}

void DataTable::cancel()
{
    d->buffer.clear();
    d->state = State::Browse;
}

void DataTable::remove()
{
    Impl &m = *d;
    if (m.state == State::Insert) {
        cancel();
        return;
    }
    if (m.state == State::Edit)
        cancel();
    Row *r = m.current;
    if (!r)
        throw Error(QStringLiteral("%1: Cannot delete: the table is empty").arg(m.name), ErrorType);
    const int pos = m.cur;
    const size_t opos = m.orderPos(r);
    if (opos < m.order.size())
        m.order.erase(m.order.begin() + qsizetype(opos));
    if (m.restriction) {
        const auto it = std::find(m.view.begin(), m.view.end(), r);
        if (it != m.view.end())
            m.view.erase(it);
    }
    if (r->change == Change::Modified && r->original)
        m.deleted.push_back(std::move(*r->original));
    else if (r->change == Change::None)
        m.deleted.push_back(std::move(r->values));
    r->dead = true;
    r->values = {};
    r->original.reset();
    if (++m.deadRows > 64 && m.deadRows * 2 > m.rows.size())
        m.compactRows();
    // The row after the deleted one becomes current; past the last row, the
    // cursor rests on the new last row with eof set.
    const int count = int(m.visible().size());
    m.current = nullptr;
    m.setCursor(pos);
    m.eof = count == 0 || pos >= count;
    m.bof = count == 0 || pos == 0;
}

bool DataTable::locate(const QStringList &fields, const QVariantList &values)
{
    d->checkBrowse(this);
    std::vector<int> f;
    for (const QString &n : fields)
        f.push_back(d->requireField(n));
    const std::vector<QVariant> key = d->internalValues(f, values);
    const auto &vis = d->visible();
    int found = -1;
    if (!d->restriction) {
        if (const auto range = d->orderRange(f, key)) {
            if (range->first < range->second)
                found = int(range->first);
        } else {
            for (size_t i = 0; i < vis.size(); ++i)
                if (d->matches(vis[i]->values, f, key)) {
                    found = int(i);
                    break;
                }
        }
    } else {
        for (size_t i = 0; i < vis.size(); ++i)
            if (d->matches(vis[i]->values, f, key)) {
                found = int(i);
                break;
            }
    }
    if (found < 0)
        return false;
    d->setCursor(found);
    d->bof = d->eof = false;
    return true;
}

void DataTable::setMasterRestriction(const QStringList &fields, const QVariantList &values)
{
    d->checkBrowse(this);
    Restriction r;
    for (const QString &n : fields)
        r.fields.push_back(d->requireField(n));
    r.values = d->internalValues(r.fields, values);
    d->restriction = std::move(r);
    d->rebuildView();
    d->current = nullptr;
    d->resync();
}

void DataTable::clearMasterRestriction()
{
    d->checkBrowse(this);
    d->restriction.reset();
    d->view.clear();
    d->resync();
}

bool DataTable::hasMasterRestriction() const { return d->restriction.has_value(); }

bool DataTable::hasPendingChanges() const
{
    if (!d->deleted.empty())
        return true;
    return std::any_of(d->rows.begin(), d->rows.end(),
                       [](const RowPtr &r) { return !r->dead && r->change != Change::None; });
}

void DataTable::mergeChangeLog()
{
    d->deleted.clear();
    for (RowPtr &r : d->rows) {
        r->change = Change::None;
        r->original.reset();
    }
}

void DataTable::setFastRowReadingForTests(bool on)
{
    g_fastRows = on;
}

void DataTable::loadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()),
                    ErrorType);
    load(file, QDir::toNativeSeparators(path));
}

void DataTable::load(QIODevice &device, const QString &nameForErrors)
{
    const QByteArray data = device.readAll();
    if (data.trimmed().isEmpty())
        throw Error(QStringLiteral("%1: the file is empty").arg(nameForErrors), ErrorType);
    Loaded in;
    if (!readFast(data, nameForErrors, in)) {
        PacketReader reader(data, nameForErrors);
        in = reader.read();
    }

    std::vector<RowPtr> rows;
    std::vector<std::vector<QVariant>> deleted;
    if (in.anyRowState) {
        foldRowStates(in, rows, deleted, nameForErrors);
    } else {
        rows = std::move(in.rows);
    }

    // Everything read; only now the table changes.
    Impl &m = *d;
    m.state = State::Browse;
    m.buffer.clear();
    m.fields = std::move(in.fields);
    m.extraParams = std::move(in.extraParams);
    m.rows = std::move(rows);
    m.deadRows = 0;
    m.deleted = std::move(deleted);
    quint64 seq = 1;
    for (RowPtr &r : m.rows)
        r->seq = seq++;
    m.nextSeq = seq;
    m.restriction.reset();
    m.view.clear();
    m.current = nullptr;
    if (!m.indexFieldNames.isEmpty() && m.resolve(m.indexFieldNames).size() != size_t(m.indexFieldNames.size()))
        m.indexFieldNames.clear();
    m.resolveOrder();
    m.rebuildOrder();
    m.resync();
    m.bof = true;
    m.eof = m.order.empty();
}

void DataTable::saveToFile(const QString &path, Encoding encoding, bool keepChangeLog)
{
    d->checkBrowse(this);
    const QByteArray bytes = d->serialize(encoding == Encoding::Plain, keepChangeLog);
    saveFileAtomically(path, bytes);
    if (!keepChangeLog)
        mergeChangeLog();
}

void DataTable::save(QIODevice &device, Encoding encoding, bool keepChangeLog) const
{
    const QByteArray bytes = d->serialize(encoding == Encoding::Plain, keepChangeLog);
    if (device.write(bytes) != bytes.size())
        throw Error(QStringLiteral("%1: cannot write the data packet: %2").arg(d->name, device.errorString()),
                    ErrorType);
}

} // namespace qv
