#pragma once

#include "run/CsvExport.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <memory>
#include <vector>

namespace qv {

class ResultSpillReader;

// A result written once to a scratch file, as the texts the CSV holds for
// its values, so that what holds it needs memory for a page of rows rather
// than for the whole result. Every field is its length plus one as a
// variable-length number (0 for null), then its bytes; the offset of every
// IndexEvery-th row is kept, so a page is found without reading from the
// start. The file is removed with the object.
class ResultSpill
{
public:
    static constexpr qint64 IndexEvery = 256;

    // Creates the scratch file in that folder (made when missing). Throws
    // qv::Error when it cannot.
    ResultSpill(const QString &folder, int fieldCount);
    ~ResultSpill();
    ResultSpill(const ResultSpill &) = delete;
    ResultSpill &operator=(const ResultSpill &) = delete;

    // Writing: every field of a row in turn, then endRow(); finish() after
    // the last row. Throws qv::Error when the disk refuses.
    void add(QByteArrayView text);
    void endRow();
    void finish();

    qint64 rowCount() const { return m_rows; }
    int fieldCount() const { return m_fields; }
    QString path() const { return m_file.fileName(); }

    // A reader of its own (its own file handle), before the first row.
    std::unique_ptr<ResultSpillReader> reader() const;

    // Removes the scratch files a process that ended without closing its
    // results (a crash, a kill) left in that folder; returns how many. Only
    // the process holding the application folder may call it: the files of
    // another live process would go too.
    static int removeLeftovers(const QString &folder);

private:
    friend class ResultSpillReader;
    void flush();

    QTemporaryFile m_file;
    int m_fields;
    QByteArray m_buffer; // rows not written yet: the first m_used bytes
    qsizetype m_used = 0;
    qint64 m_written = 0; // bytes in the file
    qint64 m_rows = 0;
    std::vector<qint64> m_index; // offset of rows 0, IndexEvery, 2 * IndexEvery, ...
};

class ResultSpillReader : public CsvTextRows
{
public:
    explicit ResultSpillReader(const ResultSpill &spill);

    // Places the reader before that row (next() then reads it).
    bool seek(qint64 row);
    bool next() override;
    QByteArrayView text(int i) override { return m_texts[size_t(i)]; }
    bool isNull(int i) const { return m_texts[size_t(i)].data() == nullptr; }
    qint64 at() const { return m_at; }

private:
    bool fill();

    const ResultSpill &m_spill;
    QFile m_file;
    QByteArray m_buffer;
    qsizetype m_pos = 0; // next unread byte in m_buffer
    qsizetype m_end = 0; // end of valid bytes in m_buffer
    qint64 m_at = -1;    // the current row, -1 before the first
    std::vector<QByteArrayView> m_texts;
};

} // namespace qv
