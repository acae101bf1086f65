#pragma once

#include <atomic>
#include <functional>

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <memory>

class QIODevice;

namespace qv {

class LogPage;
class ScriptQuery;

// A walk over a data set that hands out each value directly as the text
// the CSV holds for it (before double quotes are doubled), for data layers
// that can do so without building a QVariant per value.
class CsvTextRows
{
public:
    virtual ~CsvTextRows() = default;
    // Moves to the first record, then to the next; false after the last.
    virtual bool next() = 0;
    // Field i of the current record; valid until the next call. A null
    // value gives an empty text.
    virtual QByteArrayView text(int i) = 0;
};

// What the CSV writer reads: an open data set, walked from its first
// record to its last.
class CsvSource
{
public:
    virtual ~CsvSource() = default;
    virtual int fieldCount() const = 0;
    virtual QString fieldName(int i) const = 0;
    // QMetaType::QDate and QMetaType::QDateTime get their own patterns.
    virtual QMetaType fieldType(int i) const = 0;
    virtual int recordCount() const = 0; // as the data layer reports it
    virtual bool first() = 0;
    virtual bool next() = 0;
    virtual QVariant value(int i) const = 0;
    // The faster walk where the data set offers one (then first(), next()
    // and value() are not used); null otherwise.
    virtual std::unique_ptr<CsvTextRows> textRows() { return {}; }
};

// A script's open result as a CSV source.
class ScriptQueryCsvSource : public CsvSource
{
public:
    explicit ScriptQueryCsvSource(ScriptQuery &query) : m_query(query) {}
    int fieldCount() const override;
    QString fieldName(int i) const override;
    QMetaType fieldType(int i) const override;
    int recordCount() const override;
    bool first() override;
    bool next() override;
    QVariant value(int i) const override;
    std::unique_ptr<CsvTextRows> textRows() override;

private:
    ScriptQuery &m_query;
};

// Appends the text the CSV holds for a value of a field of that type,
// without the quotes: yyyy-MM-dd for a date, yyyy-MM-dd HH:mm:ss for a
// date-time, HH:mm:ss for a time, nothing for a null or invalid one, and the
// value's own text form (UTF-8) for everything else.
void appendCsvText(QByteArray &out, const QVariant &value, QMetaType fieldType);

// Writes the data set as UTF-8 CSV with a byte-order mark: a quoted header
// of field names, then one quoted line per record, CR LF after every line.
// Dates read yyyy-MM-dd, date-times yyyy-MM-dd HH:mm:ss; a double quote
// inside a value is doubled; a null value is written as nothing.
// Logs the record count and the time taken (also when writing fails, then
// passes the failure on as qv::Error).
// What a long export reports and obeys: every few thousand rows the count
// so far is told, and a set cancel flag stops the export (qv::Error of kind
// Cancelled).
struct CsvWatch
{
    const std::atomic_bool *cancel = nullptr;
    std::function<void(qint64 rows)> rowsWritten;
    // The bytes of the CSV in order, each piece as it goes to the device
    // (for one, to pack the file while it is written).
    std::function<void(QByteArrayView bytes)> bytesWritten = nullptr;
};

void exportToCsv(CsvSource &source, QIODevice &out, LogPage *log, const CsvWatch *watch = nullptr);

// The same to a file: with toTempFolder, appFolder + "Tmp/" + name + ".csv"
// (the folder is created when missing), otherwise name is the full path.
// An existing file is replaced. Returns the path written.
QString exportToCsv(CsvSource &source, const QString &name, bool toTempFolder, const QString &appFolder, LogPage *log,
                    const CsvWatch *watch = nullptr);

} // namespace qv
