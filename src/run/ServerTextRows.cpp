#include "run/ServerTextRows.h"

#include "platform/Platform.h"
#include "run/ScriptQuery.h"
#include "util/Error.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlResult>
#include <QTime>

#include <exception>
#include <initializer_list>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#endif

namespace qv {

// A symbol of a client library the Qt driver has already loaded, never of
// another one: the driver hands its result out only as a pointer into that
// library.
template<typename Function>
static bool resolve(const char *library, const char *symbol, Function &target)
{
    target = reinterpret_cast<Function>(platform::loadedLibrarySymbol(library, symbol));
    return target != nullptr;
}

// The few functions of the MySQL/MariaDB client library the reader uses.
struct MySqlClient
{
    char **(*fetchRow)(void *result) = nullptr;
    unsigned long *(*fetchLengths)(void *result) = nullptr;
    void (*dataSeek)(void *result, unsigned long long row) = nullptr;
    unsigned int (*numFields)(void *result) = nullptr;
    // For reading a result as the server sends it.
    int (*realQuery)(void *mysql, const char *statement, unsigned long length) = nullptr;
    void *(*useResult)(void *mysql) = nullptr;
    void *(*storeResult)(void *mysql) = nullptr;
    unsigned int (*fieldCount)(void *mysql) = nullptr;
    void *(*fetchFieldDirect)(void *result, unsigned int i) = nullptr;
    unsigned int (*errorNumber)(void *mysql) = nullptr;
    const char *(*errorText)(void *mysql) = nullptr;
    void (*freeResult)(void *result) = nullptr;
    int (*nextResult)(void *mysql) = nullptr;
    int (*socketOf)(void *mysql) = nullptr; // optional

    static const MySqlClient *loaded()
    {
        static MySqlClient client;
        if (client.fetchRow)
            return &client;
#ifdef Q_OS_WIN
        const auto libraries = {"libmariadb.dll", "libmysql.dll"};
#else
        const auto libraries = {"libmariadb.so.3", "libmysqlclient.so.21", "libmysqlclient.so.24",
                                "libmysqlclient.so.20"};
#endif
        for (const char *lib : libraries) {
            MySqlClient c;
            if (resolve(lib, "mysql_fetch_row", c.fetchRow) && resolve(lib, "mysql_fetch_lengths", c.fetchLengths)
                && resolve(lib, "mysql_data_seek", c.dataSeek) && resolve(lib, "mysql_num_fields", c.numFields)
                && resolve(lib, "mysql_real_query", c.realQuery) && resolve(lib, "mysql_use_result", c.useResult)
                && resolve(lib, "mysql_store_result", c.storeResult) && resolve(lib, "mysql_field_count", c.fieldCount)
                && resolve(lib, "mysql_fetch_field_direct", c.fetchFieldDirect)
                && resolve(lib, "mysql_errno", c.errorNumber) && resolve(lib, "mysql_error", c.errorText)
                && resolve(lib, "mysql_free_result", c.freeResult) && resolve(lib, "mysql_next_result", c.nextResult)) {
                resolve(lib, "mysql_get_socket", c.socketOf);
                client = c;
                return &client;
            }
        }
        return nullptr;
    }
};

// And those of libpq.
struct PgClient
{
    char *(*getValue)(const void *result, int row, int column) = nullptr;
    int (*getLength)(const void *result, int row, int column) = nullptr;
    int (*getIsNull)(const void *result, int row, int column) = nullptr;
    int (*nFields)(const void *result) = nullptr;
    // For stopping a result the server is still sending (optional).
    void *(*getCancel)(void *conn) = nullptr;
    int (*cancel)(void *cancel, char *errorBuffer, int size) = nullptr;
    void (*freeCancel)(void *cancel) = nullptr;
    // For running a statement with parameters (optional).
    void *(*execParams)(void *conn, const char *command, int nParams, const unsigned int *types,
                        const char *const *values, const int *lengths, const int *formats, int resultFormat)
        = nullptr;
    int (*resultStatus)(const void *result) = nullptr;
    void (*clear)(void *result) = nullptr;

