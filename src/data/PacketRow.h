#pragma once

#include "data/DataTable.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

// Rows as the data-packet code keeps them, shared by the table, the readers
// and the writer.

enum class RowChange : quint8 { None, Inserted, Modified };

struct PacketRow
{
    std::vector<QVariant> values;
    std::unique_ptr<std::vector<QVariant>> original; // values before the first edit (Modified)
    quint64 seq = 0;                                 // position in file order
    RowChange change = RowChange::None;
    bool dead = false; // removed; dropped at the next compaction
};

using PacketRowPtr = std::unique_ptr<PacketRow>;

// RowState of a ROW element written with the change log: a bit set.
enum RowStateBits { RsOriginal = 1, RsDeleted = 2, RsInserted = 4, RsModified = 8 };

// A packet as read, before the change log is folded into the rows.
struct LoadedPacket
{
    QList<FieldDef> fields;
    QList<std::pair<QString, QString>> extraParams;
    QString changeLog;
    std::vector<PacketRowPtr> rows;
    std::vector<int> rowStates; // per ROW element, 0 = plain
    bool anyRowState = false;
};

} // namespace qv
