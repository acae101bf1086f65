/*
 * Writes the input rows to a CSV file by wrapping the dataset's table as a CSV source for the
 * shared exporter. A closed dataset is refused before anything is stored or written.
 */
#include "run/InputCsvExport.h"

#include "catalog/InputDataset.h"
#include "run/CsvExport.h"
#include "run/DataTableCsvSource.h"
#include "util/Error.h"

namespace qv {

QString exportInputRows(InputDataset &input, const QString &path, LogPage *log)
{
    if (!input.isOpen())
        throw Error(QStringLiteral("cds: Cannot perform this operation on a closed dataset"),
                    QStringLiteral("EDatabaseError"));
    if (input.isEditing())
        input.savePendingInput();
    DataTableCsvSource source(input.cds());
    return exportToCsv(source, path, false, input.appFolder(), log);
}

} // namespace qv
