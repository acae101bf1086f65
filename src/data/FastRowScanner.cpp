#include "data/FastRowScanner.h"

#include "data/FieldValue.h"
#include "util/Error.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace qv {

namespace {

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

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
    FastRows(const QByteArray &data, qsizetype begin, LoadedPacket &out, const QString &file)
        : m_p(data.constData() + begin),
          m_begin(data.constData()),
          m_end(data.constData() + data.size()),
          m_out(out),
          m_file(file)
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
            auto row = std::make_unique<PacketRow>();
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
                while (m_p < m_end && *m_p != '=' && !isXmlSpace(*m_p) && *m_p != '/' && *m_p != '>' && *m_p != '<'
                       && *m_p != '"' && *m_p != '\'' && *m_p != '&')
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
    // break or tab in an attribute stands for. ASCII runs and character
    // references are appended as they are; only runs beyond ASCII go
    // through the UTF-8 decoder.
    bool decode(QByteArrayView raw)
    {
        m_text.clear();
        // A UTF-8 byte or a reference never gives more than one UTF-16 unit
        // per byte: one allocation for the value.
        m_text.reserve(raw.size());
        const char *p = raw.data(), *end = p + raw.size();
        while (p < end) {
            const char *run = p;
            bool ascii = true;
            for (; p < end; ++p) {
                const uchar u = uchar(*p);
                if (u == '&' || u == '<' || u == '\r' || u == '\n' || u == '\t')
                    break;
                if (u >= 0x80)
                    ascii = false;
                else if (u < 0x20)
                    return false; // a control character XML does not allow
            }
            if (p > run) {
                if (ascii) {
                    m_text.append(QLatin1StringView(run, p - run));
                } else {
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
            if (ent == "amp")
                m_text += QLatin1Char('&');
            else if (ent == "lt")
                m_text += QLatin1Char('<');
            else if (ent == "gt")
                m_text += QLatin1Char('>');
            else if (ent == "quot")
                m_text += QLatin1Char('"');
            else if (ent == "apos")
                m_text += QLatin1Char('\'');
            else if (ent.size() > 1 && ent[0] == '#') {
                const char32_t cp = characterReference(ent.sliced(1));
                if (!isXmlChar(cp))
                    return false;
                if (QChar::requiresSurrogates(cp)) {
                    m_text += QChar(QChar::highSurrogate(cp));
                    m_text += QChar(QChar::lowSurrogate(cp));
                } else {
                    m_text += QChar(char16_t(cp));
                }
            } else {
                return false;
            }
        }
        return true;
    }

    // The code point of "13" or "x1F" (what follows "&#"); 0, which XML
    // never allows, for anything else.
    static char32_t characterReference(QByteArrayView num)
    {
        const bool hex = num.front() == 'x';
        if (hex)
            num = num.sliced(1);
        if (num.isEmpty())
            return 0;
        quint64 cp = 0;
        for (char d : num) {
            const uchar u = uchar(d);
            int digit;
            if (u >= '0' && u <= '9')
                digit = u - '0';
            else if (hex && u >= 'a' && u <= 'f')
                digit = u - 'a' + 10;
            else if (hex && u >= 'A' && u <= 'F')
                digit = u - 'A' + 10;
            else
                return 0;
            cp = cp * (hex ? 16 : 10) + quint64(digit);
            if (cp > 0x10FFFF)
                return 0;
        }
        return char32_t(cp);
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
                        DataPacketErrorType);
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
    LoadedPacket &m_out;
    QString m_file;
    std::vector<QByteArray> m_names;
    std::vector<char> m_nameOk;           // the field's name is a plain XML name
    std::vector<QByteArrayView> m_others; // the current row's attributes that are no field
    std::vector<Cache> m_caches;
    std::vector<quint64> m_seen;
    QString m_text;
};

} // namespace

bool scanRows(const QByteArray &data, qsizetype begin, LoadedPacket &out, const QString &file)
{
    FastRows rows(data, begin, out, file);
    return rows.run();
}

} // namespace qv
