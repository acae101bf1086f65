#pragma once

#include <QDateTime>
#include <QString>

namespace qv {

class Clock;
class ReportParams;

// The name of a submitted result: script id, unit code, report year, stamp
// and record count, e.g. 15_00001_2014_20141105143012_0000042.
struct FileId
{
    // The selected year entry (Buddhist era) minus 543; with no entry
    // selected, the calendar year of the clock.
    static int reportYear(const ReportParams &params, const Clock &clock);
    // "_" + yyyyMMddHHmmss
    static QString stamp(const QDateTime &t);
    // Zero-padded to 7 digits; longer numbers unchanged.
    static QString recordCount(qint64 count);
    // scriptId + "_" + hoscode + "_" + year + stamp + "_" + count. The stamp
    // is passed as made by stamp() (a run stamp already has that form).
    static QString make(const QString &scriptId, const QString &hoscode, int year, const QString &stamp, qint64 count);
};

// Packs one file as the single entry of a ZIP archive: deflated at the
// normal level, or stored when deflating would make it larger. An existing
// archive at that path is replaced. Throws qv::Error with libzip's message.
class ResultArchive
{
public:
    static void pack(const QString &archivePath, const QString &filePath, const QString &entryName);
};

} // namespace qv
