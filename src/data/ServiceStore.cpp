/*
 * Gives typed access to the table of registered services, keyed by the service id alone. Column
 * bindings translate between table cells and ServiceRow members, and a TypedTable does the
 * searching and editing through them. The store's edits stay in the table that Stores holds until
 * save() has Stores write it out.
 */
#include "data/ServiceStore.h"

#include "data/StoreColumns.h"
#include "data/Stores.h"
#include "data/TypedTable.h"

namespace qv {

namespace {

// Each member here is text, so a single helper serves them all. A new column needs an entry here
// and a field in Stores::defineRegScripts().
std::vector<ColumnBinding<ServiceRow>> serviceColumns()
{
    using R = ServiceRow;
    using namespace column;
    namespace C = ServiceColumn;
    return {
        text<R>(C::Id, member(&R::id)),
        text<R>(C::Url, member(&R::url)),
        text<R>(C::Name, member(&R::name)),
        text<R>(C::Description, member(&R::description)),
        text<R>(C::User, member(&R::user)),
        text<R>(C::Password, member(&R::password)),
        text<R>(C::LastUpdate, member(&R::lastUpdate)),
        text<R>(C::DbAddress, member(&R::dbAddress)),
        text<R>(C::DbPort, member(&R::dbPort)),
        text<R>(C::DbUser, member(&R::dbUser)),
        text<R>(C::DbPassword, member(&R::dbPassword)),
        text<R>(C::DbName, member(&R::dbName)),
        text<R>(C::UploadUrls, member(&R::uploadUrls)),
        text<R>(C::Provider, member(&R::provider)),
    };
}

QVariantList serviceKey(const ServiceRow &r)
{
    return {r.id};
}

} // namespace

// Reads the row under the table's cursor, which the caller must already have placed on a row. The
// bindings are built once and shared by later calls.
ServiceRow serviceRowAt(const DataTable &services)
{
    // Reading only: the table is neither moved nor changed.
    static const std::vector<ColumnBinding<ServiceRow>> columns = serviceColumns();
    return TypedTable<ServiceRow>(const_cast<DataTable &>(services), columns, {}, serviceKey).current();
}

ServiceStore::ServiceStore(DataTable &table, Stores &stores)
    : m_rows(std::make_unique<TypedTable<ServiceRow>>(table, serviceColumns(), QStringList{ServiceColumn::Id},
                                                      [](const ServiceRow &r) { return QVariantList{r.id}; })),
      m_stores(stores)
{}

// Needs the complete TypedTable type, which the header only declares.
ServiceStore::~ServiceStore() = default;

std::optional<ServiceRow> ServiceStore::find(const QString &id) const
{
    return m_rows->find({id});
}

std::optional<ServiceRow> ServiceStore::findByUrl(const QString &url) const
{
    // Only the id index is set up as unique, so several services may share an address; the first
    // match is returned.
    const std::vector<ServiceRow> all = m_rows->rowsWhere({ServiceColumn::Url}, {url});
    if (all.empty())
        return std::nullopt;
    return all.front();
}

std::vector<ServiceRow> ServiceStore::rows() const
{
    return m_rows->rowsWhere({}, {});
}

void ServiceStore::insert(const ServiceRow &row)
{
    m_rows->insert(row);
}

// Finds the stored row by row.id, so a service's id cannot be changed this way.
void ServiceStore::update(const ServiceRow &row)
{
    m_rows->update(row);
}

bool ServiceStore::remove(const QString &id)
{
    // Comes first so that an overlong id is an error, not a plain "no such service".
    m_rows->requireKeyFits({id});
    return m_rows->removeWhere({ServiceColumn::Id}, {id}) > 0;
}

void ServiceStore::save(bool keepChangeLog)
{
    m_stores.saveRegScripts(keepChangeLog);
}

int ServiceStore::width(const QString &column) const
{
    // The width comes from the table as it stands now, including any widening done when the file
    // was loaded.
    return m_rows->table().field(column).width;
}

} // namespace qv
