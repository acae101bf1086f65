/*
 * Tests whether the program can work where it runs and reports the findings as lines marked OK or
 * FAIL, with advice on failures. Settings and catalog are first copied into a plain input, which a
 * Checker works through: the key for stored passwords, then each service with its upload addresses
 * and database, then the folders and disk space. The checks share one list of lines and one list
 * of clear passwords, which are masked out of the lines as the last step. To test the database
 * user's rights, a small token scanner picks the table names out of the scripts' SQL, and each
 * plain name is tried with a query that fetches no rows.
 */
#include "app/SelfCheck.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <optional>

#include "app/AppCore.h"
#include "catalog/ScriptDocument.h"
#include "catalog/ScriptKind.h"
#include "data/Records.h"
#include "net/CurlSession.h"
#include "platform/SecretProtector.h"
#include "run/DatabaseProduct.h"
#include "run/ScriptConnection.h"
#include "run/ScriptRunner.h"
#include "service/ScriptServiceClient.h"
#include "service/ServiceAddress.h"
#include "service/ServiceCredentials.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/TextHelpers.h"

namespace qv {

// Both marks are padded to six characters, so the subjects line up in a column: "OK    free space:
// ..." above "FAIL  free space: ...".
QString SelfCheckLine::display() const
{
    return (ok ? QStringLiteral("OK    ") : QStringLiteral("FAIL  ")) + subject + QStringLiteral(": ") + text;
}

// Writes the name for messages and as the key for spotting duplicates; the text sent to a server
// comes from quotedName instead. Quoted parts get double quotes whatever style the script used, so
// `my table` in backticks shows as "my table". value(i) yields false past the end of the list, so
// a part without a flag counts as unquoted.
QString SqlTableName::written() const
{
    QStringList shown;
    for (qsizetype i = 0; i < parts.size(); ++i)
        shown << (quoted.value(i) ? QLatin1Char('"') + parts.at(i) + QLatin1Char('"') : parts.at(i));
    return shown.join(QLatin1Char('.'));
}

// --- table names in SQL --------------------------------------------------------

namespace {

// The text is the name itself for Word and Quoted, without its quotes. Strings and numbers carry a
// fixed placeholder, since the scanner needs to know only that something stands there.
struct Token
{
    enum Type { Word, Quoted, Open, Close, Comma, Dot, Other };
    Type type;
    QString text;
};

// A digit cannot start a word, which is why tokenize can handle numbers in a branch of their own
// after this test.
bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}
// Digits and "$" count from the second character on, so a name such as v$session stays one token.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Just enough of SQL's lexical rules to find names: comments and strings
// are skipped, quoted identifiers in the styles of the supported products
// ("x", `x`, [x]) become one token.
QList<Token> tokenize(const QString &sql)
{
    QList<Token> tokens;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Expects i on the opening quote and leaves it just past the closing one. If the closing quote
    // is missing, the rest of the text becomes the name and i ends beyond n, which the loops here
    // allow for by testing i < n.
    auto closeQuoted = [&](QChar close) {
        const qsizetype start = ++i;
        QString text;
        while (i < n) {
            if (sql.at(i) == close) {
                // A doubled quote stands for one such character within the name: "a""b" gives a"b.
                // Without this step the name would end at the first of the two and a second name
                // would begin.
                if (close != QLatin1Char(']') && i + 1 < n && sql.at(i + 1) == close) { // doubled quote
                    text += close;
                    i += 2;
                    continue;
                }
                break;
            }
            text += sql.at(i++);
        }
        Q_UNUSED(start);
        ++i;
        return text;
    };
    while (i < n) {
        const QChar c = sql.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            // Stops on the line break, not after it; the next round skips it as white space. A
            // script's line breaks must therefore survive until here, or one such comment would
            // swallow the rest of the SQL.
            while (i < n && sql.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql.at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('\'')) {
            ++i;
            while (i < n) {
                // Both 'it''s' and 'it\'s' are read as one string. A word like FROM inside a
                // string must not reach the scanner, which would take the next word for a table.
                if (sql.at(i) == QLatin1Char('\\')) {
                    i += 2;
                } else if (sql.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < n && sql.at(i + 1) == QLatin1Char('\'')) {
                        i += 2;
                        continue;
                    }
                    break;
                } else {
                    ++i;
                }
            }
            ++i;
            // The string leaves a token behind, so that the words on either side of it do not
            // become neighbours.
            tokens.append({Token::Other, QStringLiteral("''")});
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`')) {
            tokens.append({Token::Quoted, closeQuoted(c)});
        } else if (c == QLatin1Char('[')) {
            tokens.append({Token::Quoted, closeQuoted(QLatin1Char(']'))});
        } else if (isWordStart(c)) {
            const qsizetype start = i;
            while (i < n && isWordChar(sql.at(i)))
                ++i;
            // Keywords are not told apart here and the case is kept; the scanner decides by
            // position and by isKeyword what a word means.
            tokens.append({Token::Word, sql.mid(start, i - start)});
        } else if (c.isDigit()) {
            // Takes the dots along, so 1.5e3 is one token and its dot is not mistaken for the one
            // that joins a schema and a table.
            while (i < n && (isWordChar(sql.at(i)) || sql.at(i) == QLatin1Char('.')))
                ++i;
            tokens.append({Token::Other, QStringLiteral("0")});
        } else {
            const Token::Type type = c == QLatin1Char('(') ? Token::Open
                : c == QLatin1Char(')')                    ? Token::Close
                : c == QLatin1Char(',')                    ? Token::Comma
                : c == QLatin1Char('.')                    ? Token::Dot
                                                           : Token::Other;
            tokens.append({type, QString(c)});
            ++i;
        }
    }
    return tokens;
}

// Only a bare word can be a keyword: a column or table quoted as "from" is a Quoted token and
// never matches. The comparison ignores case.
bool isKeyword(const Token &t, const char *word)
{
    return t.type == Token::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

// Words that end a FROM item: what follows a table there is an alias only
// when it is none of these.
bool endsFromItem(const Token &t)
{
    // The entries must be in lower case, because the word is lowered before the lookup. In "FROM
    // orders WHERE ..." the entry "where" keeps WHERE from being taken for the alias of orders.
    // readItem also uses the set to refuse a keyword where a table name should stand.
    static const QSet<QString> words = {
        "where",     "group",  "order",       "having", "limit",    "union",         "except",    "intersect",
        "join",      "inner",  "left",        "right",  "full",     "cross",         "natural",   "outer",
        "on",        "using",  "window",      "for",    "offset",   "fetch",         "partition", "use",
        "force",     "ignore", "tablesample", "into",   "with",     "straight_join", "select",    "lateral",
        "returning", "set",    "values",      "lock",   "procedure"};
    return t.type == Token::Word && words.contains(t.text.toLower());
}

// Finds tables by position alone, without a full parse: a name counts when it stands where a FROM
// or JOIN expects one. An object serves one statement, since the names found and the WITH names
// pile up in its fields.
class TableNameScanner
{
public:
    explicit TableNameScanner(QList<Token> tokens) : m_t(std::move(tokens)) {}

    QList<SqlTableName> scan()
    {
        // Must come first: add() drops the names of WITH queries, and it can do so only if they
        // are known before the first FROM is read.
        collectWithQueryNames();
        // Each open parenthesis says whether it holds a query (whose FROM
        // names tables) or an expression such as EXTRACT(YEAR FROM d).
        QList<bool> inQuery{true};
        for (qsizetype i = 0; i < m_t.size(); ++i) {
            const Token &t = m_t.at(i);
            if (t.type == Token::Open) {
                const bool afterFromOrJoin = i > 0
                    && (isKeyword(m_t.at(i - 1), "from") || isKeyword(m_t.at(i - 1), "join"));
                // "(SELECT" and "(WITH" open a query. A parenthesis right after FROM or JOIN
                // counts as well, so that a JOIN within it is still read.
                const bool query = i + 1 < m_t.size()
                    && (isKeyword(m_t.at(i + 1), "select") || isKeyword(m_t.at(i + 1), "with"));
                inQuery.append(query || afterFromOrJoin);
            } else if (t.type == Token::Close) {
                // The entry for the statement itself is never removed, so a surplus ")" in the
                // text cannot empty the list and last() stays valid.
                if (inQuery.size() > 1)
                    inQuery.removeLast();
            } else if (inQuery.last() && (isKeyword(t, "from") || isKeyword(t, "join"))) {
                // "a IS DISTINCT FROM b" compares values.
                if (i > 0 && isKeyword(m_t.at(i - 1), "distinct"))
                    continue;
                // Commas continue a FROM but not a JOIN. In "FROM a x, b y JOIN c" the FROM yields
                // a and b, passing the aliases x and y, and stops at JOIN; the scan then comes to
                // JOIN itself and reads c.
                const bool list = isKeyword(t, "from");
                // Reading ahead uses a separate position and leaves i alone. The scan thus still
                // walks through the tokens just read, which is how the FROM inside a subquery gets
                // its turn.
                qsizetype at = i + 1;
                while (readItem(at) && list && at < m_t.size() && m_t.at(at).type == Token::Comma)
                    ++at;
            }
        }
        return m_names;
    }

private:
    // Reads one FROM item at `at`; moves past the table name and its alias.
    // False when the item is no table name.
    bool readItem(qsizetype &at)
    {
        // ONLY and LATERAL may stand before the item and are not part of its name.
        while (at < m_t.size() && (isKeyword(m_t.at(at), "only") || isKeyword(m_t.at(at), "lateral")))
            ++at;
        // A subquery: the scan finds its tables on its own way through.
        if (at < m_t.size() && m_t.at(at).type == Token::Open) {
            // Passing the whole subquery and its alias brings `at` to a possible comma: in "FROM
            // (SELECT 1) s, orders" the list goes on to orders.
            skipParentheses(at);
            skipAlias(at);
            return true;
        }
        SqlTableName name;
        while (at < m_t.size()) {
            const Token &t = m_t.at(at);
            // Anything but a name ends the item, and nothing is recorded. A quoted word is
            // accepted whatever it says, since quoting takes away its meaning as a keyword.
            if ((t.type != Token::Word && t.type != Token::Quoted) || (t.type == Token::Word && endsFromItem(t)))
                return false;
            name.parts << t.text;
            name.quoted << (t.type == Token::Quoted);
            ++at;
            // A dot means another part follows: shop.orders gives the parts "shop" and "orders",
            // each with its own quoted flag. The two lists must grow together, as they are read by
            // the same index.
            if (at < m_t.size() && m_t.at(at).type == Token::Dot) {
                ++at;
                continue;
            }
            break;
        }
        if (name.parts.isEmpty())
            return false;
        // In "FROM generate_series(1, 10) g" the name belongs to a function, which cannot be tried
        // as a table. Its arguments are passed over so that the alias and a following comma are
        // still found.
        if (at < m_t.size() && m_t.at(at).type == Token::Open)
            skipParentheses(at); // a table function
        else
            add(name);
        skipAlias(at);
        return true;
    }

    // Expects `at` on an opening parenthesis and moves it past the matching one, counting nested
    // pairs. If the match is missing, `at` ends at the size of the list, so callers must test the
    // bounds before they read on.
    void skipParentheses(qsizetype &at) const
    {
        int depth = 0;
        for (; at < m_t.size(); ++at) {
            if (m_t.at(at).type == Token::Open)
                ++depth;
            else if (m_t.at(at).type == Token::Close && --depth == 0) {
                ++at;
                return;
            }
        }
    }

    // Handles "orders AS o", "orders o" and plain "orders", where nothing is skipped. Without it
    // the comma in "FROM orders o, items i" would not be seen and items would be missed.
    void skipAlias(qsizetype &at) const
    {
        if (at < m_t.size() && isKeyword(m_t.at(at), "as"))
            ++at;
        if (at < m_t.size()
            && (m_t.at(at).type == Token::Quoted || (m_t.at(at).type == Token::Word && !endsFromItem(m_t.at(at)))))
            ++at;
    }

    // Keeps the order of first appearance and drops repeats with the same spelling and quoting.
    // Only a single unquoted part is compared with "dual" and the WITH names: shop.x remains a
    // table even when x is also a WITH query.
    void add(const SqlTableName &name)
    {
        if (name.parts.size() == 1 && !name.quoted.first()) {
            const QString lower = name.parts.first().toLower();
            if (lower == QLatin1String("dual") || m_withNames.contains(lower))
                return;
        }
        for (const SqlTableName &seen : m_names) {
            if (seen.parts == name.parts && seen.quoted == name.quoted)
                return;
        }
        m_names << name;
    }

    // "WITH x AS (...)" and "..., y (a, b) AS (...)": x and y are queries of
    // the statement, not tables.
    void collectWithQueryNames()
    {
        // The shortest match is three tokens long, a name, AS and "(", hence the bound i + 2. The
        // word WITH itself is not required; the pattern alone decides, which also catches the
        // second and later queries of a list.
        for (qsizetype i = 0; i + 2 < m_t.size(); ++i) {
            if (m_t.at(i).type != Token::Word && m_t.at(i).type != Token::Quoted)
                continue;
            qsizetype j = i + 1;
            if (m_t.at(j).type == Token::Open) { // a column list
                // For "y (a, b) AS (" this walks from the first "(" to the ")" and then steps onto
                // AS. An unclosed list takes j beyond the end, which the bounds test below
                // catches.
                while (j < m_t.size() && m_t.at(j).type != Token::Close)
                    ++j;
                ++j;
            }
            if (j + 1 < m_t.size() && isKeyword(m_t.at(j), "as") && m_t.at(j + 1).type == Token::Open)
                m_withNames.insert(m_t.at(i).text.toLower());
        }
    }

    QList<Token> m_t;
    QList<SqlTableName> m_names;
    // Held in lower case; add() lowers a name before it looks here.
    QSet<QString> m_withNames;
};

} // namespace

// Works on the text alone and asks no server, so a name in the result may belong to no existing
// table. Names keep the script's case and quoting, which quotedName needs to fold them correctly.
QList<SqlTableName> tableNamesInSql(const QString &sql)
{
    return TableNameScanner(tokenize(sql)).scan();
}

// --- the checks ----------------------------------------------------------------

namespace {

// A server's message as a sentence, so that our advice can follow it.
QString sentence(QString message)
{
    // " access denied " becomes "access denied."; a message that already ends in a full stop gets
    // no second one, and an empty message stays empty rather than turning into a lone stop.
    message = message.trimmed();
    if (!message.isEmpty() && !message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    return message;
}

// Holds references to its input, secrets and clock, so these must outlive it. It is made for one
// run: lines, passwords and probe results gather in its fields and are not reset.
class Checker
{
public:
    Checker(const SelfCheckInput &input, const SecretProtector &secrets, const Clock &clock)
        : m_in(input), m_secrets(secrets), m_clock(clock)
    {}

    // The order of the calls is the order of the report. Masking has to stay last, since it works
    // on the finished lines and needs the passwords that the earlier checks gathered.
    QList<SelfCheckLine> run()
    {
        checkKey();
        for (const SelfCheckInput::Service &service : m_in.services) {
            checkService(service);
            for (const QString &url : service.uploadUrls)
                checkUpload(service, url);
            checkDatabase(service);
        }
        checkFolders();
        maskPasswords();
        return m_lines;
    }

private:
    void pass(const QString &subject, const QString &text) { m_lines.append({true, subject, text}); }
    void fail(const QString &subject, const QString &text) { m_lines.append({false, subject, text}); }

    // The clear password of a stored value; remembered so that no line can
    // carry it. nullopt when the key cannot unprotect it.
    std::optional<QString> clearPassword(const QString &stored)
    {
        try {
            const QString clear = m_secrets.unprotect(stored);
            if (!clear.isEmpty())
                m_clearPasswords << clear;
            return clear;
        } catch (const Error &) {
            return std::nullopt;
        }
    }

    // Tries each stored password that is in protected form, the default one included. Values in
    // another form need no key and are passed over; if none is protected, the check passes and
    // says so.
    void checkKey()
    {
        const QString subject = QStringLiteral("key for stored passwords");
        QStringList stored;
        for (const SelfCheckInput::Service &s : m_in.services)
            stored << s.storedPassword << s.dbStoredPassword;
        stored << m_in.defaultStoredPassword;
        int protectedCount = 0;
        for (const QString &value : std::as_const(stored)) {
            if (!SecretProtector::isProtectedForm(value))
                continue;
            ++protectedCount;
            try {
                const QString clear = m_secrets.unprotect(value);
                if (!clear.isEmpty())
                    m_clearPasswords << clear;
            } catch (const Error &e) {
                // Ends at the first value that cannot be read, so the report carries one line
                // about the key instead of one per password. The database check still reports its
                // own unreadable password by service.
                fail(subject,
                     sentence(e.message())
                         + QStringLiteral(" Run the program as the user who stored the passwords, or enter "
                                          "them again (service properties, set-default-service)."));
                return;
            }
        }
        pass(subject,
             protectedCount ? QStringLiteral("readable; %1 stored password(s) can be used").arg(protectedCount)
                            : QStringLiteral("no stored password needs it"));
    }

    // Starts out as a failure, so a path that leaves early, such as an exception, needs to set
    // only the message. The message stays empty on success.
    struct Probe
    {
        bool ok = false;
        bool tls = false;      // the address is https
        bool tlsFault = false; // the failure is the certificate or the TLS handshake
        QString message;
    };

    // Connects (and for https completes a verified TLS handshake) without
    // sending a request.
    Probe probe(const QString &url)
    {
        // Each address is tried once per run, and failures are remembered too: a collector shared
        // by five services costs one connection, or one timeout, instead of five.
        if (const auto it = m_probes.constFind(url); it != m_probes.constEnd())
            return *it;
        Probe result;
        // Decides only the wording. An address without a scheme is taken as http by fromUserInput
        // and so is not reported as verified.
        result.tls = QUrl::fromUserInput(url).scheme() == QLatin1String("https");
        try {
            CurlSession session;
            session.startRequest();
            const QByteArray bytes = url.toUtf8();
            curl_easy_setopt(session.handle(), CURLOPT_URL, bytes.constData());
            // With this option curl stops once the connection and, for https, the TLS handshake
            // are done. An upload address can therefore be tested without sending it anything.
            curl_easy_setopt(session.handle(), CURLOPT_CONNECT_ONLY, 1L);
            // curl_easy_setopt takes variable arguments and reads this one as a long, so the count
            // must be cast to exactly that type.
            curl_easy_setopt(session.handle(), CURLOPT_CONNECTTIMEOUT_MS, long(m_in.connectTimeout.count()));
            const CURLcode code = curl_easy_perform(session.handle());
            result.ok = code == CURLE_OK;
            if (!result.ok) {
                result.message = session.errorText(code);
                // These codes point to certificates or the handshake rather than the network, and
                // probeFailure gives different advice for them. Other codes, such as a refused
                // connection or a timeout, get the advice on address and network.
                result.tlsFault = code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR
                    || code == CURLE_SSL_CERTPROBLEM || code == CURLE_SSL_CACERT_BADFILE
                    || code == CURLE_SSL_ISSUER_ERROR || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
            }
        } catch (const Error &e) {
            result.message = e.message();
        }
        m_probes.insert(url, result);
        return result;
    }

    // `what` names the other side in the advice, "service" or "collector". Passing both texts to
    // one arg() call matters: they are filled in together, so a "%2" inside curl's message would
    // not be replaced.
    static QString probeFailure(const Probe &p, const QString &what)
    {
        if (p.tlsFault)
            return QStringLiteral("TLS could not be verified (%1). The server needs a certificate this machine "
                                  "trusts; install its CA in the system's store or ask the %2's administrator.")
                .arg(p.message, what);
        return QStringLiteral("does not accept a connection (%1). Check the address and the network, and that the "
                              "%2 is running.")
            .arg(p.message, what);
    }

    // Goes in three steps, and a failure at one ends the check with a single line: connect, work
    // out the credentials, then request the service's information. The probe comes first so that
    // an unreachable server is not reported as a fault of the credentials.
    void checkService(const SelfCheckInput::Service &s)
    {
        ScriptServiceClient client(s.address);
        const QString subject = QStringLiteral("service ")
            + CurlSession::displayUrl(ServiceAddress::normalize(s.address));
        const Probe p = probe(client.infoUrl());
        if (!p.ok) {
            fail(subject, probeFailure(p, QStringLiteral("service")));
            return;
        }
        ServiceCredentials credentials;
        try {
            // Gets the service's own user and stored password along with the default ones, so the
            // advice on failure names both places where they can be entered.
            credentials = serviceCredentials(s.userName, s.storedPassword, settingsFor(), m_secrets);
        } catch (const Error &e) {
            fail(subject,
                 QStringLiteral("answers, but its credentials cannot be used: %1 Enter the service's user "
                                "and password again in the service's properties, or the default ones "
                                "(set-default-service).")
                     .arg(sentence(e.message())));
            return;
        }
        try {
            // Noted before the request is sent, so that the password is also masked in an error
            // text that the request brings back.
            if (!credentials.password.isEmpty())
                m_clearPasswords << credentials.password;
            // With neither a user nor a password the client is left without credentials, and the
            // request goes out as it is.
            if (!credentials.userName.isEmpty() || !credentials.password.isEmpty())
                client.setCredentials(credentials.userName, credentials.password);
            client.http().setConnectTimeout(m_in.connectTimeout);
            const ScriptServiceClient::InfoReply reply = client.info();
            const int status = reply.response.statusCode;
            const QString tls = p.tls ? QStringLiteral(", TLS verified") : QString();
            if (reply.ok()) {
                // With https the line reads "answers, TLS verified; credentials accepted"; with
                // http the middle part is empty.
                pass(subject, QStringLiteral("answers%1; credentials accepted").arg(tls));
            } else if (status == 401 || status == 403) {
                // 401 and 403 mean the address is right and the server is up, so the advice
                // concerns the user and password. Other statuses, for example 404, lead to the
                // advice on the address below.
                fail(subject,
                     QStringLiteral("answers%1 but refuses the credentials (status %2). Enter the service's "
                                    "user and password again in the service's properties, or set the "
                                    "default ones (set-default-service).")
                         .arg(tls)
                         .arg(status));
            } else {
                fail(subject,
                     QStringLiteral("answers with status %1 %2 instead of its information. Check the "
                                    "address, or ask the service's administrator.")
                         .arg(status)
                         .arg(reply.response.statusText));
            }
        } catch (const Error &e) {
            fail(subject,
                 sentence(e.message()) + QStringLiteral(" Check the address, or ask the service's administrator."));
        }
    }

    // Wraps the two default credentials in the settings type that serviceCredentials takes; the
    // other settings keep their initial values. The password is passed on in its stored form.
    AppSettings settingsFor() const
    {
        AppSettings settings;
        settings.defaultUser = m_in.defaultUser;
        settings.defaultPassword = m_in.defaultStoredPassword;
        return settings;
    }

    // Tests the connection only and sends no upload, so a pass does not show that the collector
    // would accept a file. A blank address yields no line at all.
    void checkUpload(const SelfCheckInput::Service &s, const QString &url)
    {
        if (url.trimmed().isEmpty())
            return;
        Q_UNUSED(s);
        const QString subject = QStringLiteral("upload address ") + CurlSession::displayUrl(url);
        const Probe p = probe(url);
        if (p.ok)
            pass(subject,
                 p.tls ? QStringLiteral("accepts a connection, TLS verified") : QStringLiteral("accepts a connection"));
        else
            fail(subject, probeFailure(p, QStringLiteral("collector")));
    }

    // Opens one connection and uses it for the table and clock checks too; both need it, so
    // neither runs when connecting fails. A service with no provider, host and database name
    // counts as having no database, which is a pass.
    void checkDatabase(const SelfCheckInput::Service &s)
    {
        const QString subject = QStringLiteral("database of ")
            + CurlSession::displayUrl(ServiceAddress::normalize(s.address));
        if (s.provider.isEmpty() && s.dbHost.isEmpty() && s.dbName.isEmpty()) {
            pass(subject, QStringLiteral("none is set for this service"));
            return;
        }
        ScriptService record;
        record.provider = s.provider;
        record.dbHost = s.dbHost;
        record.dbPort = s.dbPort;
        record.dbUser = s.dbUser;
        record.dbPassword = s.dbStoredPassword;
        record.dbName = s.dbName;
        // Builds text such as "MySQL report@db1:3306/sales" for the messages. The colon appears
        // only with a port, and an empty provider is shown as MySQL. The password is left out.
        const QString where = QStringLiteral("%1 %2@%3%4/%5")
                                  .arg(s.provider.isEmpty() ? QStringLiteral("MySQL") : s.provider, s.dbUser, s.dbHost,
                                       s.dbPort.isEmpty() ? QString() : QLatin1Char(':') + s.dbPort, s.dbName);
        // Unprotected here, ahead of connecting, so that an unreadable password gets its own
        // advice and is not mistaken for a wrong one.
        const std::optional<QString> password = clearPassword(s.dbStoredPassword);
        if (!password) {
            fail(subject,
                 QStringLiteral("the stored password of %1 cannot be unprotected; enter it again in the "
                                "service's properties.")
                     .arg(where));
            return;
        }
        ScriptConnection connection;
        try {
            const QString clear = *password;
            // The function given to applySettings ignores the stored value and returns the
            // password that was unprotected above, so the key is not used a second time.
            connection.applySettings(record, [clear](const QString &) { return clear; });
            connection.connect();
        } catch (const Error &e) {
            fail(subject,
                 QStringLiteral("cannot connect to %1: %2 Check the database settings in the service's "
                                "properties (address, port, user, password, database) and that the server "
                                "is running.")
                     .arg(where, sentence(e.message())));
            return;
        }
        pass(subject, QStringLiteral("connects to ") + where);
        checkTables(s, subject, connection);
        checkServerClock(subject, connection);
    }

    // The name quoted for the connected product, or nullopt when it is no
    // plain name (a script document comes from outside).
    static std::optional<QString> quotedName(const SqlTableName &name, const QSqlDriver *driver,
                                             std::optional<DatabaseProduct> product)
    {
        // Up to three parts are accepted, as in database.schema.table; a longer name is reported
        // as not tried.
        if (name.parts.isEmpty() || name.parts.size() > 3)
            return std::nullopt;
        QStringList quoted;
        for (qsizetype i = 0; i < name.parts.size(); ++i) {
            QString part = name.parts.at(i);
            if (part.isEmpty() || part.size() > 128)
                return std::nullopt;
            for (const QChar c : std::as_const(part)) {
                // Names go into the statement as text, since SQL has no placeholder for a table.
                // Refusing quotes, brackets, backslashes and control characters keeps a name from
                // ending its own quoting early.
                if (c.category() == QChar::Other_Control || c == QLatin1Char('"') || c == QLatin1Char('`')
                    || c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('\\'))
                    return std::nullopt;
            }
            // Quoting keeps the case: fold an unquoted name as the product
            // would have.
            if (!name.quoted.value(i)) {
                if (product == DatabaseProduct::PostgreSql)
                    part = part.toLower();
                else if (product == DatabaseProduct::Oracle)
                    part = part.toUpper();
            }
            // Each part is quoted by itself and the dots are added afterwards, so they remain
            // separators between the parts.
            quoted << driver->escapeIdentifier(part, QSqlDriver::TableName);
        }
        return quoted.join(QLatin1Char('.'));
    }

    // Gathers the distinct table names from the service's query scripts, then tries each one. A
    // table that cannot be read adds a FAIL line but does not stop the others, so one run shows
    // all the missing rights.
    void checkTables(const SelfCheckInput::Service &s, const QString &subject, ScriptConnection &connection)
    {
        std::optional<QStringList> tables; // asked once, when a document needs them
        QList<SqlTableName> names;
        QSet<QString> seen; // as written
        for (const QString &text : s.scriptTexts) {
            if (text.isEmpty())
                continue;
            const ScriptDocument document(text);
            QString result;
            try {
                // The document decides whether it needs the list of tables by calling the
                // function. The list is then kept for the following documents; if reading it
                // throws, nothing is kept and the next document that needs it asks again.
                result = document.checkResult([&]() {
                    if (!tables)
                        tables = connection.tableNames();
                    return *tables;
                });
            } catch (const Error &) {
                continue; // the script list shows that fault itself
            }
            const ScriptKind kind = scriptKindOf(result);
            // Only scripts of the Query kind have their SQL searched for tables.
            if (kind != ScriptKind::Query)
                continue;
            for (const SqlTableName &name : tableNamesInSql(document.sqlFor(result))) {
                // Compares the written form, so a table named by twenty scripts is tried once.
                // Orders and orders differ here and are both tried, since a product may treat them
                // as two tables.
                if (!seen.contains(name.written())) {
                    seen.insert(name.written());
                    names << name;
                }
            }
        }
        QSqlDatabase db = connection.database();
        const std::optional<DatabaseProduct> product = databaseProductFromName(connection.providerName());
        int readable = 0;
        QStringList skipped;
        for (const SqlTableName &name : std::as_const(names)) {
            const std::optional<QString> quoted = quotedName(name, db.driver(), product);
            if (!quoted) {
                // Such a name is never sent to the server; it is listed in a line of its own at
                // the end.
                skipped << name.written();
                continue;
            }
            // WHERE 1=0 rather than LIMIT 0: every supported product reads it,
            // and no row is fetched.
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT 1 FROM %1 WHERE 1=0").arg(*quoted))) {
                ++readable;
                continue;
            }
            fail(subject,
                 QStringLiteral("the report user %1 cannot read the table %2 that the scripts name: %3 Grant "
                                "the user SELECT on it, or check that the unit's database is the one the "
                                "scripts are written for.")
                     .arg(s.dbUser, name.written(), sentence(query.lastError().text())));
        }
        if (names.isEmpty())
            pass(subject, QStringLiteral("the scripts name no tables to try"));
        else if (readable == names.size() - skipped.size() && readable > 0)
            pass(subject, QStringLiteral("the report user can read the %1 table(s) the scripts name").arg(readable));
        if (!skipped.isEmpty())
            pass(subject, QStringLiteral("not tried, not plain table names: ") + skipped.join(QStringLiteral(", ")));
    }

    // Compares the server's time with this machine's, because runs are stamped with the former. A
    // failed query, a query without a row and a value that is no date each end the check with a
    // FAIL line.
    void checkServerClock(const QString &subject, ScriptConnection &connection)
    {
        // The same question a run asks for its stamp.
        QSqlQuery query(connection.database());
        // next() has to follow exec(): the query stands before its first row until then, and
        // value(0) would have nothing to read.
        if (!query.exec(ScriptRunner::probeSql()) || !query.next()) {
            fail(subject,
                 QStringLiteral("the server's date and time cannot be read: %1 Runs take their stamp from "
                                "it; check the database user's rights.")
                     .arg(sentence(query.lastError().text())));
            return;
        }
        const QDateTime server = query.value(0).toDateTime();
        if (!server.isValid()) {
            fail(subject, QStringLiteral("the server gave no date and time; runs take their stamp from it."));
            return;
        }
        // Positive when the server is behind: server 12:00:00 and here 12:03:00 give 180, shown as
        // "180 s behind". A server three minutes ahead gives -180, shown as "180 s ahead of". Both
        // are judged by their absolute value.
        const qint64 seconds = server.secsTo(m_clock.now());
        // Brought to seconds to match the difference: a tolerance of 5 minutes becomes 300, and a
        // difference of exactly 300 still passes.
        const qint64 tolerance = std::chrono::duration_cast<std::chrono::seconds>(m_in.clockTolerance).count();
        const QString difference = QStringLiteral("%1 s %2")
                                       .arg(qAbs(seconds))
                                       .arg(seconds >= 0 ? QStringLiteral("behind") : QStringLiteral("ahead of"));
        if (qAbs(seconds) <= tolerance) {
            pass(subject,
                 QStringLiteral("server clock within %1 min of this machine's (%2 it)")
                     .arg(m_in.clockTolerance.count())
                     .arg(difference));
        } else {
            fail(subject,
                 QStringLiteral("server clock is %1 this machine's (server %2, here %3). File ids and run "
                                "stamps come from the server: set the clock of the server or of this "
                                "machine right (time synchronisation).")
                     .arg(difference, server.toString(Qt::ISODate), m_clock.now().toString(Qt::ISODate)));
        }
    }

    // --- folders --------------------------------------------------------------

    void checkFolders()
    {
        // The application folder is tested first because its result decides how a missing Data
        // folder is judged: a pass if the folder could be made there, otherwise a failure. Export
        // and Tmp must exist in either case.
        const QString app = QDir::cleanPath(m_in.appDir);
        const bool appWritable = checkWritable(QStringLiteral("application folder"), app, false);
        for (const char *name : {"Export", "Tmp", "Data"}) {
            const QString path = QDir(app).filePath(QString::fromLatin1(name));
            // Data is made when the first input is saved.
            checkWritable(QStringLiteral("folder ") + QString::fromLatin1(name), path,
                          qstrcmp(name, "Data") == 0 && appWritable);
        }
        checkFreeSpace(app);
    }

    // Adds exactly one line and returns whether the folder can be used. True is also returned for
    // a folder that is allowed to be missing.
    bool checkWritable(const QString &subject, const QString &path, bool mayBeMissing)
    {
        const QFileInfo info(path);
        const QString shown = QDir::toNativeSeparators(path);
        if (!info.exists() && mayBeMissing) {
            pass(subject, shown + QStringLiteral(" is made when first needed; the application folder is writable"));
            return true;
        }
        // Reached by a missing folder that must exist and by a file that bears the folder's name;
        // the message tells the two apart.
        if (!info.isDir()) {
            fail(subject,
                 QStringLiteral("%1 is %2. Remove what is in the way and start the program again, which "
                                "makes the folder.")
                     .arg(shown, info.exists() ? QStringLiteral("not a folder") : QStringLiteral("missing")));
            return false;
        }
        // Writing is the only sure test: permissions, ACLs and read-only
        // mounts all have their say.
        QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".qv-check-XXXXXX")));
        // Written data may wait in a buffer, so without flush() a full disk could go unnoticed
        // here. The temporary file gets a unique name in place of the X's and is removed when the
        // object goes out of scope.
        if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush()) {
            fail(subject,
                 QStringLiteral("%1 cannot be written: %2. Give the user who runs the program the right to "
                                "write there.")
                     .arg(shown, probe.errorString()));
            return false;
        }
        pass(subject, shown + QStringLiteral(" is writable"));
        return true;
    }

    // The largest result archive or CSV file of the last weeks, as the size
    // the next run may need again; nothing recent: 0.
    QFileInfo largestRecentFile(const QString &app) const
    {
        // An empty QFileInfo has size 0 and does not exist. The first recent file with any content
        // replaces it, while empty files never do, and callers recognise "nothing found" by
        // exists().
        QFileInfo largest;
        const QDateTime since = m_clock.now().addDays(-m_in.recentDays);
        const std::pair<const char *, const char *> places[] = {{"Export", "*.zip"}, {"Tmp", "*.csv"}};
        for (const auto &[folder, pattern] : places) {
            // Looks at the files directly in each folder and does not go into subfolders.
            QDirIterator it(QDir(app).filePath(QString::fromLatin1(folder)), {QString::fromLatin1(pattern)},
                            QDir::Files);
            while (it.hasNext()) {
                const QFileInfo f(it.next());
                if (f.lastModified() >= since && f.size() > largest.size())
                    largest = f;
            }
        }
        return largest;
    }

    void checkFreeSpace(const QString &app)
    {
        const QString subject = QStringLiteral("free space");
        const QFileInfo largest = largestRecentFile(app);
        // A result is on disk twice while it is packed (CSV and archive).
        constexpr qint64 Floor = 1024 * 1024;
        // A largest recent result of 300 MB asks for 600 MB. One of 100 KB would ask for 200 KB,
        // so the floor of 1 MB applies, as it does when there is no recent result.
        const qint64 needed = std::max<qint64>(Floor, 2 * (largest.exists() ? largest.size() : 0));
        const QString basis = largest.exists() ? QStringLiteral("twice the largest recent result, %1 (%2)")
                                                     .arg(formatByteSize(largest.size()), largest.fileName())
                                               : QStringLiteral("no recent result to go by");
        // Folders on the same volume share its free space, so each volume is reported once, under
        // the first folder found on it. A folder on a mount of its own gets its own line.
        QSet<QString> volumes;
        // The empty name stands for the application folder itself. Folders that do not exist are
        // passed over here, as checkFolders has already reported on them.
        for (const char *name : {"", "Export", "Tmp", "Data"}) {
            const QString path = QDir(app).filePath(QString::fromLatin1(name));
            if (!QFileInfo(path).isDir())
                continue;
            const QStorageInfo storage(path);
            if (!storage.isValid() || volumes.contains(storage.rootPath()))
                continue;
            volumes.insert(storage.rootPath());
            const qint64 free = storage.bytesAvailable();
            const QString shown = QDir::toNativeSeparators(path);
            if (free >= needed)
                pass(subject,
                     QStringLiteral("%1 free for %2; %3 needed, %4")
                         .arg(formatByteSize(free), shown, formatByteSize(needed), basis));
            else
                fail(subject,
                     QStringLiteral("only %1 free for %2; %3 needed, %4. Free some space on %5.")
                         .arg(formatByteSize(std::max<qint64>(free, 0)), shown, formatByteSize(needed), basis,
                              QDir::toNativeSeparators(storage.rootPath())));
        }
    }

    // Runs over subjects as well as texts, since addresses and server messages may end up in
    // either. Passwords of four characters or more are replaced wherever they occur, even inside a
    // longer word.
    void maskPasswords()
    {
        // Too short a password would mask ordinary words; such a password
        // never reaches a message of ours in the first place.
        for (SelfCheckLine &line : m_lines) {
            for (const QString &password : std::as_const(m_clearPasswords)) {
                if (password.size() >= 4) {
                    line.text.replace(password, QStringLiteral("****"));
                    line.subject.replace(password, QStringLiteral("****"));
                }
            }
        }
    }

    const SelfCheckInput &m_in;
    const SecretProtector &m_secrets;
    const Clock &m_clock;
    // Filled through pass() and fail() in the order of the checks.
    QList<SelfCheckLine> m_lines;
    // Clear text, kept only so that maskPasswords can find it in the lines; it must not be written
    // anywhere else.
    QStringList m_clearPasswords;
    // Keyed by the address exactly as given to probe().
    QHash<QString, Probe> m_probes;
};

} // namespace

