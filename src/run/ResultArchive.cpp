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
#include <libdeflate.h>
#include <memory>
#include <vector>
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

// The file is deflated in blocks of its own on several threads, a few
// blocks in flight at a time, with libdeflate. Each block's stream is made
// to join the next: the final-block bit of its last deflate block is cleared and,
// when that block ends inside a byte, an empty stored block brings it to
// the byte boundary, as a sync flush would. The blocks together are one
// standard deflate stream. Blocks are not primed with the bytes before
// them; at 1 MiB that costs a fraction of a percent.
constexpr qsizetype BlockSize = 1 << 20;
// libdeflate's level 5 makes archives the size of zip -6's (zlib's normal
// level), within 2 %, in about a quarter of zlib's CPU time. Its level 6 is
// some 12 % smaller still at nearly twice the time of its level 5 (measured
// on a one-million-row visit CSV); archives are kept at zip -6's size.
constexpr int Level = 5;

struct Block
{
    QByteArray input;
    bool last = false;
    // Filled by the worker.
    QByteArray output;
    bool ok = false;
};

// Clears the final-block bit of the last deflate block in out and ends it
// on a byte boundary. zlib's inflate walks the blocks to find where each
// one starts and ends (stopping at every block boundary); that also checks
// the data against the input's length.
bool makeJoinable(QByteArray &out, qint64 inputSize)
{
    if (out.isEmpty())
        return false;
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return false;
    auto *const data = reinterpret_cast<unsigned char *>(out.data());
    zs.next_in = data;
    zs.avail_in = uInt(out.size());
    // The first block's header starts the data.
    bool last = data[0] & 1;
    data[0] &= ~1u;
    std::vector<unsigned char> sink(64 * 1024);
    qint64 produced = 0;
    bool ok = false;
    for (;;) {
        zs.next_out = sink.data();
        zs.avail_out = uInt(sink.size());
        const int rc = inflate(&zs, Z_BLOCK);
        produced += qint64(sink.size() - zs.avail_out);
        if (rc != Z_OK)
            break;
        if (!(zs.data_type & 128))
            continue; // within a block
        if (last) {
            ok = true;
            break;
        }
        // The next block's header starts right after the bits used so far.
        const int unused = zs.data_type & 7;
        if (unused != 0) {
            const unsigned mask = 0x100u >> unused;
            last = zs.next_in[-1] & mask;
            zs.next_in[-1] &= ~mask;
        } else {
            if (zs.avail_in == 0)
                break; // no final block
            last = zs.next_in[0] & 1;
            zs.next_in[0] &= ~1u;
        }
    }
    const qsizetype used = qsizetype(zs.next_in - data);
    const int unused = zs.data_type & 7;
    inflateEnd(&zs);
    if (!ok || produced != inputSize)
        return false;
    out.truncate(used);
    if (unused != 0) {
        // An empty stored block: three zero header bits after the last used
        // bit, zeros to the byte boundary, then LEN 0 and NLEN 0xffff.
        out[used - 1] = char(uchar(out[used - 1]) & ((1u << (8 - unused)) - 1));
        if (unused < 3)
            out.append('\0');
        out.append("\0\0\xff\xff", 4);
    }
    return true;
}

void deflateBlock(Block &b)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(Level);
    if (!c)
        return;
    const size_t bound = libdeflate_deflate_compress_bound(c, size_t(b.input.size()));
    b.output.resize(qsizetype(bound));
    const size_t n = libdeflate_deflate_compress(c, b.input.constData(), size_t(b.input.size()), b.output.data(),
                                                 bound);
    libdeflate_free_compressor(c);
    if (n == 0)
        return;
    b.output.resize(qsizetype(n));
    b.ok = b.last || makeJoinable(b.output, b.input.size());
    b.input = QByteArray();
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

} // namespace

