#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>

namespace qv {

class AppCore;
class Clock;
class SecretProtector;

// One finding of the self-check: what was looked at and either how it is,
// or what is wrong and what to do about it. Never holds a password.
struct SelfCheckLine
{
    bool ok = true;
    QString subject; // "service http://...", "folder Export", ...
    QString text;

    // "OK    subject: text" or "FAIL  subject: text"
    QString display() const;
};

// What the self-check looks at, copied from the core so that the checking
// itself (network, database, disk) can run on any thread. Passwords stay in
// their stored (protected) form until the moment of use.
struct SelfCheckInput
{
    struct Service
    {
        QString id;
        QString address;
        QString userName;
        QString storedPassword;
        QStringList uploadUrls;
        QString provider;
        QString dbHost;
        QString dbPort;
        QString dbUser;
        QString dbStoredPassword;
        QString dbName;
        QStringList scriptTexts; // the stored script documents
    };
    QList<Service> services;
    QString defaultUser;
    QString defaultStoredPassword;
    QString appDir; // with a trailing separator

    // A server clock further than this from the machine's is reported:
    // the run stamps and file ids come from the server.
    std::chrono::minutes clockTolerance{5};
    std::chrono::milliseconds connectTimeout{10000};
    // Archives and CSV files older than this do not count as recent.
    int recentDays = 31;
};

// Takes the input from the core; call it on the core's thread.
SelfCheckInput selfCheckInput(AppCore &core);

// Checks every service address and its credentials, the upload addresses,
// each service's database (connection, the tables its scripts read, the
// server's clock), the application folders and their free space, and the key
// of the stored passwords. Blocks until done; nothing is written except a
// probe file in each folder, which is removed again. Each clear password met
// on the way is masked in the lines, whatever a server's message holds.
QList<SelfCheckLine> runSelfCheck(const SelfCheckInput &input, const SecretProtector &secrets, const Clock &clock);

// A table a script reads, as written after FROM or JOIN: its dotted parts
// without quotes, and which of them were quoted.
struct SqlTableName
{
    QStringList parts;
    QList<bool> quoted;
    QString written() const;
};

// Best effort: the tables named after FROM and JOIN in a SELECT text. Names
// inside comments and strings, subqueries in FROM, table functions, the
// names of WITH queries and the FROM of EXTRACT(... FROM ...) and alike are
// not tables and are left out. Each name once, in order of appearance.
QList<SqlTableName> tableNamesInSql(const QString &sql);

} // namespace qv
