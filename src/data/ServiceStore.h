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

// The registered services (reg_scripts.xml), by id. Owned by Stores:
// stores.services(). No operation moves the cursor of the raw table; writes
// throw qv::Error with ErrorKind::Data (a key too long for its field, a
// second row with the same id, an id that is not there).
class ServiceStore
{
public:
    ServiceStore(DataTable &table, Stores &stores);
    ~ServiceStore();
    ServiceStore(const ServiceStore &) = delete;
    ServiceStore &operator=(const ServiceStore &) = delete;

    std::optional<ServiceRow> find(const QString &id) const;
    // The service registered from this address (script_url), if any.
    std::optional<ServiceRow> findByUrl(const QString &url) const;
    std::vector<ServiceRow> rows() const; // in id order

    void insert(const ServiceRow &row);
    // Writes the columns that differ from the stored row with row.id.
    void update(const ServiceRow &row);
    // False when there is no such service. The service's scripts stay.
    bool remove(const QString &id);

    // Writes reg_scripts.xml whole, atomically. keepChangeLog writes the
    // pending changes as such (the connection dialog's saves do).
    void save(bool keepChangeLog = false);

    // The width of a text column in characters (0: no limit).
    int width(const QString &column) const;

private:
    std::unique_ptr<TypedTable<ServiceRow>> m_rows;
    Stores &m_stores;
};

// The row the cursor of a raw services table is on, for code that still
// walks the table itself.
ServiceRow serviceRowAt(const DataTable &services);

} // namespace qv