struct ArchiveBuilder::Writer
{
    Writer(const QString &archivePath, const QString &entryName, qint64 knownSize) : path(archivePath), out(archivePath)
    {
        if (QFileInfo::exists(archivePath) && !QFile::remove(archivePath))
            throw zipError(QStringLiteral("Cannot replace the archive"), archivePath,
                           QStringLiteral("the file is in use"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw zipError(QStringLiteral("Cannot create the archive"), archivePath, out.errorString());
        entry.name = entryName.toUtf8();
        start(knownSize >= 0xffffffffLL);
    }

    ~Writer()
    {
        // Workers still hold their blocks: wait for them before the blocks go.
        for (auto &p : pending)
            if (p.second.valid())
                p.second.wait();
        if (!finished) {
            out.close();
            QFile::remove(path);
        }
    }

    // Sizes and CRC are filled in when known: the local header is written
    // again at the end, of the same length since ZIP64 is chosen here.
    void start(bool zip64)
    {
        entry.method = 8;
        entry.zip64 = zip64;
        entry.original = 0;
        entry.compressed = 0;
        crc = 0;
        writeOut(localHeader(entry));
    }

    void add(QByteArrayView bytes)
    {
        while (!bytes.isEmpty()) {
            // A full block goes out once more bytes follow it, so the last
            // block is never an empty one.
            if (current.size() == BlockSize)
                submit(false);
            if (current.capacity() < BlockSize)
                current.reserve(BlockSize);
            const qsizetype take = qMin(BlockSize - current.size(), bytes.size());
            current.append(bytes.first(take));
            crc = quint32(libdeflate_crc32(crc, bytes.data(), size_t(take)));
            entry.original += quint64(take);
            bytes = bytes.sliced(take);
        }
    }

    void submit(bool last)
    {
        auto block = std::make_unique<Block>();
        block->input = std::move(current);
        current = QByteArray();
        block->last = last;
        Block *raw = block.get();
        pending.emplace_back(std::move(block), std::async(std::launch::async, [raw] { deflateBlock(*raw); }));
        // As many blocks in flight as there are cores: the writer of the
        // bytes waits for the oldest beyond that, so memory stays a few
        // blocks.
        while (int(pending.size()) > threads)
            finishOne();
    }

    void finishOne()
    {
        auto [block, done] = std::move(pending.front());
        pending.pop_front();
        done.get();
        if (!block->ok)
            throw zipError(QStringLiteral("Cannot compress into the archive"), path, QStringLiteral("deflate failed"));
        writeOut(block->output);
        entry.compressed += quint64(block->output.size());
    }

    void drain()
    {
        submit(true);
        while (!pending.empty())
            finishOne();
    }

    void feed(const QString &filePath)
    {
        QFile in(filePath);
        if (!in.open(QIODevice::ReadOnly))
            throw zipError(QStringLiteral("Cannot read"), filePath, in.errorString());
        feed(in, filePath);
    }

    void feed(QFile &in, const QString &filePath)
    {
        for (qint64 left = in.size(); left > 0;) {
            const QByteArray chunk = in.read(qMin<qint64>(left, BlockSize));
            if (chunk.isEmpty())
                throw zipError(QStringLiteral("Cannot read"), filePath, in.errorString());
            add(chunk);
            left -= chunk.size();
        }
    }

    void restart(bool zip64)
    {
        if (!out.seek(0) || !out.resize(0))
            fail();
        current = QByteArray();
        start(zip64);
    }

    void finish(const QString &filePath)
    {
        drain();
        const QFileInfo info(filePath);
        // What was handed over must be the file that is kept.
        if (quint64(info.size()) != entry.original)
            throw zipError(QStringLiteral("Cannot read"), filePath, QStringLiteral("the file changed while packing"));
        // Local time, as unzip shows it; ZIP dates start in 1980.
        QDateTime t = info.lastModified();
        if (t.date().year() < 1980)
            t = QDateTime(QDate(1980, 1, 1), QTime(0, 0));
        entry.dosTime = quint16((t.time().hour() << 11) | (t.time().minute() << 5) | (t.time().second() / 2));
        entry.dosDate = quint16(((t.date().year() - 1980) << 9) | (t.date().month() << 5) | t.date().day());
        if (entry.original >= 0xffffffffu && !entry.zip64) {
            // Too large for the header written first: once more with room.
            restart(true);
            feed(filePath);
            drain();
        }
        // Compressed data never exceeds the original: larger output is stored.
        if (entry.compressed > entry.original)
            writeStored(filePath);
        entry.crc = crc;
        const quint64 dirOffset = quint64(out.pos());
        writeOut(centralDirectory(entry, dirOffset));
        if (!out.seek(0))
            fail();
        writeOut(localHeader(entry));
        if (!out.flush())
            fail();
        out.close();
        if (out.error() != QFileDevice::NoError)
            fail();
        finished = true;
    }

    void writeStored(const QString &filePath)
    {
        if (!out.seek(0) || !out.resize(0))
            fail();
        entry.method = 0;
        crc = 0;
        writeOut(localHeader(entry));
        QFile in(filePath);
        if (!in.open(QIODevice::ReadOnly))
            throw zipError(QStringLiteral("Cannot read"), filePath, in.errorString());
        for (qint64 left = in.size(); left > 0;) {
            const QByteArray chunk = in.read(qMin<qint64>(left, BlockSize));
            if (chunk.isEmpty())
                throw zipError(QStringLiteral("Cannot read"), filePath, in.errorString());
            crc = quint32(libdeflate_crc32(crc, chunk.constData(), size_t(chunk.size())));
            writeOut(chunk);
            left -= chunk.size();
        }
        entry.original = quint64(in.size());
        entry.compressed = entry.original;
    }

    [[noreturn]] void fail() { throw zipError(QStringLiteral("Cannot write the archive"), path, out.errorString()); }

    void writeOut(const QByteArray &data)
    {
        if (out.write(data) != data.size())
            fail();
    }

    QString path;
    QFile out;
    EntryInfo entry;
    quint32 crc = 0;
    QByteArray current;
    const int threads = qBound(1, QThread::idealThreadCount(), 8);
    std::deque<std::pair<std::unique_ptr<Block>, std::future<void>>> pending;
    bool finished = false;
};

ArchiveBuilder::ArchiveBuilder(const QString &archivePath, const QString &entryName)
    : ArchiveBuilder(archivePath, entryName, -1)
{}

ArchiveBuilder::ArchiveBuilder(const QString &archivePath, const QString &entryName, qint64 knownSize)
    : m_writer(std::make_unique<Writer>(archivePath, entryName, knownSize))
{}

ArchiveBuilder::~ArchiveBuilder() = default;

void ArchiveBuilder::add(QByteArrayView bytes)
{
    m_writer->add(bytes);
}

void ArchiveBuilder::finish(const QString &filePath)
{
    m_writer->finish(filePath);
}

void ResultArchive::pack(const QString &archivePath, const QString &filePath, const QString &entryName)
{
    QFile in(filePath);
    if (!in.open(QIODevice::ReadOnly))
        throw zipError(QStringLiteral("Cannot read"), filePath, in.errorString());
    ArchiveBuilder builder(archivePath, entryName, in.size());
    builder.m_writer->feed(in, filePath);
    in.close();
    builder.finish(filePath);
}

} // namespace qv
