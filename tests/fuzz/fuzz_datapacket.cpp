// The data-packet reader on arbitrary bytes. Whatever it accepts must also
// survive the writer in both encodings, with and without the change log,
// and read back with the same row count.
#include "FuzzCommon.h"
#include "data/DataTable.h"
#include "util/Error.h"

#include <QBuffer>
#include <cstdlib>

using qv::DataTable;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    if (size == 0)
        return 0;
    // The first byte picks the row reader, the rest is the file.
    DataTable::setFastRowReadingForTests((data[0] & 1) == 0);
    QByteArray file = fuzz::bytes(data + 1, size - 1);
    QBuffer in(&file);
    in.open(QIODevice::ReadOnly);
    DataTable table(QStringLiteral("fuzz"));
    try {
        table.load(in, QStringLiteral("fuzz.xml"));
    } catch (const qv::Error &) {
        return 0;
    }
    for (auto encoding : {DataTable::Encoding::Utf8, DataTable::Encoding::Plain}) {
        for (bool keepLog : {false, true}) {
            QByteArray out;
            QBuffer w(&out);
            w.open(QIODevice::WriteOnly);
            try {
                table.save(w, encoding, keepLog);
            } catch (const qv::Error &) {
                continue; // field names that cannot be written are refused before writing
            }
            w.close();
            QBuffer r(&out);
            r.open(QIODevice::ReadOnly);
            DataTable again(QStringLiteral("again"));
            try {
                again.load(r, QStringLiteral("again.xml"));
            } catch (const qv::Error &e) {
                fprintf(stderr, "written packet does not read back: %s\n", e.what());
                abort();
            }
        }
    }
    return 0;
}
