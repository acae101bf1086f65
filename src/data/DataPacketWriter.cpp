#include "data/DataPacketWriter.h"

#include "data/FieldValue.h"
#include "util/Error.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

namespace {

// Output grows in one buffer that is written through a raw pointer: a store
// of thousands of scripts is several megabytes of escaped text, and going
// through QByteArray::append for every piece cost more than the disk write.
class PacketBuffer
{
public:
    // The array's size is the room taken so far; the bytes past m_size are
    // scratch until used. With a sink, what is made goes out whenever a piece
    // is full (see passOn) and the buffer is reused.
    PacketBuffer(qsizetype expected, const ByteSink *sink) : m_sink(sink)
    {
        m_out.resize(sink ? std::min(expected, PieceBytes + PieceBytes / 4) : expected);
    }

    // Hands a full piece to the sink; called only between appends.
    void passOn()
    {
        if (m_sink && m_size >= PieceBytes) {
            (*m_sink)(m_out.constData(), m_size);
            m_size = 0;
        }
    }
    void finish()
    {
        if (m_sink && m_size > 0)
            (*m_sink)(m_out.constData(), m_size);
        m_size = 0;
    }

    // Room for at least n more bytes; returns where they go.
    char *room(qsizetype n)
    {
        const qsizetype need = m_size + n;
        if (need > m_out.size())
            m_out.resize(std::max(need, m_out.size() * 2));
        return m_out.data() + m_size;
    }
    void commit(char *end) { m_size = end - m_out.data(); }

    void append(const char *s, qsizetype n)
    {
        char *p = room(n);
        std::memcpy(p, s, size_t(n));
        m_size += n;
    }
    template<qsizetype N>
    void append(const char (&s)[N])
    {
        append(s, N - 1);
    }
    void append(const QByteArray &s) { append(s.constData(), s.size()); }
    void append(char c) { *room(1) = c, ++m_size; }
    void appendNumber(qint64 n) { append(QByteArray::number(n)); }

    QByteArray take()
    {
        m_out.truncate(m_size);
        return std::move(m_out);
    }

private:
    static constexpr qsizetype PieceBytes = 1024 * 1024;
    QByteArray m_out;
    qsizetype m_size = 0;
    const ByteSink *m_sink = nullptr;
};

// What each ASCII character needs inside an attribute value: 0 nothing, else
// the index of its reference in References (dropped control characters too).
constexpr std::array<quint8, 128> asciiClasses()
{
    std::array<quint8, 128> t{};
    for (int c = 0; c < 0x20; ++c)
        t[size_t(c)] = 10; // dropped
    t['&'] = 1;
    t['<'] = 2;
    t['>'] = 3;
    t['"'] = 4;
    t['\''] = 5;
    t['\\'] = 6;
    t['\r'] = 7;
    t['\n'] = 8;
    t['\t'] = 9;
    return t;
}
constexpr std::array<quint8, 128> AsciiClass = asciiClasses();

// Padded to 8 bytes so that a reference is copied as one fixed-size block
// (the buffer has room for 8 bytes per unit), not through a memcpy call.
struct Reference
{
    char text[8];
    int size;
};
constexpr Reference References[] = {{"", 0},      {"&amp;", 5}, {"&lt;", 4},  {"&gt;", 4}, {"&quot;", 6}, {"&apos;", 6},
                                    {"&#92;", 5}, {"&#13;", 5}, {"&#10;", 5}, {"&#9;", 4}, {"", 0}};

// As appendEscaped, written straight into the buffer: the five entities, CR,
// LF, TAB and backslash as character references, other control characters
// and U+FFFE/U+FFFF dropped, a lone surrogate as U+FFFD; beyond ASCII either
// UTF-8 or (plain files) &#N;.
void appendText(PacketBuffer &out, QStringView s, bool plain)
{
    // No character takes more than 10 bytes ("&#1114111;" for a pair, which is
    // two units; "&#65533;" for one unit), so room for 8 per unit is enough.
    const char16_t *p = s.utf16();
    const char16_t *end = p + s.size();
    char *const start = out.room(s.size() * 8);
    char *dst = start;
    while (p < end) {
#if defined(__SSE2__)
        // Most of a store is printable ASCII that needs nothing: eight units
        // at a time are checked and narrowed to bytes, up to the first one
        // that needs the character-by-character path below. Eight bytes are
        // always stored; the room of 8 per unit covers the ones not kept.
        while (end - p >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            // Signed compares: units of 0x8000 and above count as below 0x20.
            __m128i special = _mm_or_si128(_mm_cmplt_epi16(v, _mm_set1_epi16(0x20)),
                                           _mm_cmpgt_epi16(v, _mm_set1_epi16(0x7F)));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('&')));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('<')));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('>')));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('"')));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('\'')));
            special = _mm_or_si128(special, _mm_cmpeq_epi16(v, _mm_set1_epi16('\\')));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(v, v));
            const int mask = _mm_movemask_epi8(special);
            if (mask == 0) {
                p += 8;
                dst += 8;
                continue;
            }
            const int plainUnits = std::countr_zero(unsigned(mask)) / 2;
            p += plainUnits;
            dst += plainUnits;
            break;
        }
        if (p == end)
            break;
