#pragma once

#include <QString>

namespace qv {

// What a script is, worked out once from its check result: a query to run,
// an input form, an input grid, or a script with nothing for the connected
// database product.
enum class ScriptKind { Query, FormInput, DataGrid, InvalidDatabase };

// The stored check result texts ("FORM_INPUT", "DATA_GRID", "INVALID_DB",
// or a product name / "NOT_SPECIFIC" for queries) mapped to the kind.
inline ScriptKind scriptKindOf(const QString &checkResult)
{
    if (checkResult == QLatin1String("FORM_INPUT"))
        return ScriptKind::FormInput;
    if (checkResult == QLatin1String("DATA_GRID"))
        return ScriptKind::DataGrid;
    if (checkResult == QLatin1String("INVALID_DB"))
        return ScriptKind::InvalidDatabase;
    return ScriptKind::Query;
}

inline bool isInputKind(ScriptKind kind)
{
    return kind == ScriptKind::FormInput || kind == ScriptKind::DataGrid;
}

} // namespace qv
