#include "run/ResultArchive.h"

#include "run/ReportParams.h"
#include "util/Clock.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <deque>
#include <future>
#include <memory>
#include <zlib.h>

namespace qv {

int FileId::reportYear(const ReportParams &params, const Clock &clock)
{
    const int i = params.selectedIndex();
    if (i >= 0 && i < params.years().size()) {
        bool ok = false;
        const int buddhist = params.years().at(i).toInt(&ok);
        if (ok)
            return buddhist - 543;
    }
    return clock.today().year();
}

QString FileId::stamp(const QDateTime &t)
{
    return QLatin1Char('_') + t.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString FileId::recordCount(qint64 count)
{
    return QStringLiteral("%1").arg(count, 7, 10, QLatin1Char('0'));
}

QString FileId::make(const QString &scriptId, const QString &hoscode, int year, const QString &stamp, qint64 count)
{
    return scriptId + QLatin1Char('_') + hoscode + QLatin1Char('_') + QString::number(year) + stamp + QLatin1Char('_')
        + recordCount(count);
}

namespace {

Error zipError(const QString &what, const QString &path, const QString &detail)
{
    return Error(QStringLiteral("%1 \"%2\": %3").arg(what, QDir::toNativeSeparators(path), detail),
                 QStringLiteral("EZipException"));
}

// The input is deflated in independent blocks on several threads, pigz
// style: each block is primed with the 32 KiB before it, so matches reach
// back as far as in a single stream, and ends on a byte boundary (sync
// flush) so the outputs join into one deflate stream. The archive stays a
// plain single-entry ZIP, within a fraction of a percent of a one-thread
// deflate's size, in about half the time on two cores.
constexpr qint64 BlockSize = 1 << 20;
constexpr int Window = 32 * 1024;
constexpr int Level = 6; // deflate's normal level

struct Block
{
    QByteArray input;
    QByteArray dictionary;
    bool last = false;
    // Filled by the worker.
    QByteArray output;
    uLong crc = 0;
    bool ok = false;
};

void deflateBlock(Block &b)
{
    z_stream zs{};
    if (deflateInit2(&zs, Level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    if (!b.dictionary.isEmpty())
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef *>(b.dictionary.constData()), uInt(b.dictionary.size()));
    // Room for the worst case plus the flush marker, so one call does it all.
    b.output.resize(qsizetype(deflateBound(&zs, uLong(b.input.size())) + 16));
    zs.next_in = reinterpret_cast<Bytef *>(b.input.data());
    zs.avail_in = uInt(b.input.size());
    zs.next_out = reinterpret_cast<Bytef *>(b.output.data());
    zs.avail_out = uInt(b.output.size());
    const int rc = deflate(&zs, b.last ? Z_FINISH : Z_SYNC_FLUSH);
    b.ok = b.last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0 && zs.avail_out > 0;
    b.output.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    b.crc = crc32(0L, reinterpret_cast<const Bytef *>(b.input.constData()), uInt(b.input.size()));
    b.input = QByteArray();
    b.dictionary = QByteArray();
}

void put16(QByteArray &a, quint32 v)
{
    a.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

void put32(QByteArray &a, quint32 v)
{
    put16(a, v & 0xffff);
    put16(a, v >> 16);
}

void put64(QByteArray &a, quint64 v)
{
    put32(a, quint32(v & 0xffffffffu));
    put32(a, quint32(v >> 32));
}

struct EntryInfo
{
    QByteArray name;
    quint16 method = 8;
    quint32 crc = 0;
    quint64 compressed = 0;
    quint64 original = 0;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    bool zip64 = false;
};

// The local header; also rewritten in place once sizes and CRC are known.
QByteArray localHeader(const EntryInfo &e)
{
    QByteArray h;
    put32(h, 0x04034b50);
    put16(h, e.zip64 ? 45 : 20);
    put16(h, 1 << 11); // UTF-8 name
    put16(h, e.method);
    put16(h, e.dosTime);
    put16(h, e.dosDate);
    put32(h, e.crc);
    put32(h, e.zip64 ? 0xffffffffu : quint32(e.compressed));
    put32(h, e.zip64 ? 0xffffffffu : quint32(e.original));
    put16(h, quint32(e.name.size()));
    put16(h, e.zip64 ? 20 : 0);
    h += e.name;
    if (e.zip64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, e.original);
        put64(h, e.compressed);
    }
    return h;
}

QByteArray centralDirectory(const EntryInfo &e, quint64 dirOffset)
{
    QByteArray c;
    put32(c, 0x02014b50);
    put16(c, (3 << 8) | (e.zip64 ? 45 : 20)); // made on Unix, so the mode below counts
    put16(c, e.zip64 ? 45 : 20);
    put16(c, 1 << 11);
    put16(c, e.method);
    put16(c, e.dosTime);
    put16(c, e.dosDate);
    put32(c, e.crc);
    put32(c, e.zip64 ? 0xffffffffu : quint32(e.compressed));
    put32(c, e.zip64 ? 0xffffffffu : quint32(e.original));
    put16(c, quint32(e.name.size()));
    put16(c, e.zip64 ? 20 : 0);
    put16(c, 0); // comment
    put16(c, 0); // disk
    put16(c, 0); // internal attributes
    put32(c, 0100644u << 16);
    put32(c, 0); // the entry starts the file
    c += e.name;
    if (e.zip64) {
        put16(c, 0x0001);
        put16(c, 16);
        put64(c, e.original);
        put64(c, e.compressed);
    }
    const quint64 dirSize = quint64(c.size());
    const bool bigDir = e.zip64 || dirOffset >= 0xffffffffu;
    if (bigDir) {
        put32(c, 0x06064b50);
        put64(c, 44);
        put16(c, (3 << 8) | 45);
        put16(c, 45);
        put32(c, 0);
        put32(c, 0);
        put64(c, 1);
        put64(c, 1);
        put64(c, dirSize);
        put64(c, dirOffset);
        put32(c, 0x07064b50);
        put32(c, 0);
        put64(c, dirOffset + dirSize);
        put32(c, 1);
    }
    put32(c, 0x06054b50);
    put16(c, 0);
    put16(c, 0);
    put16(c, 1);
    put16(c, 1);
    put32(c, quint32(dirSize));
    put32(c, bigDir ? 0xffffffffu : quint32(dirOffset));
    put16(c, 0);
    return c;
}

class ArchiveWriter
{
public:
    ArchiveWriter(const QString &archivePath, const QString &filePath)
        : m_archivePath(archivePath), m_filePath(filePath), m_in(filePath), m_out(archivePath)
    {
    }

    void open(const QString &entryName)
    {
        if (!m_in.open(QIODevice::ReadOnly))
            throw zipError(QStringLiteral("Cannot read"), m_filePath, m_in.errorString());
        if (!m_out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw zipError(QStringLiteral("Cannot create the archive"), m_archivePath, m_out.errorString());
        m_entry.name = entryName.toUtf8();
        m_entry.original = quint64(m_in.size());
        // Local time, as unzip shows it; ZIP dates start in 1980.
        QDateTime t = QFileInfo(m_in).lastModified();
        if (t.date().year() < 1980)
            t = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
        m_entry.dosTime = quint16((t.time().hour() << 11) | (t.time().minute() << 5) | (t.time().second() / 2));
        m_entry.dosDate = quint16(((t.date().year() - 1980) << 9) | (t.date().month() << 5) | t.date().day());
        // Compressed data never exceeds the original: larger output is stored.
        m_entry.zip64 = m_entry.original >= 0xffffffffu;
    }

    // Returns false when the deflated data came out larger than the input.
    bool writeDeflated()
    {
        m_entry.method = 8;
        startEntry();
        const int threads = qBound(1, QThread::idealThreadCount(), 8);
        std::deque<std::pair<std::unique_ptr<Block>, std::future<void>>> pending;
        uLong crc = crc32(0L, nullptr, 0);
        quint64 compressed = 0;
        QByteArray previousTail;
        auto finishOne = [&] {
            auto [block, done] = std::move(pending.front());
            pending.pop_front();
            done.get();
            if (!block->ok)
                throw zipError(QStringLiteral("Cannot compress into the archive"), m_archivePath,
                               QStringLiteral("deflate failed"));
            writeOut(block->output);
            compressed += quint64(block->output.size());
            crc = crc32_combine(crc, block->crc, z_off_t(m_blockLengths.front()));
            m_blockLengths.pop_front();
        };
        qint64 left = m_in.size();
        do {
            auto block = std::make_unique<Block>();
            block->input = m_in.read(qMin(left, BlockSize));
            if (block->input.size() != qMin(left, BlockSize))
                throw zipError(QStringLiteral("Cannot read"), m_filePath, m_in.errorString());
            left -= block->input.size();
            block->last = left == 0;
            block->dictionary = previousTail;
            previousTail = block->input.right(Window);
            m_blockLengths.push_back(block->input.size());
            Block *raw = block.get();
            pending.emplace_back(std::move(block), std::async(std::launch::async, [raw] { deflateBlock(*raw); }));
            // One block waiting beyond the busy threads keeps them fed
            // while memory stays a few blocks.
            if (int(pending.size()) > threads)
                finishOne();
        } while (left > 0);
        while (!pending.empty())
            finishOne();
        m_entry.crc = quint32(crc);
        m_entry.compressed = compressed;
        if (compressed > m_entry.original)
            return false;
        finishEntry();
        return true;
    }

    void writeStored()
    {
        m_entry.method = 0;
        m_in.seek(0);
        m_out.seek(0);
        m_out.resize(0);
        startEntry();
        uLong crc = crc32(0L, nullptr, 0);
        qint64 left = m_in.size();
        while (left > 0) {
            const QByteArray chunk = m_in.read(qMin(left, BlockSize));
            if (chunk.isEmpty())
                throw zipError(QStringLiteral("Cannot read"), m_filePath, m_in.errorString());
            crc = crc32(crc, reinterpret_cast<const Bytef *>(chunk.constData()), uInt(chunk.size()));
            writeOut(chunk);
            left -= chunk.size();
        }
        m_entry.crc = quint32(crc);
        m_entry.compressed = m_entry.original;
        finishEntry();
    }

    void commit()
    {
        if (!m_out.flush())
            fail();
        m_out.close();
        if (m_out.error() != QFileDevice::NoError)
            fail();
    }

    void discard()
    {
        m_out.close();
        QFile::remove(m_archivePath);
    }

private:
    [[noreturn]] void fail()
    {
        throw zipError(QStringLiteral("Cannot write the archive"), m_archivePath, m_out.errorString());
    }

    void writeOut(const QByteArray &data)
    {
        if (m_out.write(data) != data.size())
            fail();
    }

    void startEntry()
    {
        writeOut(localHeader(m_entry));
    }

    void finishEntry()
    {
        const quint64 dirOffset = quint64(m_out.pos());
        writeOut(centralDirectory(m_entry, dirOffset));
        const qint64 end = m_out.pos();
        if (!m_out.seek(0))
            fail();
        writeOut(localHeader(m_entry));
        m_out.seek(end);
    }

    QString m_archivePath;
    QString m_filePath;
    QFile m_in;
    QFile m_out;
    EntryInfo m_entry;
    std::deque<qint64> m_blockLengths;
};

} // namespace

void ResultArchive::pack(const QString &archivePath, const QString &filePath, const QString &entryName)
{
    if (QFileInfo::exists(archivePath) && !QFile::remove(archivePath))
        throw zipError(QStringLiteral("Cannot replace the archive"), archivePath, QStringLiteral("the file is in use"));
    ArchiveWriter writer(archivePath, filePath);
    try {
        writer.open(entryName);
        // Data that does not shrink is kept as it is.
        if (!writer.writeDeflated())
            writer.writeStored();
        writer.commit();
    } catch (...) {
        writer.discard();
        throw;
    }
}

} // namespace qv