#endif
        char32_t c = *p++;
        if (c < 0x80) {
            const quint8 cls = AsciiClass[c];
            if (cls == 0) {
                *dst++ = char(c);
            } else {
                const Reference &r = References[cls];
                std::memcpy(dst, r.text, sizeof r.text);
                dst += r.size;
            }
            continue;
        }
        if (c == 0xFFFE || c == 0xFFFF)
            continue; // not representable in XML 1.0 at all
        if (QChar::isHighSurrogate(c)) {
            if (p < end && QChar::isLowSurrogate(*p))
                c = QChar::surrogateToUcs4(char16_t(c), *p++);
            else
                c = 0xFFFD;
        } else if (QChar::isLowSurrogate(c)) {
            c = 0xFFFD;
        }
        if (plain) {
            char digits[12];
            int n = 0;
            for (char32_t v = c; v; v /= 10)
                digits[n++] = char('0' + v % 10);
            *dst++ = '&';
            *dst++ = '#';
            while (n)
                *dst++ = digits[--n];
            *dst++ = ';';
        } else if (c < 0x800) {
            *dst++ = char(0xC0 | (c >> 6));
            *dst++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *dst++ = char(0xE0 | (c >> 12));
            *dst++ = char(0x80 | ((c >> 6) & 0x3F));
            *dst++ = char(0x80 | (c & 0x3F));
        } else {
            *dst++ = char(0xF0 | (c >> 18));
            *dst++ = char(0x80 | ((c >> 12) & 0x3F));
            *dst++ = char(0x80 | ((c >> 6) & 0x3F));
            *dst++ = char(0x80 | (c & 0x3F));
        }
    }
    out.commit(dst);
}

bool isTextField(FieldKind kind)
{
    return kind == FieldKind::String || kind == FieldKind::WideString || kind == FieldKind::Memo;
}

} // namespace

namespace {

// Without a sink the whole packet is returned; with one it goes out in pieces
// and nothing is returned.
QByteArray writePacket(const ByteSink *sink, const QString &name, const QList<FieldDef> &fields,
                       const QList<std::pair<QString, QString>> &extraParams, const std::vector<PacketRowPtr> &rows,
                       const std::vector<std::vector<QVariant>> &deleted, bool plain, bool keepChangeLog)
{
    for (const FieldDef &f : fields)
        if (!isFieldNameWritable(f.name))
            throw Error(QStringLiteral("%1: the field name '%2' cannot be written to a data packet").arg(name, f.name),
                        DataPacketErrorType);

    // ' name="' of every field, worked out once rather than once per cell.
    std::vector<QByteArray> openers;
    openers.reserve(size_t(fields.size()));
    for (const FieldDef &f : fields) {
        QByteArray a(" ");
        appendName(a, f.name);
        a.append("=\"");
        openers.push_back(a);
    }

    // A first guess at the size, from the text held; the buffer grows if the
    // escapes take more.
    qsizetype expected = 1024;
    auto guess = [&](const std::vector<QVariant> &values) {
        expected += 8;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QVariant &v = values[size_t(i)];
            if (!v.isValid())
                continue;
            expected += openers[size_t(i)].size() + 1;
            expected += isTextField(fields[i].kind) ? static_cast<const QString *>(v.constData())->size() + 8 : 24;
        }
    };

