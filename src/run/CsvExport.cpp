/*
 * Turns a data set into quoted CSV bytes on a device or in a file. The overload that takes a name
 * settles the path, opens the file and hands it to the device overload, which writes the header
 * and walks the rows, either through ready-made texts or value by value through appendCsvText.
 * CsvWriter quotes and collects the bytes, and each flush passes them to the device first and to
 * the watch afterwards. Failures travel as exceptions, and the log gets its lines on success and
 * failure alike.
 */
#include "run/CsvExport.h"

#include "run/ScriptQuery.h"
#include "run/ServerTextRows.h"
#include "util/Error.h"
#include "util/LogPage.h"
#include "util/SafeName.h"
#include "util/TextHelpers.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstring>

namespace qv {

int ScriptQueryCsvSource::fieldCount() const
{
    return m_query.fieldCount();
}
QString ScriptQueryCsvSource::fieldName(int i) const
{
    return m_query.fieldName(i);
}
QMetaType ScriptQueryCsvSource::fieldType(int i) const
{
    return m_query.fieldType(i);
}
int ScriptQueryCsvSource::recordCount() const
{
    return m_query.recordCount();
}
bool ScriptQueryCsvSource::first()
{
    // A query that is not open yields no first record, so the row loop ends before it starts.
    return m_query.isOpen() && m_query.first();
}
bool ScriptQueryCsvSource::next()
{
    return m_query.next();
}
QVariant ScriptQueryCsvSource::value(int i) const
{
    return m_query.value(i);
}
std::unique_ptr<CsvTextRows> ScriptQueryCsvSource::textRows()
{
    return openServerTextRows(m_query);
}

namespace {

// Fills from the right and pads with zeros: value 7 with width 2 gives "07". The value must not be
// negative, the width must not exceed 8, and digits beyond the width are lost.
void appendDigits(QByteArray &line, int value, int width)
{
    char buf[8];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = char('0' + value % 10);
        value /= 10;
    }
    line.append(buf, width);
}

// yyyy-MM-dd, written directly: formatting through QDate::toString costs
// more than the rest of a line together.
void appendDate(QByteArray &line, const QDate &d)
{
    int y = 0, m = 0, day = 0;
    d.getDate(&y, &m, &day);
    // Four digits hold the years 0 to 9999; the rare others take the slower route.
    if (y < 0 || y > 9999) {
        line += d.toString(QStringLiteral("yyyy-MM-dd")).toLatin1();
        return;
    }
    appendDigits(line, y, 4);
    line += '-';
    appendDigits(line, m, 2);
    line += '-';
    appendDigits(line, day, 2);
}

void appendTime(QByteArray &line, const QTime &t)
{
    appendDigits(line, t.hour(), 2);
    line += ':';
    appendDigits(line, t.minute(), 2);
    line += ':';
    appendDigits(line, t.second(), 2);
}

} // namespace

void appendCsvText(QByteArray &line, const QVariant &v, QMetaType fieldType)
{
    if (v.isNull())
        return;
    // The field's declared type is asked before the value's own, so a date-time value in a date
    // field is written without its time.
    const int type = fieldType.id();
    if (type == QMetaType::QDate) {
        const QDate d = v.toDate();
        if (d.isValid())
            appendDate(line, d);
        return;
    }
    if (type == QMetaType::QDateTime) {
        const QDateTime t = v.toDateTime();
        if (t.isValid()) {
            appendDate(line, t.date());
            line += ' ';
            // Whole seconds only; milliseconds are dropped.
            appendTime(line, t.time());
        }
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short: line += QByteArray::number(v.toLongLong()); return;
    case QMetaType::ULongLong: line += QByteArray::number(v.toULongLong()); return;
    case QMetaType::QTime: {
        // An invalid time (a MySQL interval such as 838:59:59 the driver
        // cannot read) has no text here.
        const QTime t = v.toTime();
        if (t.isValid())
            appendTime(line, t);
        return;
    }
    case QMetaType::QString: {
        // Reads the string inside the variant without copying it; the type id just checked makes
        // the cast valid.
        const QString *text = static_cast<const QString *>(v.constData());
        line += text->toUtf8();
        return;
    }
    default: line += v.toString().toUtf8();
    }
}

