/*
 * Turns the bytes of a data packet into fields, table properties, current rows and deleted rows.
 * readDataPacket() first tries readFast(), which parses the part before the rows as a small
 * document of its own and leaves the rows to scanRows(). If that declines, PacketReader goes
 * through the whole file. Both fill a LoadedPacket, in which rowStates runs parallel to rows. When
 * a row carries a nonzero state, foldRowStates() then sorts the saved versions into current rows,
 * their originals and deleted rows.
 */
#include "data/DataPacketReader.h"

#include "data/FastRowScanner.h"
#include "data/FieldValue.h"
#include "util/Error.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace qv {

namespace {

// One forward pass over the XML, so an object serves for a single read(). The helpers are entered
// on a start element and leave the stream at its end element, which keeps the loop in read() in
// step.
class PacketReader
{
public:
    PacketReader(const QByteArray &data, const QString &file) : m_xml(data), m_file(file) {}

    LoadedPacket read()
    {
        LoadedPacket out;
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
                // METADATA is entered rather than skipped, as shown by the last branch, so its
                // children FIELDS and PARAMS arrive here as elements of their own.
                readFields(out);
                sawFields = true;
            } else if (n == u"PARAMS") {
                readParams(out);
            } else if (n == u"ROWDATA") {
                // Cells are matched to fields by name and converted by the field's kind, so the
                // definitions must be known before the first row.
                if (!sawFields)
                    fail(QStringLiteral("row data comes before the field definitions"));
                readRows(out);
            } else if (n != u"METADATA") {
                m_xml.skipCurrentElement();
            }
        }
        // A parse error makes atEnd() true and ends the helpers' loops quietly, so a file cut off
        // in the middle of its rows is noticed only here. It comes before the other checks so that
        // the parser's own message wins.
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
        throw Error(QStringLiteral("%1: line %2: %3").arg(m_file).arg(m_xml.lineNumber()).arg(what),
                    DataPacketErrorType);
    }

    void readFields(LoadedPacket &out)
    {
        while (m_xml.readNextStartElement()) {
            if (m_xml.name() != u"FIELD") {
                m_xml.skipCurrentElement();
                continue;
            }
            const QXmlStreamAttributes a = m_xml.attributes();
            // Takes the first spelling if it is present, even when empty, else the second. A
            // missing attribute gives an empty view, which the callers below treat as not set.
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
            // Names must differ by more than case, because readRows() falls back to a match that
            // ignores case and could not tell such fields apart.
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
    void readParams(LoadedPacket &out)
    {
        for (const QXmlStreamAttribute &a : m_xml.attributes()) {
            const QStringView n = a.qualifiedName();
            if (!a.namespaceUri().isEmpty() || !isXmlName(n))
                continue;
            // The change log is kept apart from the other properties, since foldRowStates() uses
            // it up. A flag marks it as seen because an empty first value must still win over a
            // later one.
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

    void readRows(LoadedPacket &out)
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
            auto row = std::make_unique<PacketRow>();
            // Every value starts as an invalid QVariant, so a field without an attribute in this
            // row stays that way. The writer leaves such values out again.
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
                // The remembered field counts only if its name matches exactly. Say row one has ID
                // and NAME, and row two only NAME: position 0 still points to field 0, the name
                // differs, and the search finds field 1 and stores it for the next row.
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
                        // Reached only when no field matches, so a field called RowState, in
                        // whatever case, takes the attribute as an ordinary cell.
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

// Reads the packet's metadata with QXmlStreamReader and its rows with
// scanRows(); false when the file is not in the plain form.
bool readFast(const QByteArray &data, const QString &file, LoadedPacket &out)
{
    if (!g_fastRows)
        return false;
    // Only UTF-8 (declared or by default) is read byte-wise.
    if (data.startsWith("<?xml")) {
        // Looks for utf-8 only after the word encoding and in lower case, so "UTF-8" passes while
        // "windows-1252" goes to the full reader.
        const QByteArray decl = data.left(data.indexOf("?>")).toLower();
        const qsizetype enc = decl.indexOf("encoding");
        if (enc >= 0 && !decl.mid(enc).contains("utf-8"))
            return false;
    }
    const qsizetype pos = data.indexOf("<ROWDATA>");
    if (pos < 0)
        return false;
    // Closing the cut-off text makes it a complete packet without rows, so PacketReader can apply
    // its usual checks to the metadata. This works only if METADATA was closed before the cut;
    // otherwise the parse fails and the full reader takes over.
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
    // The 9 is the length of "<ROWDATA>", so scanning starts right behind the tag. The call stands
    // outside the try block, so an Error thrown here goes on to the caller.
    if (scanRows(data, pos + 9, out, file))
        return true;
    out = LoadedPacket();
    return false;
}

// Turns rows saved with their change log into current rows plus a change log.
void foldRowStates(LoadedPacket &in, std::vector<PacketRowPtr> &rows, std::vector<std::vector<QVariant>> &deleted,
                   const QString &file)
{
    // Entries in the change log count rows from 1, originalOf from 0, with -1 for no known
    // original. One unchanged row followed by a modified pair is logged as entry 3 with original
    // 2, which gives originalOf[2] = 1.
    const size_t n = in.rows.size();
    std::vector<int> originalOf(n, -1);
    bool paired = false;
    if (!in.changeLog.trimmed().isEmpty()) {
        const QStringList parts = in.changeLog.simplified().split(QLatin1Char(' '));
        if (parts.size() % 3 != 0)
            throw Error(QStringLiteral("%1: the change log '%2' is not a list of triples").arg(file, in.changeLog),
                        DataPacketErrorType);
        for (qsizetype i = 0; i + 2 < parts.size(); i += 3) {
            bool ok1, ok2, ok3;
            const int entry = parts[i].toInt(&ok1), orig = parts[i + 1].toInt(&ok2), kind = parts[i + 2].toInt(&ok3);
            if (!ok1 || !ok2 || !ok3)
                throw Error(QStringLiteral("%1: the change log '%2' is not a list of numbers").arg(file, in.changeLog),
                            DataPacketErrorType);
            // Entries of another kind, out of range or pointing to themselves are passed over, not
            // rejected. The writer logs a deleted row with its own number twice, for example.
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
    // A modified row without a known original gets a copy of its own values, so original is set
    // for each row that ends up as Modified.
    for (size_t i = 0; i < n; ++i)
        if (in.rowStates[i] & RsModified)
            originals[i] = std::make_unique<std::vector<QVariant>>(
                originalOf[i] >= 0 ? in.rows[size_t(originalOf[i])]->values : in.rows[i]->values);

    for (size_t i = 0; i < n; ++i) {
        const int rs = in.rowStates[i];
        PacketRowPtr &r = in.rows[i];
        // The order of these tests decides for combined states: deleted wins over the rest, and
        // inserted wins over modified, so a row that was added and then edited counts as new and
        // keeps no original.
        if (rs & RsDeleted) {
            deleted.push_back(std::move(r->values));
            continue;
        }
        if (rs != 0 && !(rs & (RsInserted | RsModified)))
            continue; // an original, copied to its modified row above
        if (rs & RsInserted) {
            r->change = RowChange::Inserted;
        } else if (rs & RsModified) {
            r->change = RowChange::Modified;
            r->original = std::move(originals[i]);
        }
        rows.push_back(std::move(r));
    }
}

} // namespace

DataPacketContents readDataPacket(const QByteArray &data, const QString &file)
{
    LoadedPacket in;
    if (!readFast(data, file, in)) {
        PacketReader reader(data, file);
        in = reader.read();
    }
    DataPacketContents out;
    // Without row states the rows are already the current ones, and the change log is neither
    // checked nor used. Its text is not part of the result in either case.
    if (in.anyRowState)
        foldRowStates(in, out.rows, out.deleted, file);
    else
        out.rows = std::move(in.rows);
    out.fields = std::move(in.fields);
    out.extraParams = std::move(in.extraParams);
    return out;
}

void setFastRowScanning(bool on)
{
    g_fastRows = on;
}

} // namespace qv
