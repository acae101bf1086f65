/*
 * Gives typed access to the scripts table: a list of column bindings copies each cell to or from a
 * ScriptRow member, and a TypedTable uses that list to find, insert, update and remove rows. A
 * script is identified by service id plus script id, in that order, and the key fields, the key
 * function and the lookups must all agree on it. The store's edits go to the table that Stores
 * holds; save() asks Stores to write that table to its file, so callers save after their changes.
 */
#include "data/ScriptStore.h"

#include "data/StoreColumns.h"
#include "data/Stores.h"
#include "data/TypedTable.h"

#include <algorithm>

namespace qv {

namespace {

// Ties each column to its row member. The choice of helper decides what a null cell becomes: the
// optionalInt columns keep null distinct from 0, while the OrZero and OrFalse ones fold it into a
// plain value. A new column needs a binding here as well as a field in
// Stores::defineScriptsData().
std::vector<ColumnBinding<ScriptRow>> scriptColumns()
{
    using R = ScriptRow;
    using namespace column;
    namespace C = ScriptColumn;
    // The two entries at the end bind the key columns a second time, for reading only: their
    // getters return a null QVariant, and their setters copy the key into the schedule. The real
    // key values come from the first two entries.
    return {
        text<R>(C::Id, member(&R::id)),
        text<R>(C::ServiceId, member(&R::serviceId)),
        text<R>(C::Title, member(&R::title)),
        text<R>(C::LastUpdate, member(&R::lastUpdate)),
        text<R>(C::Sql, member(&R::sql)),
        text<R>(C::RefUrl, member(&R::refUrl)),
        text<R>(C::LookupSql, member(&R::lookupSql)),
        optionalInt<R>(C::RecordCount, member(&R::recordCount)),
        text<R>(C::Status, member(&R::status)),
        text<R>(C::DataStatus, member(&R::dataStatus)),
        dateTime<R>(C::StatusDate, member(&R::statusDate)),
        optionalInt<R>(C::ScheduleType, member(&R::schedule, &ScheduleRow::schedual_type)),
        dateTimeOrZero<R>(C::ValidFrom, member(&R::schedule, &ScheduleRow::event_valid_from)),
        dateTimeOrZero<R>(C::ValidTo, member(&R::schedule, &ScheduleRow::event_valid_to)),
        intOrZero<R>(C::DailyEvery, member(&R::schedule, &ScheduleRow::event_1_day_loop)),
        text<R>(C::WeeklyDays, member(&R::schedule, &ScheduleRow::event_2_day_of_week)),
        intOrZero<R>(C::WeeklyEvery, member(&R::schedule, &ScheduleRow::event_2_week_loop)),
        text<R>(C::MonthlyTaskType, member(&R::schedule, &ScheduleRow::event_3_task_type)),
        intOrZero<R>(C::MonthlyDay, member(&R::schedule, &ScheduleRow::event_3_day)),
        intOrZero<R>(C::MonthlyDayOfWeek, member(&R::schedule, &ScheduleRow::event_3_day_of_week)),
        intOrZero<R>(C::MonthlyWeek, member(&R::schedule, &ScheduleRow::event_3_week_quater)),
        text<R>(C::MonthlyMonths, member(&R::schedule, &ScheduleRow::event_3_months)),
        dateTimeOrZero<R>(C::OnceAt, member(&R::schedule, &ScheduleRow::event_4_date)),
        text<R>(C::CronString, member(&R::schedule, &ScheduleRow::event_cron_string)),
        boolOrFalse<R>(C::Enabled, member(&R::schedule, &ScheduleRow::event_enable)),
        dateTimeOrZero<R>(C::NextRun, member(&R::schedule, &ScheduleRow::event_next_run)),
        dateTimeOrZero<R>(C::LastRun, member(&R::schedule, &ScheduleRow::event_last_run)),
        text<R>(C::LastStatus, member(&R::schedule, &ScheduleRow::event_last_status)),
        dateTimeOrZero<R>(C::StartAt, member(&R::schedule, &ScheduleRow::event_start_datetime)),
        // The schedule carries the key too, for code that only sees the schedule.
        {&C::ServiceId, [](const R &) { return QVariant(); },
         [](R &r, const QVariant &v) { r.schedule.parent_id = v.toString(); }},
        {&C::Id, [](const R &) { return QVariant(); }, [](R &r, const QVariant &v) { r.schedule.id = v.toString(); }},
    };
}

QVariantList scriptKey(const ScriptRow &r)
{
    return {r.serviceId, r.id};
}

} // namespace

// Builds a short-lived TypedTable over the caller's table and reads the row under its cursor, so
// the caller must have placed the cursor on a row first.
ScriptRow scriptRowAt(const DataTable &scripts)
{
    // Reading only: the table is neither moved nor changed.
    static const std::vector<ColumnBinding<ScriptRow>> columns = scriptColumns();
    return TypedTable<ScriptRow>(const_cast<DataTable &>(scripts), columns, {}, scriptKey).current();
}

ScriptStore::ScriptStore(DataTable &table, Stores &stores)
    : m_rows(std::make_unique<TypedTable<ScriptRow>>(table, scriptColumns(),
                                                     QStringList{ScriptColumn::ServiceId, ScriptColumn::Id},
                                                     [](const ScriptRow &r) {
                                                         // The values must stand in the same order as the
                                                         // field names above, service id before script id.
                                                         return QVariantList{r.serviceId, r.id};
                                                     })),
      m_stores(stores)
{}

// Defined here because the header only forward-declares TypedTable, and unique_ptr needs the
// complete type to delete it.
ScriptStore::~ScriptStore() = default;

std::optional<ScriptRow> ScriptStore::find(const QString &serviceId, const QString &id) const
{
    return m_rows->find({serviceId, id});
}

std::vector<ScriptRow> ScriptStore::rows() const
{
    // No fields and no values means no condition, so this returns the whole table.
    return m_rows->rowsWhere({}, {});
}

std::vector<ScriptRow> ScriptStore::rowsOf(const QString &serviceId) const
{
    std::vector<ScriptRow> rows = m_rows->rowsWhere({ScriptColumn::ServiceId}, {serviceId});
    // Already so in the table's usual order; sorted here whatever order it is in.
    std::stable_sort(rows.begin(), rows.end(), [](const ScriptRow &a, const ScriptRow &b) {
        // Ids compare as text, not as numbers: "10" comes before "2" because '1' is less than '2'.
        return QString::compare(a.id, b.id, Qt::CaseSensitive) < 0;
    });
    return rows;
}

void ScriptStore::insert(const ScriptRow &row)
{
    m_rows->insert(row);
}

// The key inside row selects the stored row, so this cannot rename a script; a changed id would
// address a different row.
void ScriptStore::update(const ScriptRow &row)
{
    m_rows->update(row);
}

bool ScriptStore::remove(const QString &serviceId, const QString &id)
{
    // Checked before the search, so a key too long for its field raises an error instead of being
    // reported as a script that is not there.
    m_rows->requireKeyFits({serviceId, id});
    return m_rows->removeWhere({ScriptColumn::ServiceId, ScriptColumn::Id}, {serviceId, id}) > 0;
}

int ScriptStore::removeOf(const QString &serviceId)
{
    return m_rows->removeWhere({ScriptColumn::ServiceId}, {serviceId});
}

void ScriptStore::save(bool keepChangeLog)
{
    m_stores.saveScripts(keepChangeLog);
}

// Asks the live table, whose field list may come from the loaded file, rather than the widths in
// Stores::defineScriptsData().
int ScriptStore::width(const QString &column) const
{
    return m_rows->table().field(column).width;
}

} // namespace qv