namespace {

// Lines go into one large buffer, written out a megabyte at a time.
class CsvWriter
{
public:
    CsvWriter(QIODevice &out, const CsvWatch *watch)
        : m_out(out), m_bytesWritten(watch ? watch->bytesWritten : nullptr), m_data(new char[m_capacity])
    {}

    void raw(QByteArrayView bytes)
    {
        char *p = room(bytes.size());
        memcpy(p, bytes.data(), size_t(bytes.size()));
        m_used += bytes.size();
    }

    // A field between double quotes, a double quote inside it doubled, after
    // a comma unless it is the first of its line.
    void field(QByteArrayView text, bool first)
    {
        // The worst case is a text made up of quotes: each byte doubles, plus a comma and the two
        // enclosing quotes. One lone quote after a comma takes 2 * 1 + 3 = 5 bytes.
        char *p = room(2 * text.size() + 3);
        char *const start = p;
        if (!first)
            *p++ = ',';
        *p++ = '"';
        const char *from = text.data();
        const char *const end = from + text.size();
        while (from < end) {
            // Copies whole runs up to and including the next quote, then adds the second one: a"b
            // is copied as a" plus " and then b. An empty text skips the loop and leaves just the
            // enclosing quotes.
            const char *quote = static_cast<const char *>(memchr(from, '"', size_t(end - from)));
            const char *stop = quote ? quote + 1 : end;
            memcpy(p, from, size_t(stop - from));
            p += stop - from;
            if (quote)
                *p++ = '"';
            from = stop;
        }
        *p++ = '"';
        m_used += p - start;
    }

    void endLine()
    {
        raw("\r\n");
        if (m_used >= chunk)
            flush();
    }

    void flush()
    {
        // A short write counts as a failure too.
        if (m_used > 0 && m_out.write(m_data.get(), m_used) != m_used)
            throw writeError(m_out);
        // Told only after the device took the bytes, so the watch never sees a piece whose write
        // failed.
        if (m_used > 0 && m_bytesWritten)
            m_bytesWritten(QByteArrayView(m_data.get(), m_used));
        m_used = 0;
    }

    // Writes out what the device itself still holds (a file keeps small
    // writes in its own buffer, and a full disk shows only then).
    void finish()
    {
        // The destructor writes nothing, so an export that does not end here loses what is still
        // in the buffer.
        flush();
        if (auto *file = qobject_cast<QFileDevice *>(&m_out); file && !file->flush())
            throw writeError(m_out);
    }

    static Error writeError(const QIODevice &out)
    {
        const auto *file = qobject_cast<const QFileDevice *>(&out);
        const QString name = file ? QStringLiteral(" \"%1\"").arg(QDir::toNativeSeparators(file->fileName()))
                                  : QString();
        return Error(QStringLiteral("Cannot write the CSV file%1: %2").arg(name, out.errorString()),
                     QStringLiteral("EWriteError"));
    }

private:
    static constexpr qsizetype chunk = 1 << 20;

    // Room for n more bytes; a field longer than the buffer gets a larger one.
    char *room(qsizetype n)
    {
        // Flushing first leaves nothing to carry over when the buffer is replaced. The caller
        // advances m_used itself, and the pointer holds only until the next call.
        if (m_used + n > m_capacity) {
            flush();
            if (n > m_capacity) {
                m_capacity = n;
                m_data.reset(new char[m_capacity]);
            }
        }
        return m_data.get() + m_used;
    }

    QIODevice &m_out;
    std::function<void(QByteArrayView)> m_bytesWritten;
    // A quarter more than the chunk, 1310720 bytes, lets the line that crosses 1048576 usually end
    // before endLine() flushes. Must stay declared before m_data, whose allocation reads it during
    // construction.
    qsizetype m_capacity = chunk + (chunk >> 2);
    std::unique_ptr<char[]> m_data;
    qsizetype m_used = 0;
};

} // namespace