    static const PgClient *loaded()
    {
        static PgClient client;
        if (client.getValue)
            return &client;
#ifdef Q_OS_WIN
        const char *lib = "libpq.dll";
#else
        const char *lib = "libpq.so.5";
#endif
        PgClient c;
        if (!resolve(lib, "PQgetvalue", c.getValue) || !resolve(lib, "PQgetlength", c.getLength)
            || !resolve(lib, "PQgetisnull", c.getIsNull) || !resolve(lib, "PQnfields", c.nFields))
            return nullptr;
        if (!resolve(lib, "PQgetCancel", c.getCancel) || !resolve(lib, "PQcancel", c.cancel)
            || !resolve(lib, "PQfreeCancel", c.freeCancel))
            c.getCancel = nullptr;
        if (!resolve(lib, "PQexecParams", c.execParams) || !resolve(lib, "PQresultStatus", c.resultStatus)
            || !resolve(lib, "PQclear", c.clear))
            c.execParams = nullptr;
        client = c;
        return &client;
    }
};

// The driver's handle on the open result, when it is a pointer of one of
// those type names (Qt names it after the struct behind the typedef).
static void *resultPointer(const ScriptQuery &query, std::initializer_list<const char *> typeNames)
{
    if (!query.isOpen())
        return nullptr;
    const QVariant handle = query.resultHandle();
    const char *type = handle.isValid() ? handle.typeName() : nullptr;
    for (const char *name : typeNames)
        if (type && qstrcmp(type, name) == 0)
            return *static_cast<void *const *>(handle.constData());
    return nullptr;
}

std::unique_ptr<CsvTextRows> openServerTextRows(ScriptQuery &query)
{
    if (std::unique_ptr<CsvTextRows> rows = query.spilledRows())
        return rows;
    if (std::unique_ptr<CsvTextRows> rows = MySqlTextRows::open(query))
        return rows;
    return PgTextRows::open(query);
}

namespace {

using Kind = MySqlTextRows::Kind;

constexpr int mysqlTypeBit = 16; // MYSQL_TYPE_BIT

bool digitsAt(const char *p, int count)
{
    for (int i = 0; i < count; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    return true;
}

int numberAt(const char *p, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}

// yyyy-mm-dd naming a real date.
bool isoDateAt(const char *p)
{
    return digitsAt(p, 4) && p[4] == '-' && digitsAt(p + 5, 2) && p[7] == '-' && digitsAt(p + 8, 2)
        && QDate::isValid(numberAt(p, 4), numberAt(p + 5, 2), numberAt(p + 8, 2));
}

// hh:mm:ss of a time of day.
bool isoTimeAt(const char *p)
{
    return digitsAt(p, 2) && p[2] == ':' && digitsAt(p + 3, 2) && p[5] == ':' && digitsAt(p + 6, 2)
        && numberAt(p, 2) < 24 && numberAt(p + 3, 2) < 60 && numberAt(p + 6, 2) < 60;
}

// Whether the seconds the driver reads are the ones written: it rounds a
// fraction to milliseconds, so .9995 and more carries into the next second
// (and .999 is left to it to be sure).
bool fractionKeepsSecond(const char *p, qsizetype n)
{
    if (n == 0)
        return true;
    if (n < 2 || p[0] != '.' || !digitsAt(p + 1, int(n - 1)))
        return false;
    return !(n >= 4 && p[1] == '9' && p[2] == '9' && p[3] == '9');
}

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF), which the driver's conversion to QString and back keeps.
bool keptAsUtf8(const char *text, qsizetype n)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = p + n;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return false; // a leading byte-order mark is dropped by the driver
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= more || p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= more; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += more + 1;
    }
    return true;
}

