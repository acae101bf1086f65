#include "service/FieldWidthCheck.h"

#include "data/DataTable.h"
#include "util/Error.h"

namespace qv {

namespace {

int textWidth(const DataTable &table, const QString &field)
{
    const FieldDef &def = table.field(field);
    const bool text = def.kind == FieldKind::String || def.kind == FieldKind::WideString;
    return text && def.width > 0 ? def.width : 0;
}

} // namespace

bool fits(const DataTable &table, const QString &field, const QString &value)
{
    const int width = textWidth(table, field);
    return width == 0 || value.size() <= width;
}

QString fittedToWidth(const DataTable &table, const QString &field, const QString &value)
{
    const int width = textWidth(table, field);
    if (width == 0 || value.size() <= width)
        return value;
    qsizetype n = width;
    if (value.at(n - 1).isHighSurrogate())
        --n;
    return value.left(n);
}

void requireFits(const DataTable &table, const QString &field, const QString &value)
{
    if (!fits(table, field, value))
        throw Error(QStringLiteral("The value for %1 is %2 characters long; the store keeps at most %3.")
                        .arg(field)
                        .arg(value.size())
                        .arg(textWidth(table, field)),
                    QStringLiteral("EFieldWidthError"));
}

} // namespace qv
