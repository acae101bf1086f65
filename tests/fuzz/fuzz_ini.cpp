// The settings file reader on arbitrary files, then a write and a reread:
// a value set must read back as set.
#include "FuzzCommon.h"
#include "data/IniFile.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <unistd.h>

// Loads the input as a settings file, saves it again with one extra key and looks that key up
// through a second reader; a refused save ends the run quietly, while a key lost or altered aborts
// it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    // The process id keeps parallel fuzzer processes off each other's file.
    static const QString path = QDir::tempPath() + QStringLiteral("/qv-fuzz-ini-%1.ini").arg(getpid());
    {
        // The inner block closes f, so the bytes are flushed before IniFile reads the path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    qv::IniFile ini(path);
    ini.load();
    (void)ini.value(QStringLiteral("Setting"), QStringLiteral("Hospcode"));
    (void)ini.value(QStringLiteral("Database"), QStringLiteral("Server"));
    ini.setValue(QStringLiteral("Setting"), QStringLiteral("FuzzKey"), QStringLiteral("ค่า,1"));
    try {
        ini.save();
    } catch (const qv::Error &) {
        return 0;
    }
    // A fresh object has to get the value from disk, not from what ini holds in memory.
    qv::IniFile again(path);
    again.load();
    if (again.value(QStringLiteral("Setting"), QStringLiteral("FuzzKey")) != QStringLiteral("ค่า,1")) {
        fprintf(stderr, "value set does not read back\n");
        abort();
    }
    return 0;
}