// An integer as the driver reads it (with QString::toInt and its kin):
// nothing to change unless it has leading zeros (a ZEROFILL column).
bool plainInteger(const char *p, qsizetype n)
{
    const qsizetype sign = (n > 0 && p[0] == '-') ? 1 : 0;
    const qsizetype digits = n - sign;
    if (digits < 1 || digits > 20 || !digitsAt(p + sign, int(digits)))
        return false;
    if (p[sign] == '0') // "0" alone is plain; "-0" and "007" are not
        return digits == 1 && sign == 0;
    return true;
}

} // namespace

// How each field's text becomes the CSV's, by the type the driver gives
// it; false for a type the readers do not know.
static bool mysqlKinds(const std::vector<std::pair<QMetaType, int>> &fields, std::vector<Kind> &kinds)
{
    for (const auto &[type, sqlType] : fields) {
        switch (type.id()) {
        case QMetaType::Char:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: kinds.push_back(sqlType == mysqlTypeBit ? Kind::Bits : Kind::Integer); break;
        case QMetaType::Double:
            // Read at high precision: the driver gives the server's text.
            kinds.push_back(Kind::Plain);
            break;
        case QMetaType::QDate: kinds.push_back(Kind::Date); break;
        case QMetaType::QTime: kinds.push_back(Kind::Time); break;
        case QMetaType::QDateTime: kinds.push_back(Kind::DateTime); break;
        case QMetaType::QString:
        case QMetaType::QByteArray: kinds.push_back(Kind::Text); break;
        default: return false;
        }
    }
    return true;
}

static std::vector<std::pair<QMetaType, int>> fieldTypesOf(const ScriptQuery &query)
{
    std::vector<std::pair<QMetaType, int>> fields;
    for (int i = 0; i < query.fieldCount(); ++i)
        fields.emplace_back(query.fieldType(i), query.fieldSqlType(i));
    return fields;
}

std::unique_ptr<CsvTextRows> MySqlTextRows::open(ScriptQuery &query)
{
    // MYSQL_RES*: the result of a statement the driver ran without preparing it.
    void *result = resultPointer(query, {"st_mysql_res*", "MYSQL_RES*"});
    const MySqlClient *client = result ? MySqlClient::loaded() : nullptr;
    if (!client || int(client->numFields(result)) != query.fieldCount())
        return {};
    std::vector<Kind> kinds;
    if (!mysqlKinds(fieldTypesOf(query), kinds))
        return {};
    return std::unique_ptr<CsvTextRows>(new MySqlTextRows(query, *client, result, std::move(kinds)));
}

MySqlTextRows::MySqlTextRows(ScriptQuery &query, const MySqlClient &client, void *result, std::vector<Kind> kinds)
    : m_query(query), m_client(client), m_result(result), m_kinds(std::move(kinds))
{}

MySqlTextRows::~MySqlTextRows()
{
    if (!m_started)
        return;
    // The driver fetches its next row from the library's cursor and reads
    // the lengths of the library's current row, so both are put back in
    // step with it: after the last record.
    if (m_query.at() == QSql::BeforeFirstRow && !m_query.first())
        return;
    m_client.dataSeek(m_result, (unsigned long long)m_query.recordCount());
    m_query.next();
}

bool MySqlTextRows::next()
{
    if (!m_started) {
        m_client.dataSeek(m_result, 0);
        m_started = true;
    }
    m_row = m_client.fetchRow(m_result);
    m_lengths = m_row ? m_client.fetchLengths(m_result) : nullptr;
    return m_lengths != nullptr;
}