void exportToCsv(CsvSource &source, QIODevice &out, LogPage *log, const CsvWatch *watch)
{
    qint64 written = 0;
    // Checked every 4096 rows: cheap next to the rows themselves.
    auto rowDone = [&] {
        // The low twelve bits are zero at 4096, 8192 and so on; an export of 4000 rows therefore
        // reports nothing here. Without a watch, rows are not counted.
        if (!watch || (++written & 4095) != 0)
            return;
        // Thrown within the export's try block, so a cancelled export is logged as well; rows
        // still in the buffer are not written.
        if (watch->cancel && watch->cancel->load())
            throw Error(QStringLiteral("Cancelled"), QStringLiteral("ECancelled"), ErrorKind::Cancelled);
        if (watch->rowsWritten)
            watch->rowsWritten(written);
    };
    QElapsedTimer timer;
    timer.start();
    auto logDone = [&] {
        if (!log)
            return;
        log->add(QStringLiteral("Exported %1 record(s)").arg(source.recordCount()));
        log->add(QStringLiteral("--ใช้เวลาการเตรียมไฟล็ CSV : ") + elapsedText(qint32(timer.elapsed()))
                 + QStringLiteral(" (H:M:S:MS)"));
        log->add(QString());
    };
    try {
        CsvWriter writer(out, watch);
        // The UTF-8 byte-order mark goes through the writer like everything else, so the watch
        // receives it as the first bytes.
        writer.raw("\xEF\xBB\xBF");
        const int n = source.fieldCount();
        QList<QMetaType> types;
        for (int i = 0; i < n; ++i) {
            writer.field(source.fieldName(i).toUtf8(), i == 0);
            types << source.fieldType(i);
        }
        writer.endLine();
        // Each text is valid only until the next call, which is enough because field() copies it
        // at once.
        if (std::unique_ptr<CsvTextRows> rows = source.textRows()) {
            while (rows->next()) {
                for (int i = 0; i < n; ++i)
                    writer.field(rows->text(i), i == 0);
                writer.endLine();
                rowDone();
            }
        } else {
            QByteArray text;
            for (bool more = source.first(); more; more = source.next()) {
                for (int i = 0; i < n; ++i) {
                    // Keeps the allocated memory for the next value. It also clears the previous
                    // text, since appendCsvText only appends and adds nothing for a null.
                    text.resize(0);
                    appendCsvText(text, source.value(i), types.at(i));
                    writer.field(text, i == 0);
                }
                writer.endLine();
                rowDone();
            }
        }
        // Inside the try block, so that a disk that fills up at the last write is still logged
        // before the error goes on.
        writer.finish();
    } catch (...) {
        logDone();
        throw;
    }
    logDone();
}

QString exportToCsv(CsvSource &source, const QString &name, bool toTempFolder, const QString &appFolder, LogPage *log,
                    const CsvWatch *watch)
{
    QString path = name;
    if (toTempFolder) {
        // The name comes from a script service; it must stay a plain file name.
        checkSafeName(name, QStringLiteral("script id"));
        const QDir app(appFolder);
        if (!app.mkpath(QStringLiteral("Tmp")))
            throw Error(QStringLiteral("Cannot create the folder ") + app.filePath(QStringLiteral("Tmp")),
                        QStringLiteral("EInOutError"));
        // For the application folder C:/App and the name r1 this gives C:/App/Tmp/r1.csv.
        path = app.filePath(QStringLiteral("Tmp/") + name + QStringLiteral(".csv"));
    }
    QFile file(path);
    // An existing file is emptied here, before the first row is read, so a later failure does not
    // bring its old content back.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()),
            QStringLiteral("EFCreateError"));
    exportToCsv(source, file, log, watch);
    // The close is where the system reports some failures (on network
    // folders, for one); a file that did not reach the disk is no export.
    file.close();
    // Closing returns no result, so the error state is read afterwards.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot write the CSV file \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()),
                    QStringLiteral("EWriteError"));
    return path;
}

} // namespace qv
