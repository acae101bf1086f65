#pragma once

#include "data/StoreRows.h"

#include <QString>
#include <memory>
#include <vector>

namespace qv {

class DataTable;
class Stores;
template<class Row>
class TypedTable;

// The upload history (history.xml). Owned by Stores: stores.history().
// A script's rows share its key (service id + script id); one submission
// adds one row per upload address. No operation moves the cursor of the raw
// table; writes throw qv::Error with ErrorKind::Data.
class HistoryStore
{
public:
    HistoryStore(DataTable &table, Stores &stores);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    std::vector<HistoryRow> rows() const; // in script id, service id order
    std::vector<HistoryRow> historyOf(const QString &serviceId, const QString &scriptId) const;

    void insert(const HistoryRow &row);
    int removeOf(const QString &serviceId, const QString &scriptId); // returns how many
    int clear();                                                     // every row; returns how many

    void save(bool keepChangeLog = false); // history.xml, whole and atomic

private:
    std::unique_ptr<TypedTable<HistoryRow>> m_rows;
    Stores &m_stores;
};

} // namespace qv
