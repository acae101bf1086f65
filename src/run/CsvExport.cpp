#include "run/CsvExport.h"

#include "run/ScriptQuery.h"
#include "util/Error.h"
#include "util/LogPage.h"
#include "util/SafeName.h"
#include "util/TextHelpers.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace qv {

int ScriptQueryCsvSource::fieldCount() const { return m_query.fieldCount(); }
QString ScriptQueryCsvSource::fieldName(int i) const { return m_query.fieldName(i); }
QMetaType ScriptQueryCsvSource::fieldType(int i) const { return m_query.fieldType(i); }
int ScriptQueryCsvSource::recordCount() const { return m_query.recordCount(); }
bool ScriptQueryCsvSource::first() { return m_query.isOpen() && m_query.first(); }
bool ScriptQueryCsvSource::next() { return m_query.next(); }
QVariant ScriptQueryCsvSource::value(int i) const { return m_query.value(i); }

namespace {

enum class Kind { Date, DateTime, Other };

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

void appendQuoted(QByteArray &line, const QString &text)
{
    line += '"';
    if (text.contains(QLatin1Char('"')))
        line += QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\"")).toUtf8();
    else
        line += text.toUtf8();
    line += '"';
}

void appendValue(QByteArray &line, const QVariant &v, Kind kind)
{
    if (v.isNull()) {
        line += "\"\"";
        return;
    }
    switch (kind) {
    case Kind::Date: {
        const QDate d = v.toDate();
        line += '"';
        if (d.isValid())
            appendDate(line, d);
        line += '"';
        return;
    }
    case Kind::DateTime: {
        const QDateTime t = v.toDateTime();
        line += '"';
        if (t.isValid()) {
            appendDate(line, t.date());
            line += ' ';
            appendTime(line, t.time());
        }
        line += '"';
        return;
    }
    case Kind::Other:
        break;
    }
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
        line += '"';
        line += QByteArray::number(v.toLongLong());
        line += '"';
        return;
    case QMetaType::ULongLong:
        line += '"';
        line += QByteArray::number(v.toULongLong());
        line += '"';
        return;
    case QMetaType::QTime:
        line += '"';
        appendTime(line, v.toTime());
        line += '"';
        return;
    default:
        appendQuoted(line, v.toString());
    }
}

void writeAll(QIODevice &out, QByteArray &buffer)
{
    if (out.write(buffer) != buffer.size())
        throw Error(QStringLiteral("Cannot write the CSV file: ") + out.errorString(), QStringLiteral("EWriteError"));
    buffer.clear();
}

} // namespace

void ExportToCsv(CsvSource &source, QIODevice &out, LogPage *log)
{
    QElapsedTimer timer;
    timer.start();
    auto logDone = [&] {
        if (!log)
            return;
        log->add(QStringLiteral("Exported %1 record(s)").arg(source.recordCount()));
        log->add(QStringLiteral("--ใช้เวลาการเตรียมไฟล็ CSV : ") + ElapsedText(qint32(timer.elapsed()))
                 + QStringLiteral(" (H:M:S:MS)"));
        log->add(QString());
    };
    try {
        QByteArray buffer;
        buffer.reserve(1 << 17);
        buffer += "\xEF\xBB\xBF";
        const int n = source.fieldCount();
        QList<Kind> kinds;
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                buffer += ',';
            appendQuoted(buffer, source.fieldName(i));
            const int type = source.fieldType(i).id();
            kinds << (type == QMetaType::QDate ? Kind::Date : type == QMetaType::QDateTime ? Kind::DateTime : Kind::Other);
        }
        buffer += "\r\n";
        for (bool more = source.first(); more; more = source.next()) {
            for (int i = 0; i < n; ++i) {
                if (i > 0)
                    buffer += ',';
                appendValue(buffer, source.value(i), kinds.at(i));
            }
            buffer += "\r\n";
            if (buffer.size() >= (1 << 16))
                writeAll(out, buffer);
        }
        writeAll(out, buffer);
    } catch (...) {
        logDone();
        throw;
    }
    logDone();
}

QString ExportToCsv(CsvSource &source, const QString &name, bool toTempFolder, const QString &appFolder, LogPage *log)
{
    QString path = name;
    if (toTempFolder) {
        // The name comes from a script service; it must stay a plain file name.
        checkSafeName(name, QStringLiteral("script id"));
        const QDir app(appFolder);
        if (!app.mkpath(QStringLiteral("Tmp")))
            throw Error(QStringLiteral("Cannot create the folder ") + app.filePath(QStringLiteral("Tmp")),
                        QStringLiteral("EInOutError"));
        path = app.filePath(QStringLiteral("Tmp/") + name + QStringLiteral(".csv"));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()),
                    QStringLiteral("EFCreateError"));
    ExportToCsv(source, file, log);
    file.close();
    return path;
}

} // namespace qv
