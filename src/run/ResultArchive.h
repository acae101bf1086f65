#pragma once

#include <QDateTime>
#include <QString>

#include <memory>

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

// Packs one file as the single entry of a ZIP archive: deflated to the size
// the normal level (zip -6) gives, or stored when deflating would make it larger. An existing
// archive at that path is replaced. Throws qv::Error.
class ResultArchive
{
public:
    static void pack(const QString &archivePath, const QString &filePath, const QString &entryName);
};

// The same archive built while its file is still being written: the file's
// bytes are handed over in order as they are written, and deflated on other
// threads meanwhile, a few blocks at a time. finish() once the file is
// complete and closed gives the archive pack() would have made of it. An
// archive left unfinished (an error, a cancel) is removed.
class ArchiveBuilder
{
public:
    // Replaces an existing archive at that path. Throws qv::Error.
    ArchiveBuilder(const QString &archivePath, const QString &entryName);
    ~ArchiveBuilder();
    ArchiveBuilder(const ArchiveBuilder &) = delete;
    ArchiveBuilder &operator=(const ArchiveBuilder &) = delete;

    // The next bytes of the file. Throws qv::Error when the archive cannot
    // be written.
    void add(QByteArrayView bytes);
    // filePath is the file the bytes were written to: it gives the entry its
    // time and is read again when it must be stored rather than deflated.
    void finish(const QString &filePath);

    struct Writer;

private:
    friend class ResultArchive;
    ArchiveBuilder(const QString &archivePath, const QString &entryName, qint64 knownSize);

    std::unique_ptr<Writer> m_writer;
};

} // namespace qv