// The CSV's text of a field the server sent as text.
static QByteArrayView mysqlCsvText(Kind kind, const char *p, qsizetype n, QByteArray &scratch)
{
    if (!p)
        return {};
    const QByteArrayView raw(p, n);
    // Where the text does not pass unchanged, the value is built as the
    // driver builds it and written as the writer writes such a value.
    QVariant value;
    QMetaType type;
    switch (kind) {
    case Kind::Plain: return raw;
    case Kind::Text:
        if (keptAsUtf8(p, n))
            return raw;
        value = QString::fromUtf8(raw);
        type = QMetaType::fromType<QString>();
        break;
    case Kind::Integer:
        if (plainInteger(p, n))
            return raw;
        if (p[0] == '-')
            value = raw.toLongLong();
        else
            value = raw.toULongLong();
        type = value.metaType();
        break;
    case Kind::Bits: {
        qulonglong bits = 0;
        for (qsizetype k = 0; k < n; ++k)
            bits = (bits << 8) | static_cast<unsigned char>(p[k]);
        value = bits;
        type = value.metaType();
        break;
    }
    case Kind::Date:
        if (n == 10 && isoDateAt(p))
            return raw;
        value = QDate::fromString(QString::fromLatin1(raw), Qt::ISODate);
        type = value.metaType();
        break;
    case Kind::DateTime: {
        if (n >= 19 && isoDateAt(p) && p[10] == ' ' && isoTimeAt(p + 11) && fractionKeepsSecond(p + 19, n - 19))
            return raw.first(19);
        QString text = QString::fromLatin1(raw);
        if (text.size() == 14) // an old TIMESTAMP: yyyyMMddhhmmss
            text.insert(4, u'-').insert(7, u'-').insert(10, u'T').insert(13, u':').insert(16, u':');
        value = QDateTime::fromString(text, Qt::ISODate);
        type = value.metaType();
        break;
    }
    case Kind::Time: {
        if (n >= 8 && isoTimeAt(p) && fractionKeepsSecond(p + 8, n - 8))
            return raw.first(8);
        const QTime time = QTime::fromString(QString::fromLatin1(raw), Qt::ISODate);
        if (!time.isValid())
            return raw; // an interval past a day, or negative: the server's text
        value = time;
        type = value.metaType();
        break;
    }
    }
    scratch.resize(0);
    appendCsvText(scratch, value, type);
    return scratch;
}

QByteArrayView MySqlTextRows::text(int i)
{
    return mysqlCsvText(m_kinds[size_t(i)], m_row[i], m_row[i] ? qsizetype(m_lengths[i]) : 0, m_scratch);
}

namespace {

// The start of the client library's MYSQL_FIELD, the same in MariaDB
// Connector/C 3 and the MySQL 5.7/8 client.
struct MySqlFieldHead
{
    char *name, *orgName, *table, *orgTable, *db, *catalog, *def;
    unsigned long length, maxLength;
    unsigned int nameLength, orgNameLength, tableLength, orgTableLength, dbLength, catalogLength, defLength;
    unsigned int flags, decimals, charsetNumber;
    int type;
};

constexpr unsigned notNullFlag = 1, binaryFlag = 128, unsignedFlag = 32, autoIncrementFlag = 512;

// The type the Qt driver gives a field of a result it reads as text.
QMetaType driverTypeOf(int type, unsigned flags)
{
    const bool isUnsigned = flags & unsignedFlag;
    switch (type) {
    case 1: return QMetaType(isUnsigned ? QMetaType::UChar : QMetaType::Char);   // TINY
    case 2: return QMetaType(isUnsigned ? QMetaType::UShort : QMetaType::Short); // SHORT
    case 3:                                                                      // LONG
    case 9: return QMetaType(isUnsigned ? QMetaType::UInt : QMetaType::Int);     // INT24
    case 13: return QMetaType(QMetaType::Int);                                   // YEAR
    case 8: return QMetaType(isUnsigned ? QMetaType::ULongLong : QMetaType::LongLong);
    case 0:   // DECIMAL
    case 4:   // FLOAT
    case 5:   // DOUBLE
    case 246: // NEWDECIMAL
        return QMetaType(QMetaType::Double);
    case 10: return QMetaType(QMetaType::QDate);
    case 7:  // TIMESTAMP
    case 12: // DATETIME
        return QMetaType(QMetaType::QDateTime);
    case 249: // TINY_BLOB
    case 250: // MEDIUM_BLOB
    case 251: // LONG_BLOB
    case 252: // BLOB
    case 253: // VAR_STRING
    case 254: // STRING
    case 255: // GEOMETRY
        return QMetaType((flags & binaryFlag) ? QMetaType::QByteArray : QMetaType::QString);
    default: // TIME, BIT, ENUM, SET, JSON and the rest: text
        return QMetaType(QMetaType::QString);
    }
}

} // namespace

