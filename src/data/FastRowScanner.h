#pragma once

#include "data/PacketRow.h"

#include <QByteArray>
#include <QString>

namespace qv {

// Reads the ROW elements of a UTF-8 data packet straight from the bytes,
// starting just after <ROWDATA> at `begin`, into out.rows / out.rowStates
// (out.fields must already hold the field definitions). Returns false when
// the rows are not in the plain form it reads; the caller then reads the
// whole file with the full reader, which decides and words any error. A
// value that does not fit its field throws qv::Error.
bool scanRows(const QByteArray &data, qsizetype begin, LoadedPacket &out, const QString &file);

} // namespace qv
