#pragma once

#include "schedule/ScheduleRow.h"

namespace qv {

class DataTable;

// Copies the schedule columns of the raw scripts table's current row in and
// out, for code that still walks that table; the typed ScriptStore reads and
// writes them as ScriptRow::schedule.
ScheduleRow readScheduleRow(const DataTable &scripts);
// The row must be in edit or insert state; parent_id and id are not written.
void writeScheduleRow(DataTable &scripts, const ScheduleRow &row);

} // namespace qv