    // The change log goes before the rows, so it is worked out first; the
    // rows are numbered as they will be written.
    QByteArray changeLog;
    if (keepChangeLog) {
        int element = 0;
        auto logEntry = [&](int entry, int orig, int kind) {
            if (!changeLog.isEmpty())
                changeLog.append(' ');
            changeLog.append(QByteArray::number(entry) + ' ' + QByteArray::number(orig) + ' '
                             + QByteArray::number(kind));
        };
        for (const PacketRowPtr &r : rows) {
            if (r->dead)
                continue;
            if (r->change == RowChange::None) {
                ++element;
            } else if (r->change == RowChange::Inserted) {
                logEntry(++element, 0, RsInserted);
            } else {
                const int orig = ++element;
                logEntry(++element, orig, RsModified);
            }
        }
        for (size_t i = 0; i < deleted.size(); ++i) {
            ++element;
            logEntry(element, element, RsDeleted);
        }
    }
    for (const PacketRowPtr &r : rows)
        if (!r->dead)
            guess(r->values);
    // Escapes make text longer; a quarter more and the room one cell may ask
    // beyond its need keep the buffer from growing in the usual case.
    expected += expected / 4 + changeLog.size() + 64 * 1024;

    PacketBuffer out(expected, sink);
    if (plain)
        out.append("<?xml version=\"1.0\" standalone=\"yes\"?>\n");
    else
        out.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
    out.append("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    for (const FieldDef &f : fields) {
        out.append("<FIELD attrname=\"");
        appendText(out, f.name, plain);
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
            out.appendNumber(f.width);
            out.append('"');
        }
        out.append("/>");
    }
    out.append("</FIELDS><PARAMS");
    for (const auto &[k, v] : extraParams) {
        out.append(' ');
        QByteArray key;
        appendName(key, k);
        out.append(key);
        out.append("=\"");
        appendText(out, v, plain);
        out.append('"');
    }
    if (!changeLog.isEmpty()) {
        out.append(" CHANGE_LOG=\"");
        out.append(changeLog);
        out.append('"');
    }
    out.append("/></METADATA><ROWDATA>");

    // Row elements in file order; with the change log, each modified row is
    // preceded by its original and deleted rows follow at the end.
    QByteArray cell;
    auto writeRow = [&](const std::vector<QVariant> &values, int rowState) {
        out.append("<ROW");
        if (rowState) {
            out.append(" RowState=\"");
            out.appendNumber(rowState);
            out.append('"');
        }
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QVariant &v = values[size_t(i)];
            if (!v.isValid())
                continue;
            out.append(openers[size_t(i)]);
            const FieldKind kind = fields[i].kind;
            if (isTextField(kind)) {
                appendText(out, *static_cast<const QString *>(v.constData()), plain);
            } else {
                cell.clear();
                appendCell(cell, kind, v, plain);
                out.append(cell);
            }
            out.append('"');
        }
        out.append("/>");
        out.passOn();
    };
    for (const PacketRowPtr &r : rows) {
        if (r->dead)
            continue;
        if (!keepChangeLog || r->change == RowChange::None) {
            writeRow(r->values, 0);
        } else if (r->change == RowChange::Inserted) {
            writeRow(r->values, RsInserted);
        } else {
            writeRow(r->original ? *r->original : r->values, RsOriginal);
            writeRow(r->values, RsModified);
        }
    }
    if (keepChangeLog)
        for (const auto &values : deleted)
            writeRow(values, RsDeleted);
    out.append("</ROWDATA></DATAPACKET>");
    if (!sink)
        return out.take();
    out.finish();
    return QByteArray();
}

} // namespace

QByteArray writeDataPacket(const QString &name, const QList<FieldDef> &fields,
                           const QList<std::pair<QString, QString>> &extraParams, const std::vector<PacketRowPtr> &rows,
                           const std::vector<std::vector<QVariant>> &deleted, bool plain, bool keepChangeLog)
{
    return writePacket(nullptr, name, fields, extraParams, rows, deleted, plain, keepChangeLog);
}

void writeDataPacket(const ByteSink &sink, const QString &name, const QList<FieldDef> &fields,
                     const QList<std::pair<QString, QString>> &extraParams, const std::vector<PacketRowPtr> &rows,
                     const std::vector<std::vector<QVariant>> &deleted, bool plain, bool keepChangeLog)
{
    writePacket(&sink, name, fields, extraParams, rows, deleted, plain, keepChangeLog);
}

} // namespace qv
