// The service's information answer and script answer on arbitrary bytes:
// qv::Error is the only way to refuse them.
#include "FuzzCommon.h"
#include "service/ScriptServiceProtocol.h"
#include "util/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    const QByteArray json = fuzz::bytes(data, size);
    try {
        qv::ServiceInfo info = qv::ServiceInfo::parse(json);
        try {
            (void)info.scriptArray().size();
        } catch (const qv::Error &) {}
    } catch (const qv::Error &) {}
    try {
        qv::ScriptText script = qv::ScriptText::parse(json);
        (void)qv::isNewerStamp(script.lastUpdate, QStringLiteral("2020-01-01 00:00:00"));
    } catch (const qv::Error &) {}
    return 0;
}
