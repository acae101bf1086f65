// Column type texts as the database reports them.
#include "FuzzCommon.h"
#include "catalog/ColumnTypes.h"
#include "util/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    const QString type = fuzz::text(data, size);
    (void)qv::ColumnTypeToFieldKind(type);
    try {
        (void)qv::ColumnTypeSize(type);
    } catch (const qv::Error &) {}
    return 0;
}
