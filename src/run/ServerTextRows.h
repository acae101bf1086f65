#pragma once

#include "run/CsvExport.h"

#include <QByteArray>
#include <QMetaType>
#include <QSqlRecord>
#include <memory>
#include <vector>

class QSqlDatabase;
class QSqlQuery;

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

// A statement run on a MySQL/MariaDB connection the Qt driver opened, its
// result read as the server sends it: the client library holds one row at
// a time, whatever the size of the result. The texts are those
// MySqlTextRows gives for the same result. Nothing else may run on the
// connection until the object is gone.
class MySqlStream : public CsvTextRows
{
public:
    // Runs the statement. Null when the connection is not one this reader
    // knows (nothing ran then); throws qv::Error with the server's message
    // when the statement fails.
    static std::unique_ptr<MySqlStream> execute(const QSqlDatabase &db, const QByteArray &statement);
    // Reads off what the server still sends, so the connection takes the
    // next statement.
    ~MySqlStream() override;

    // False when the statement gave no rows at all (an UPDATE, a SET).
    bool hasResult() const { return m_result != nullptr; }
    // The fields as the Qt driver describes them.
    const QSqlRecord &record() const { return m_record; }
    // Throws qv::Error when the server or the connection fails before the
    // last row.
    bool next() override;
    QByteArrayView text(int i) override;

private:
    MySqlStream(const MySqlClient &client, void *mysql) : m_client(client), m_mysql(mysql) {}

    const MySqlClient &m_client;
    void *m_mysql;
    void *m_result = nullptr;
    QSqlRecord m_record;
    std::vector<MySqlTextRows::Kind> m_kinds;
    char **m_row = nullptr;
    unsigned long *m_lengths = nullptr;
    bool m_done = false; // the last row was read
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

// Declares a cursor `name` over a statement on a PostgreSQL connection the
// Qt driver opened, inside a transaction the caller began; the values are
// bound as text parameters ($1, $2, ... in the statement), never put into
// its text. False, with nothing declared, when the connection is not one
// this knows or the server refuses (a statement that is no query, an error
// in it).
bool declarePgCursor(const QSqlDatabase &db, const QByteArray &name, const QString &statement,
                     const QStringList &values);

// A result the Qt driver reads forward only, one row at a time: Qt's
// PostgreSQL driver then has libpq hand the rows over singly, so the client
// holds one row whatever the size of the result. The texts are those the
// same result held whole gives (PgTextRows for PostgreSQL, the driver's
// values through appendCsvText otherwise).
class DriverStream : public CsvTextRows
{
public:
    // query: executed forward only, with a result.
    explicit DriverStream(QSqlQuery &query);
    // Left before the last row (a failure, a cancel), it asks the server to
    // stop sending, so that closing the query does not wait for the rest.
    ~DriverStream() override;

    const QSqlRecord &record() const { return m_record; }
    // The type of the values the driver gives for field i, seen on its
    // first value that is not null; invalid while none was.
    QMetaType valueType(int i) const { return m_valueTypes[size_t(i)]; }
    // Throws qv::Error with the driver's message when the server or the
    // connection fails before the last row.
    bool next() override;
    QByteArrayView text(int i) override;

private:
    void cancel();

    QSqlQuery &m_query;
    QSqlRecord m_record;
    std::vector<QMetaType> m_types;
    std::vector<QMetaType> m_valueTypes;
    int m_unseen = 0; // fields whose value type is not known yet
    const PgClient *m_pg = nullptr;
    std::vector<PgTextRows::Kind> m_kinds;
    void *m_result = nullptr; // the current row's PGresult
    bool m_done = false;
    QByteArray m_scratch;
};

} // namespace qv
