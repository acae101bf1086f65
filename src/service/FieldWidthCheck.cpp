/*
 * Compares text lengths with a column's width, both counted in UTF-16 units. The overloads taking
 * a table look the width up with textFieldWidth() and pass it to the overloads taking a number.
 */
#include "service/FieldWidthCheck.h"

#include "data/DataTable.h"
#include "util/Error.h"

namespace qv {

int textFieldWidth(const DataTable &table, const QString &field)
{
    const FieldDef &def = table.field(field);
    const bool text = def.kind == FieldKind::String || def.kind == FieldKind::WideString;
    // Non-text kinds and text fields without a positive width both give 0, so the checks let their
    // values pass.
    return text && def.width > 0 ? def.width : 0;
}

bool fitsWidth(int width, const QString &value)
{
    return width == 0 || value.size() <= width;
}

QString fittedToWidth(int width, const QString &value)
{
    if (width == 0 || value.size() <= width)
        return value;
    qsizetype n = width;
    // With width 3 and a surrogate pair at indexes 2 and 3, n drops to 2 and the whole pair goes.
    if (value.at(n - 1).isHighSurrogate())
        --n;
    return value.left(n);
}

bool fits(const DataTable &table, const QString &field, const QString &value)
{
    return fitsWidth(textFieldWidth(table, field), value);
}

QString fittedToWidth(const DataTable &table, const QString &field, const QString &value)
{
    return fittedToWidth(textFieldWidth(table, field), value);
}

void requireFits(const DataTable &table, const QString &field, const QString &value)
{
    requireFits(textFieldWidth(table, field), field, value);
}

void requireFits(int width, const QString &field, const QString &value)
{
    if (!fitsWidth(width, value))
        throw Error(QStringLiteral("The value for %1 is %2 characters long; the store keeps at most %3.")
                        .arg(field)
                        .arg(value.size())
                        .arg(width),
                    QStringLiteral("EFieldWidthError"));
}

} // namespace qv
