#pragma once

#include "run/CsvExport.h"

#include <QByteArray>
#include <memory>
#include <vector>

namespace qv {

class ScriptQuery;
struct MySqlClient;

// Walks a MySQL/MariaDB result that the client library holds in memory and
// hands out each value as the text the CSV holds for it, read straight from
// the text the server sent. Building a QVariant per value (parsing dates,
// numbers and UTF-8 only to write them back as text) costs far more than the
// rest of an export. The texts are exactly those the Qt driver's values give
// through the writer; the few values where the two could differ (fractions
// of a second that round up, a leading byte-order mark, invalid UTF-8, zero
// dates) go the way the driver goes.
class MySqlTextRows : public CsvTextRows
{
public:
    // Null when the query's result is not a stored MySQL result, or a column
    // has a type this reader does not know.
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

} // namespace qv