std::unique_ptr<MySqlStream> MySqlStream::execute(const QSqlDatabase &db, const QByteArray &statement)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    const char *typeName = handle.isValid() ? handle.typeName() : nullptr;
    if (!typeName || (qstrcmp(typeName, "MYSQL*") != 0 && qstrcmp(typeName, "st_mysql*") != 0))
        return {};
    void *mysql = *static_cast<void *const *>(handle.constData());
    const MySqlClient *client = mysql ? MySqlClient::loaded() : nullptr;
    if (!client)
        return {};
    std::unique_ptr<MySqlStream> stream(new MySqlStream(*client, mysql));
    auto failure = [&](const char *what) {
        return Error(QString::fromUtf8(client->errorText(mysql)) + QStringLiteral(" QMYSQL: ") + QLatin1String(what),
                     QStringLiteral("EDatabaseError"), ErrorKind::Database);
    };
    if (client->realQuery(mysql, statement.constData(), (unsigned long)statement.size()) != 0)
        throw failure("Unable to execute query");
    stream->m_result = client->useResult(mysql);
    if (!stream->m_result) {
        if (client->fieldCount(mysql) != 0)
            throw failure("Unable to store result");
        return stream;
    }
    std::vector<std::pair<QMetaType, int>> types;
    const unsigned count = client->numFields(stream->m_result);
    for (unsigned i = 0; i < count; ++i) {
        const auto *f = static_cast<const MySqlFieldHead *>(client->fetchFieldDirect(stream->m_result, i));
        QSqlField field(QString::fromUtf8(f->name), driverTypeOf(f->type, f->flags), QString::fromUtf8(f->table));
        field.setRequired(f->flags & notNullFlag);
        field.setLength(int(f->length));
        field.setPrecision(int(f->decimals));
        field.setSqlType(f->type);
        field.setAutoValue(f->flags & autoIncrementFlag);
        stream->m_record.append(field);
        types.emplace_back(field.metaType(), f->type);
    }
    mysqlKinds(types, stream->m_kinds); // every type the mapping gives is known
    return stream;
}

MySqlStream::~MySqlStream()
{
#ifndef Q_OS_WIN
    // Left on a failure or a cancel before the last row: rather than read
    // off the rest of a large result, the connection is cut (its owner
    // opens a new one for the next run).
    if (m_result && !m_done && std::uncaught_exceptions() > 0 && m_client.socketOf) {
        const int socket = m_client.socketOf(m_mysql);
        if (socket >= 0)
            ::shutdown(socket, SHUT_RDWR);
    }
#endif
    if (m_result)
        m_client.freeResult(m_result); // reads off the rows not fetched
    while (m_client.nextResult(m_mysql) == 0)
        if (void *more = m_client.storeResult(m_mysql))
            m_client.freeResult(more);
}

bool MySqlStream::next()
{
    if (!m_result)
        return false;
    m_row = m_client.fetchRow(m_result);
    if (!m_row) {
        m_lengths = nullptr;
        m_done = true;
        if (m_client.errorNumber(m_mysql) != 0)
            throw Error(QString::fromUtf8(m_client.errorText(m_mysql))
                            + QStringLiteral(" QMYSQL: Unable to fetch data"),
                        QStringLiteral("EDatabaseError"), ErrorKind::Database);
        return false;
    }
    m_lengths = m_client.fetchLengths(m_result);
    return m_lengths != nullptr;
}

