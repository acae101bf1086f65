#pragma once

#include "data/PacketRow.h"

#include <QByteArray>

namespace qvtest {

// Same arguments and bytes as qv::writeDataPacket.
QByteArray referenceDataPacket(const QString &name, const QList<qv::FieldDef> &fields,
                               const QList<std::pair<QString, QString>> &extraParams,
                               const std::vector<qv::PacketRowPtr> &rows,
                               const std::vector<std::vector<QVariant>> &deleted, bool plain, bool keepChangeLog);

} // namespace qvtest
