#pragma once

#include "run/CsvExport.h"

#include <QByteArray>
#include <memory>
#include <vector>

namespace qv {

class ScriptQuery;
struct MySqlClient;
struct PgClient;

// Readers that hand out a script result's values as the text the CSV holds
// for them, read straight from the text the server sent. Building a QVariant
// per value (parsing dates, numbers and UTF-8 only to write them back as
// text) costs far more than the rest of an export. The texts are exactly
// those the Qt driver's values give through the writer; values whose text
// could differ (fractions of a second that round up, a leading byte-order
// mark, invalid UTF-8, zero dates) go the way the driver goes.
//
// Null when the result is not one a reader knows.
std::unique_ptr<CsvTextRows> openServerTextRows(ScriptQuery &query);

// A MySQL/MariaDB result the client library holds in memory.
class MySqlTextRows : public CsvTextRows
{
public:
    static std::unique_ptr<CsvTextRows> open(ScriptQuery &query);
    // Leaves the query's cursor after the last record, where a walk with
    // next() leaves it, with the client library's cursor in step.
    ~MySqlTextRows() override;

    bool next() override;
    QByteArrayView text(int i) override;

    enum class Kind { Integer, Bits, Text, Date, Time, DateTime, Plain };

private:
    MySqlTextRows(ScriptQuery &query, const MySqlClient &client, void *result, std::vector<Kind> kinds);

    ScriptQuery &m_query;
    const MySqlClient &m_client;
    void *m_result;
    std::vector<Kind> m_kinds;
    char **m_row = nullptr;
    unsigned long *m_lengths = nullptr;
    bool m_started = false;
    QByteArray m_scratch;
};

// A PostgreSQL result. The driver's cursor walks it (a move costs nothing
// there); columns of types whose text passes unchanged are read from the
// result, the others through the driver's values.
class PgTextRows : public CsvTextRows
{
public:
    static std::unique_ptr<CsvTextRows> open(ScriptQuery &query);

    bool next() override;
    QByteArrayView text(int i) override;

    enum class Kind { Plain, Text, Date, Driver };

private:
    PgTextRows(ScriptQuery &query, const PgClient &client, void *result, std::vector<Kind> kinds);

    ScriptQuery &m_query;
    const PgClient &m_client;
    void *m_result;
    std::vector<Kind> m_kinds;
    std::vector<QMetaType> m_types;
    bool m_started = false;
    QByteArray m_scratch;
};

} // namespace qv
