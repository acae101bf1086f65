#include "run/ServerTextRows.h"

#include "platform/Platform.h"
#include "run/ScriptQuery.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <initializer_list>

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
                && resolve(lib, "mysql_data_seek", c.dataSeek) && resolve(lib, "mysql_num_fields", c.numFields)) {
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

std::unique_ptr<CsvTextRows> MySqlTextRows::open(ScriptQuery &query)
{
    // MYSQL_RES*: the result of a statement the driver ran without preparing it.
    void *result = resultPointer(query, {"st_mysql_res*", "MYSQL_RES*"});
    const MySqlClient *client = result ? MySqlClient::loaded() : nullptr;
    if (!client || int(client->numFields(result)) != query.fieldCount())
        return {};
    std::vector<Kind> kinds;
    for (int i = 0; i < query.fieldCount(); ++i) {
        switch (query.fieldType(i).id()) {
        case QMetaType::Char:
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            kinds.push_back(query.fieldSqlType(i) == mysqlTypeBit ? Kind::Bits : Kind::Integer);
            break;
        case QMetaType::Double:
            // Read at high precision: the driver gives the server's text.
            kinds.push_back(Kind::Plain);
            break;
        case QMetaType::QDate: kinds.push_back(Kind::Date); break;
        case QMetaType::QTime: kinds.push_back(Kind::Time); break;
        case QMetaType::QDateTime: kinds.push_back(Kind::DateTime); break;
        case QMetaType::QString:
        case QMetaType::QByteArray: kinds.push_back(Kind::Text); break;
        default: return {};
        }
    }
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

QByteArrayView MySqlTextRows::text(int i)
{
    const char *p = m_row[i];
    if (!p)
        return {};
    const qsizetype n = qsizetype(m_lengths[i]);
    const QByteArrayView raw(p, n);
    // Where the text does not pass unchanged, the value is built as the
    // driver builds it and written as the writer writes such a value.
    QVariant value;
    QMetaType type;
    switch (m_kinds[i]) {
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
    m_scratch.resize(0);
    appendCsvText(m_scratch, value, type);
    return m_scratch;
}

std::unique_ptr<CsvTextRows> PgTextRows::open(ScriptQuery &query)
{
    // PGresult*: the driver keeps the whole result in it.
    void *result = resultPointer(query, {"pg_result*", "PGresult*"});
    const PgClient *client = result ? PgClient::loaded() : nullptr;
    if (!client || client->nFields(result) != query.fieldCount())
        return {};
    // By type OID: the integers and numeric (read at high precision) are the
    // server's text, and so are texts that stay the same as UTF-8.
    std::vector<Kind> kinds;
    for (int i = 0; i < query.fieldCount(); ++i) {
        switch (query.fieldSqlType(i)) {
        case 20:   // int8
        case 21:   // int2
        case 23:   // int4
        case 1700: // numeric
            kinds.push_back(Kind::Plain);
            break;
        case 25:   // text
        case 1042: // bpchar
        case 1043: // varchar
            kinds.push_back(Kind::Text);
            break;
        case 1082: // date
            kinds.push_back(Kind::Date);
            break;
        default: kinds.push_back(Kind::Driver);
        }
    }
    return std::unique_ptr<CsvTextRows>(new PgTextRows(query, *client, result, std::move(kinds)));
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
    const int row = m_query.at();
    if (m_kinds[i] != Kind::Driver) {
        if (m_client.getIsNull(m_result, row, i))
            return {};
        const char *p = m_client.getValue(m_result, row, i);
        const qsizetype n = m_client.getLength(m_result, row, i);
        switch (m_kinds[i]) {
        case Kind::Plain: return QByteArrayView(p, n);
        case Kind::Text:
            if (keptAsUtf8(p, n))
                return QByteArrayView(p, n);
            break;
        case Kind::Date:
            if (n == 10 && isoDateAt(p))
                return QByteArrayView(p, n);
            break;
        case Kind::Driver: break;
        }
    }
    m_scratch.resize(0);
    appendCsvText(m_scratch, m_query.value(i), m_types[size_t(i)]);
    return m_scratch;
}

} // namespace qv