// Copies what the checks need out of the core, so that they run without the catalog. Passwords are
// copied in their stored form; unprotecting them is left to the checks, which report a failure.
SelfCheckInput selfCheckInput(AppCore &core)
{
    SelfCheckInput input;
    input.appDir = core.appDir();
    input.defaultUser = core.settings().defaultUser;
    input.defaultStoredPassword = core.settings().defaultPassword;
    for (const auto &node : core.catalog().services()) {
        const ScriptService *s = node->service();
        // Nodes without a service record have nothing to check.
        if (!s)
            continue;
        SelfCheckInput::Service service;
        service.id = s->id;
        // A service without an address of its own is reached by its id, which then serves as the
        // address.
        service.address = s->address.isEmpty() ? s->id : s->address;
        service.userName = s->userName;
        service.storedPassword = s->password;
        service.uploadUrls = s->uploadUrls;
        service.provider = s->provider;
        service.dbHost = s->dbHost;
        service.dbPort = s->dbPort;
        service.dbUser = s->dbUser;
        service.dbStoredPassword = s->dbPassword;
        service.dbName = s->dbName;
        for (const Script *script : s->scripts())
            service.scriptTexts << script->sqlLines.join(QLatin1Char('\n'));
        input.services << service;
    }
    return input;
}

// Creates a new Checker for the call, so nothing is carried over from an earlier run and addresses
// are probed afresh. The arguments need to live only until it returns.
QList<SelfCheckLine> runSelfCheck(const SelfCheckInput &input, const SecretProtector &secrets, const Clock &clock)
{
    return Checker(input, secrets, clock).run();
}

} // namespace qv
