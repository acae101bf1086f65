/*
 * Writes rows through a memory buffer to a temporary file and reads them back through a separate
 * handle. add() encodes the fields, endRow() counts the row and notes offsets, and finish() must
 * push out the last bytes before a reader can rely on them. The reader decodes one row at a time
 * and takes the row count and index from the spill, so the spill must outlive it. The views text()
 * returns point into the reader's buffer and hold only until the next next() or seek().
 */
#include "run/ResultSpill.h"

#include "util/Error.h"

#include <QDir>

#include <cstring>

namespace qv {

namespace {

constexpr qsizetype BufferBytes = 1 << 20;

Error spillError(const QFileDevice &file)
{
    return Error(QStringLiteral("Cannot write the result to the scratch file \"%1\": %2")
                     .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()),
                 QStringLiteral("EWriteError"), ErrorKind::Io);
}

// Writes value as a variable-length number (seven bits a byte, low first);
// returns the bytes written, at most ten.
int putNumber(char *out, quint64 value)
{
    // 300 becomes the bytes AC 02: the low seven bits (2C) with the high bit set for "more
    // follows", then 2. Zero still takes one byte, hence the do loop.
    int n = 0;
    do {
        const auto low = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
        out[n++] = char(value ? (low | 0x80) : low);
    } while (value);
    return n;
}

} // namespace

ResultSpill::ResultSpill(const QString &folder, int fieldCount) : m_fields(fieldCount)
{
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Cannot create the folder ") + QDir::toNativeSeparators(folder),
                    QStringLiteral("EInOutError"), ErrorKind::Io);
    m_file.setFileTemplate(QDir(folder).filePath(QStringLiteral("result-XXXXXX.spill")));
    if (!m_file.open())
        throw Error(QStringLiteral("Cannot create a scratch file in \"%1\": %2")
                        .arg(QDir::toNativeSeparators(folder), m_file.errorString()),
                    QStringLiteral("EFCreateError"), ErrorKind::Io);
    // The extra quarter lets a row that begins just below the flush mark usually end in memory.
    m_buffer.resize(BufferBytes + (BufferBytes >> 2));
    m_index.push_back(0);
}

ResultSpill::~ResultSpill() = default; // the scratch file goes with m_file

int ResultSpill::removeLeftovers(const QString &folder)
{
    QDir dir(folder);
    int removed = 0;
    for (const QString &name : dir.entryList({QStringLiteral("result-*.spill")}, QDir::Files | QDir::Hidden))
        removed += dir.remove(name);
    return removed;
}

void ResultSpill::add(QByteArrayView text)
{
    // Ten bytes is the longest length prefix, reserved before its real size is known.
    const qsizetype needed = text.size() + 10;
    if (m_used + needed > m_buffer.size()) {
        // Flushing in the middle of a row does no harm, as offsets count written and buffered
        // bytes together. It also leaves m_used at 0, so a resize has nothing to keep.
        flush();
        if (needed > m_buffer.size())
            m_buffer.resize(needed); // a field larger than the buffer
    }
    char *out = m_buffer.data() + m_used;
    // A null view writes 0 and an empty one 1, which keeps them apart; "abc" writes 4 and then its
    // three bytes.
    m_used += putNumber(out, text.data() ? quint64(text.size()) + 1 : 0);
    if (!text.isEmpty())
        memcpy(m_buffer.data() + m_used, text.data(), size_t(text.size()));
    m_used += text.size();
}

void ResultSpill::endRow()
{
    ++m_rows;
    // m_rows already includes the row just ended, so at 256 the current offset is where row 256
    // (counted from 0) would begin.
    if (m_rows % ResultSpill::IndexEvery == 0)
        m_index.push_back(m_written + m_used);
    if (m_used >= BufferBytes)
        flush();
}

void ResultSpill::flush()
{
    if (m_used > 0 && m_file.write(m_buffer.constData(), m_used) != m_used)
        throw spillError(m_file);
    m_written += m_used;
    m_used = 0;
}

