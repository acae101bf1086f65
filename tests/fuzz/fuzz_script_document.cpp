// A script document's sections and options block, and the check result over
// a made-up table list.
#include "FuzzCommon.h"
#include "catalog/ScriptDocument.h"
#include "util/Error.h"

// Runs one input through section lookup, options, the check result and the SQL picked by that
// result; nothing is compared, so only a crash or an escaping exception fails the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    const qv::ScriptDocument doc(fuzz::text(data, size));
    // Each marker is looked up whether or not the input contains it, so absent sections are
    // covered too.
    for (const QString &marker : {qv::ScriptDocument::OptionsMarker, qv::ScriptDocument::StructureMarker,
                                  qv::ScriptDocument::FormLayoutMarker, qv::ScriptDocument::GridLayoutMarker,
                                  qv::ScriptDocument::TemplateMarker, qv::ScriptDocument::providerSqlMarker(1)})
        (void)doc.section(marker);
    const qv::ScriptOptions options = doc.options();
    (void)options.value(QStringLiteral("PROVIDERS"));
    (void)options.providerEntries(1000);
    // A qv::Error is accepted only from these two calls; thrown by the calls outside the block, it
    // would end the run as a failure.
    try {
        const QString result = doc.checkResult([] {
            return QStringList{QStringLiteral("person"), QStringLiteral("visit"), QStringLiteral("drug")};
        });
        (void)doc.sqlFor(result);
    } catch (const qv::Error &) {}
    (void)qv::tablesPresent(options.value(QStringLiteral("PROVIDER1_VALIDATE_TABLES")),
                            qv::tableListText({QStringLiteral("person"), QStringLiteral("visit")}));
    return 0;
}
