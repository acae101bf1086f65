#pragma once

#include "data/PacketRow.h"

#include <QByteArray>
#include <QString>

namespace qv {

// A data packet read whole: its fields, the table properties kept as they
// are, the current rows (inserted and modified ones marked as such) and the
// deleted rows of its change log.
struct DataPacketContents
{
    QList<FieldDef> fields;
    QList<std::pair<QString, QString>> extraParams;
    std::vector<PacketRowPtr> rows;
    std::vector<std::vector<QVariant>> deleted;
};

// Reads the metadata with QXmlStreamReader and the rows with scanRows()
// where the file allows, else everything with QXmlStreamReader; the result
// never depends on which reader read it. A malformed packet throws qv::Error
// naming `file`.
DataPacketContents readDataPacket(const QByteArray &data, const QString &file);

// Tests only: off reads every file with QXmlStreamReader alone.
void setFastRowScanning(bool on);

} // namespace qv
