/*
 * Translates a database column type written as text, such as "varchar(45)", into a field kind and
 * a declared length. Both functions first cut the text down to its base name, which the first
 * looks up in fixed lists and the second strips away to leave the number.
 */
#include "catalog/ColumnTypes.h"

#include "util/Error.h"
#include "util/TextHelpers.h"

namespace qv {

namespace {

QString firstPiece(const QString &text, const QString &delimiter)
{
    const QStringList pieces = explodeText(delimiter, text);
    return pieces.isEmpty() ? QString() : pieces.first();
}

// Cuts at the first round bracket and then at the first square one, so "decimal(10,2)" becomes
// "decimal".
QString baseType(const QString &columnType)
{
    return firstPiece(firstPiece(columnType, QStringLiteral("(")), QStringLiteral("["));
}

} // namespace

FieldKind ColumnTypeToFieldKind(const QString &columnType)
{
    const QString base = baseType(columnType).toUpper();
    // Names must match whole, not as a prefix, and are listed in capitals because the base was
    // converted to upper case.
    auto is = [&](std::initializer_list<const char *> names) {
        for (const char *n : names)
            if (base == QLatin1String(n))
                return true;
        return false;
    };
    if (is({"TINYINT", "SMALLINT", "BIT", "YEAR"}))
        return FieldKind::SmallInt;
    if (is({"MEDIUMINT", "INT"}))
        return FieldKind::Integer;
    if (is({"BIGINT"}))
        return FieldKind::LargeInt;
    if (is({"FLOAT", "DOUBLE", "DECIMAL"}))
        return FieldKind::Float;
    if (is({"TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT"}))
        return FieldKind::Memo;
    if (is({"TINYBLOB", "BLOB", "LONGBLOB"}))
        return FieldKind::Blob;
    if (is({"DATE"}))
        return FieldKind::Date;
    if (is({"DATETIME", "TIMESTAMP"}))
        return FieldKind::DateTime;
    if (is({"TIME"}))
        return FieldKind::Time;
    return FieldKind::String; // CHAR, VARCHAR and everything else
}

// Returns 0 when the type has no "char" in it or no bracket. For "varchar(45)" the base and
// opening bracket go first, then the closing one, and 45 is left.
int ColumnTypeSize(const QString &columnType)
{
    if (!columnType.contains(QLatin1String("char"))
        || (!columnType.contains(QLatin1Char('(')) && !columnType.contains(QLatin1Char('['))))
        return 0;
    const QString base = baseType(columnType);
    QString rest = columnType;
    rest.replace(base + QLatin1Char('('), QString(), Qt::CaseInsensitive);
    rest.remove(QLatin1Char(')'));
    rest.replace(base + QLatin1Char('['), QString(), Qt::CaseInsensitive);
    rest.remove(QLatin1Char(']'));
    bool ok = false;
    const int size = rest.toInt(&ok, 10);
    // Whatever remains must be a plain number: "char(10) binary" leaves "10 binary" and throws, as
    // does a value too large for an int.
    if (!ok || size < 0)
        throw Error(QStringLiteral("'%1' is not a valid integer value").arg(rest), QStringLiteral("EConvertError"));
    return size;
}

} // namespace qv