QByteArrayView MySqlStream::text(int i)
{
    return mysqlCsvText(m_kinds[size_t(i)], m_row[i], m_row[i] ? qsizetype(m_lengths[i]) : 0, m_scratch);
}

// How each field of a PostgreSQL result is read, by type OID: the integers
// and numeric (read at high precision) are the server's text, and so are
// texts that stay the same as UTF-8.
static std::vector<PgTextRows::Kind> pgKinds(const QSqlRecord &record)
{
    using PgKind = PgTextRows::Kind;
    std::vector<PgKind> kinds;
    for (int i = 0; i < record.count(); ++i) {
        switch (record.field(i).typeID()) {
        case 20:   // int8
        case 21:   // int2
        case 23:   // int4
        case 1700: // numeric
            kinds.push_back(PgKind::Plain);
            break;
        case 25:   // text
        case 1042: // bpchar
        case 1043: // varchar
            kinds.push_back(PgKind::Text);
            break;
        case 1082: // date
            kinds.push_back(PgKind::Date);
            break;
        default: kinds.push_back(PgKind::Driver);
        }
    }
    return kinds;
}

// The CSV text of a value taken straight from a PostgreSQL result; false
// when the driver's value must give it.
static bool pgServerText(const PgClient &client, const void *result, int row, int i, PgTextRows::Kind kind,
                         QByteArrayView &text)
{
    using PgKind = PgTextRows::Kind;
    if (kind == PgKind::Driver)
        return false;
    if (client.getIsNull(result, row, i)) {
        text = {};
        return true;
    }
    const char *p = client.getValue(result, row, i);
    const qsizetype n = client.getLength(result, row, i);
    switch (kind) {
    case PgKind::Plain: text = QByteArrayView(p, n); return true;
    case PgKind::Text: text = QByteArrayView(p, n); return keptAsUtf8(p, n);
    case PgKind::Date: text = QByteArrayView(p, n); return n == 10 && isoDateAt(p);
    case PgKind::Driver: break;
    }
    return false;
}

std::unique_ptr<CsvTextRows> PgTextRows::open(ScriptQuery &query)
{
    // PGresult*: the driver keeps the whole result in it.
    void *result = resultPointer(query, {"pg_result*", "PGresult*"});
    const PgClient *client = result ? PgClient::loaded() : nullptr;
    if (!client || client->nFields(result) != query.fieldCount())
        return {};
    QSqlRecord record;
    for (int i = 0; i < query.fieldCount(); ++i) {
        QSqlField field(query.fieldName(i), query.fieldType(i));
        field.setSqlType(query.fieldSqlType(i));
        record.append(field);
    }
    return std::unique_ptr<CsvTextRows>(new PgTextRows(query, *client, result, pgKinds(record)));
}

PgTextRows::PgTextRows(ScriptQuery &query, const PgClient &client, void *result, std::vector<Kind> kinds)
    : m_query(query), m_client(client), m_result(result), m_kinds(std::move(kinds))
{
    for (int i = 0; i < query.fieldCount(); ++i)
        m_types.push_back(query.fieldType(i));
}

bool PgTextRows::next()
{
    if (!m_started) {
        m_started = true;
        return m_query.first();
    }
    return m_query.next();
}

QByteArrayView PgTextRows::text(int i)
{
    QByteArrayView text;
    if (pgServerText(m_client, m_result, m_query.at(), i, m_kinds[size_t(i)], text))
        return text;
    m_scratch.resize(0);
    appendCsvText(m_scratch, m_query.value(i), m_types[size_t(i)]);
    return m_scratch;
}

// The connection behind a Qt PostgreSQL database (PGconn*), or null.
static void *pgConnection(const QSqlDriver *driver)
{
    const QVariant handle = driver ? driver->handle() : QVariant();
    const char *type = handle.isValid() ? handle.typeName() : nullptr;
    if (!type || (qstrcmp(type, "pg_conn*") != 0 && qstrcmp(type, "PGconn*") != 0))
        return nullptr;
    return *static_cast<void *const *>(handle.constData());
}

