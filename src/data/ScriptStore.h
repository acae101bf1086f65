#pragma once

#include "data/StoreRows.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class DataTable;
class Stores;
template<class Row>
class TypedTable;

// The scripts of every service with their schedules (scripts.xml), by
// service id + script id. Owned by Stores: stores.scripts(). No operation
// moves the cursor of the raw table; writes throw qv::Error with
// ErrorKind::Data (a key too long for its field, a key already there, a key
// that is not there).
class ScriptStore
{
public:
    ScriptStore(DataTable &table, Stores &stores);
    ~ScriptStore();
    ScriptStore(const ScriptStore &) = delete;
    ScriptStore &operator=(const ScriptStore &) = delete;

    std::optional<ScriptRow> find(const QString &serviceId, const QString &id) const;
    std::vector<ScriptRow> rows() const;                           // in service id, script id order
    std::vector<ScriptRow> rowsOf(const QString &serviceId) const; // in script id order (case-sensitive)

    void insert(const ScriptRow &row);
    // Writes the columns that differ from the stored row with row's key.
    // Read the row with find(), change it, then update: a row built from
    // nothing would null every column it leaves empty.
    void update(const ScriptRow &row);
    bool remove(const QString &serviceId, const QString &id);
    int removeOf(const QString &serviceId); // every script of the service; returns how many

    void save(bool keepChangeLog = false); // scripts.xml, whole and atomic

    int width(const QString &column) const; // characters; 0: no limit

private:
    std::unique_ptr<TypedTable<ScriptRow>> m_rows;
    Stores &m_stores;
};

// The row the cursor of a raw scripts table is on, for code that still walks
// the table itself.
ScriptRow scriptRowAt(const DataTable &scripts);

} // namespace qv
