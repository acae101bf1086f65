#pragma once

#include "data/PacketRow.h"
#include "util/ByteSink.h"

#include <QByteArray>
#include <functional>

namespace qv {

// The whole data packet of a table: the fields, the kept table properties
// and the live rows in file order. With keepChangeLog each modified row is
// preceded by its original, deleted rows follow at the end and PARAMS gets
// a CHANGE_LOG; otherwise the current values are written as plain rows.
// plain: no encoding declared, text beyond ASCII as &#N; references. A field
// name that cannot be an attribute name throws qv::Error naming the table.
QByteArray writeDataPacket(const QString &name, const QList<FieldDef> &fields,
                           const QList<std::pair<QString, QString>> &extraParams, const std::vector<PacketRowPtr> &rows,
                           const std::vector<std::vector<QVariant>> &deleted, bool plain, bool keepChangeLog);

// The same bytes, handed to `sink` in pieces of about a mebibyte as they are
// made, so that a large store need not be held whole before it is written.
// Nothing reaches the sink when the field names are refused.
void writeDataPacket(const ByteSink &sink, const QString &name, const QList<FieldDef> &fields,
                     const QList<std::pair<QString, QString>> &extraParams, const std::vector<PacketRowPtr> &rows,
                     const std::vector<std::vector<QVariant>> &deleted, bool plain, bool keepChangeLog);

} // namespace qv
