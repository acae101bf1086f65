#include "service/FieldWidthCheck.h"

#include "data/DataTable.h"
#include "util/Error.h"

namespace qv {

void requireFits(const DataTable &table, const QString &field, const QString &value)
{
    const FieldDef &def = table.field(field);
    const bool text = def.kind == FieldKind::String || def.kind == FieldKind::WideString;
    if (text && def.width > 0 && value.size() > def.width)
        throw Error(QStringLiteral("The value for %1 is %2 characters long; the store keeps at most %3.")
                        .arg(field)
                        .arg(value.size())
                        .arg(def.width),
                    QStringLiteral("EFieldWidthError"));
}

} // namespace qv
