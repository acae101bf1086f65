#pragma once

#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace qv {

// The database product a service's scripts run on. The names are the ones
// stored in the services table and shown in messages; an empty stored name
// means MySQL.
enum class DatabaseProduct { MySql, PostgreSql, Odbc, SqlServer, Oracle, Access };

namespace detail {
inline const std::array<std::pair<DatabaseProduct, const char *>, 6> &databaseProductNames()
{
    static const std::array<std::pair<DatabaseProduct, const char *>, 6> names = {{
        {DatabaseProduct::MySql, "MySQL"},
        {DatabaseProduct::PostgreSql, "PostgreSQL"},
        {DatabaseProduct::Odbc, "ODBC"},
        {DatabaseProduct::SqlServer, "SQL Server"},
        {DatabaseProduct::Oracle, "Oracle"},
        {DatabaseProduct::Access, "Access"},
    }};
    return names;
}
} // namespace detail

// The stored name as the product; empty is MySQL, an unknown name nothing.
inline std::optional<DatabaseProduct> databaseProductFromName(const QString &name)
{
    if (name.isEmpty())
        return DatabaseProduct::MySql;
    for (const auto &[product, text] : detail::databaseProductNames()) {
        if (name == QLatin1String(text))
            return product;
    }
    return std::nullopt;
}

inline QString databaseProductName(DatabaseProduct product)
{
    for (const auto &[p, text] : detail::databaseProductNames()) {
        if (p == product)
            return QString::fromLatin1(text);
    }
    return QString();
}

} // namespace qv