bool declarePgCursor(const QSqlDatabase &db, const QByteArray &name, const QString &statement,
                     const QStringList &values)
{
    const PgClient *client = PgClient::loaded();
    void *conn = pgConnection(db.driver());
    if (!client || !client->execParams || !conn)
        return false;
    std::vector<QByteArray> texts;
    std::vector<const char *> pointers;
    texts.reserve(size_t(values.size()));
    for (const QString &value : values) {
        texts.push_back(value.toUtf8());
        pointers.push_back(texts.back().constData()); // never null: a text, not SQL NULL
    }
    const QByteArray command = "DECLARE " + name + " NO SCROLL CURSOR FOR " + statement.toUtf8();
    void *result = client->execParams(conn, command.constData(), int(pointers.size()), nullptr, pointers.data(),
                                      nullptr, nullptr, 0);
    const bool declared = result && client->resultStatus(result) == 1; // PGRES_COMMAND_OK
    if (result)
        client->clear(result);
    return declared;
}

DriverStream::DriverStream(QSqlQuery &query) : m_query(query), m_record(query.record())
{
    for (int i = 0; i < m_record.count(); ++i)
        m_types.push_back(m_record.field(i).metaType());
    m_valueTypes.resize(m_types.size());
    m_unseen = m_record.count();
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    const char *type = handle.isValid() ? handle.typeName() : nullptr;
    if (type && (qstrcmp(type, "pg_result*") == 0 || qstrcmp(type, "PGresult*") == 0)) {
        m_pg = PgClient::loaded();
        if (m_pg)
            m_kinds = pgKinds(m_record);
    }
}

DriverStream::~DriverStream()
{
    if (!m_done)
        cancel();
}

// Asks the server to stop the statement; the rows already on the way are
// then read off quickly by the driver when the query is closed.
void DriverStream::cancel()
{
    void *conn = m_pg && m_pg->getCancel && m_query.isForwardOnly() ? pgConnection(m_query.driver()) : nullptr;
    if (!conn)
        return;
    if (void *request = m_pg->getCancel(conn)) {
        char error[256] = {};
        m_pg->cancel(request, error, int(sizeof error));
        m_pg->freeCancel(request);
    }
}

bool DriverStream::next()
{
    if (m_done)
        return false;
    if (!m_query.next()) {
        m_done = true;
        m_result = nullptr;
        const QSqlError error = m_query.lastError();
        if (error.isValid())
            throw Error(error.text(), QStringLiteral("EDatabaseError"), ErrorKind::Database);
        return false;
    }
    if (m_pg) {
        // One row a result in single-row mode; the driver replaces it as it
        // moves on.
        const QVariant handle = m_query.result()->handle();
        m_result = handle.isValid() ? *static_cast<void *const *>(handle.constData()) : nullptr;
    }
    if (m_unseen > 0) {
        for (int i = 0; i < int(m_types.size()); ++i) {
            if (!m_valueTypes[size_t(i)].isValid() && !m_query.isNull(i)) {
                m_valueTypes[size_t(i)] = m_query.value(i).metaType();
                --m_unseen;
            }
        }
    }
    return true;
}

QByteArrayView DriverStream::text(int i)
{
    QByteArrayView text;
    if (m_result && !m_kinds.empty()) {
        // Single-row mode has the row at 0; a driver that fell back to
        // holding the result has it at the cursor.
        const int row = m_query.isForwardOnly() ? 0 : m_query.at();
        if (pgServerText(*m_pg, m_result, row, i, m_kinds[size_t(i)], text))
            return text;
    }
    if (m_query.isNull(i))
        return {};
    m_scratch.resize(0);
    appendCsvText(m_scratch, m_query.value(i), m_types[size_t(i)]);
    // Never a null view: an empty text is not SQL NULL.
    return QByteArrayView(m_scratch.constData(), m_scratch.size());
}

} // namespace qv