void ResultSpill::finish()
{
    // Two steps: the first empties m_buffer into the file object, the second empties that object's
    // own buffer, which a reader's separate handle cannot see.
    flush();
    if (!m_file.flush())
        throw spillError(m_file);
}

std::unique_ptr<ResultSpillReader> ResultSpill::reader() const
{
    return std::make_unique<ResultSpillReader>(*this);
}

ResultSpillReader::ResultSpillReader(const ResultSpill &spill)
    : m_spill(spill), m_file(spill.path()), m_texts(size_t(spill.fieldCount()))
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read the scratch file \"%1\": %2")
                        .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString()),
                    QStringLiteral("EFOpenError"), ErrorKind::Io);
    m_buffer.resize(BufferBytes);
}

bool ResultSpillReader::seek(qint64 row)
{
    if (row < 0 || row >= m_spill.rowCount())
        return false;
    // Within the block ahead the rows are skipped; anywhere else the read
    // starts again at the nearest indexed row.
    const qint64 block = row / ResultSpill::IndexEvery;
    // From row 300, seek(310) stays in block 1 and reads forward. seek(600) jumps to row 512, sets
    // m_at to 511 and skips 88 rows; going back also restarts from an index entry.
    if (!(m_at + 1 <= row && (m_at + 1) / ResultSpill::IndexEvery == block)) {
        if (!m_file.seek(m_spill.m_index[size_t(block)]))
            return false;
        // The buffered bytes belong to the old file position and must be dropped with it.
        m_pos = m_end = 0;
        m_at = block * ResultSpill::IndexEvery - 1;
    }
    while (m_at + 1 < row)
        if (!next())
            return false;
    return true;
}

bool ResultSpillReader::fill()
{
    const qsizetype kept = m_end - m_pos;
    // The unread tail moves to the front before more is read, so views into the buffer no longer
    // hold after this call.
    if (kept == m_buffer.size()) // one row larger than the buffer
        m_buffer.resize(m_buffer.size() * 2);
    char *data = m_buffer.data();
    if (m_pos > 0 && kept > 0)
        memmove(data, data + m_pos, size_t(kept));
    m_pos = 0;
    m_end = kept;
    const qint64 got = m_file.read(data + m_end, m_buffer.size() - m_end);
    if (got <= 0)
        return false;
    m_end += got;
    return true;
}

bool ResultSpillReader::next()
{
    if (m_at + 1 >= m_spill.rowCount()) {
        m_at = m_spill.rowCount();
        return false;
    }
    const int fields = m_spill.fieldCount();
    // A row cut off by the end of the buffer is decoded again from its first field after fill(),
    // because the bytes may have moved. m_pos advances only once the row is whole.
    for (;;) {
        const char *data = m_buffer.constData();
        qsizetype p = m_pos;
        bool complete = true;
        for (int i = 0; i < fields && complete; ++i) {
            quint64 value = 0;
            int shift = 0;
            for (;;) {
                if (p >= m_end) {
                    complete = false;
                    break;
                }
                const auto byte = static_cast<unsigned char>(data[p++]);
                value |= quint64(byte & 0x7F) << shift;
                if (!(byte & 0x80))
                    break;
                shift += 7;
            }
            if (!complete)
                break;
            if (value == 0) {
                m_texts[size_t(i)] = QByteArrayView();
                continue;
            }
            const qsizetype n = qsizetype(value - 1);
            if (m_end - p < n) {
                complete = false;
                break;
            }
            m_texts[size_t(i)] = QByteArrayView(data + p, n);
            p += n;
        }
        if (complete) {
            m_pos = p;
            ++m_at;
            return true;
        }
        // The row count promised another row, so getting no more bytes here is an error and not
        // the normal end.
        if (!fill())
            throw Error(QStringLiteral("The scratch file \"%1\" of the result ends early")
                            .arg(QDir::toNativeSeparators(m_file.fileName())),
                        QStringLiteral("EReadError"), ErrorKind::Io);
    }
}

} // namespace qv
