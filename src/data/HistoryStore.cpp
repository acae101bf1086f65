/*
 * Gives typed access to the history table: a TypedTable turns raw rows into HistoryRow values
 * through the column bindings, and each row method passes it a filter or a row. Those calls work
 * on the table; writing to disk goes through the shared Stores object when save is called.
 */
#include "data/HistoryStore.h"

#include "data/StoreColumns.h"
#include "data/Stores.h"
#include "data/TypedTable.h"

namespace qv {

namespace {

std::vector<ColumnBinding<HistoryRow>> historyColumns()
{
    using R = HistoryRow;
    using namespace column;
    namespace C = HistoryColumn;
    return {
        text<R>(C::ScriptId, member(&R::scriptId)),
        text<R>(C::ServiceId, member(&R::serviceId)),
        text<R>(C::FileId, member(&R::fileId)),
        dateTime<R>(C::UploadDate, member(&R::uploadDate)),
        optionalInt<R>(C::RecordCount, member(&R::recordCount)),
        text<R>(C::FileStatus, member(&R::fileStatus)),
        text<R>(C::RunTime, member(&R::runTime)),
        text<R>(C::SubmitTime, member(&R::submitTime)),
    };
}

} // namespace

// The key columns and the values the lambda returns must stay in the same order, as they are
// paired by position. The table and stores must outlive this object.
HistoryStore::HistoryStore(DataTable &table, Stores &stores)
    : m_rows(std::make_unique<TypedTable<HistoryRow>>(table, historyColumns(),
                                                      QStringList{HistoryColumn::ScriptId, HistoryColumn::ServiceId},
                                                      [](const HistoryRow &r) {
                                                          return QVariantList{r.scriptId, r.serviceId};
                                                      })),
      m_stores(stores)
{}

// Defined here because the header merely declares TypedTable, and unique_ptr needs the full type
// to delete it.
HistoryStore::~HistoryStore() = default;

std::vector<HistoryRow> HistoryStore::rows() const
{
    // No filter columns, so every row matches.
    return m_rows->rowsWhere({}, {});
}

std::vector<HistoryRow> HistoryStore::historyOf(const QString &serviceId, const QString &scriptId) const
{
    // Script id first: that is the order the table is kept in.
    return m_rows->rowsWhere({HistoryColumn::ScriptId, HistoryColumn::ServiceId}, {scriptId, serviceId});
}

void HistoryStore::insert(const HistoryRow &row)
{
    m_rows->insert(row);
}

int HistoryStore::removeOf(const QString &serviceId, const QString &scriptId)
{
    // The parameters come service first, the key script first. Both are QString, so a mix-up would
    // compile and match the wrong rows.
    return m_rows->removeWhere({HistoryColumn::ScriptId, HistoryColumn::ServiceId}, {scriptId, serviceId});
}

int HistoryStore::clear()
{
    return m_rows->removeWhere({}, {});
}

void HistoryStore::save(bool keepChangeLog)
{
    m_stores.saveLogs(keepChangeLog);
}

} // namespace qv
