#include "data/DataPacketWriter.h"

#include "data/FieldValue.h"
#include "util/Error.h"

#include <algorithm>

namespace qv {

QByteArray writeDataPacket(const QString &name, const QList<FieldDef> &fields,
                           const QList<std::pair<QString, QString>> &extraParams, const std::vector<PacketRowPtr> &rows,
                           const std::vector<std::vector<QVariant>> &deleted, bool plain, bool keepChangeLog)
{
    for (const FieldDef &f : fields)
        if (!isFieldNameWritable(f.name))
            throw Error(QStringLiteral("%1: the field name '%2' cannot be written to a data packet").arg(name, f.name),
                        DataPacketErrorType);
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
    for (const PacketRowPtr &r : rows) {
        if (r->dead)
            continue;
        if (!keepChangeLog || r->change == RowChange::None) {
            writeRow(r->values, 0);
        } else if (r->change == RowChange::Inserted) {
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
} // namespace qv
