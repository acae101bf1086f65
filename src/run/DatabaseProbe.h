#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace qv {

class ScriptConnection;
class ScriptService;

// What the connection window's "Test connection" and the test-connection
// command do: connect with a service's database settings and list the
// databases the server holds. Every call makes and drops a connection of
// its own, so it may run on any thread (the window runs it off the main
// thread to stay responsive).
namespace databaseprobe {

// The entries as typed; the password in clear, used only to connect.
struct Settings
{
    QString provider; // "Access", "MySQL", "ODBC", "Oracle", "PostgreSQL", "SQL Server"
    QString address;
    QString port;
    QString user;
    QString password;
    QString database; // for PostgreSQL the database to log in to; others list without one
};

// The first entry missing for a connection, in the order the window checks
// them: provider, address, port, user.
struct MissingEntry
{
    enum class Field { Provider, Address, Port, User };
    Field field;
    QString message; // the window's text, e.g. "กรุณาระบุ Server address!"
};
std::optional<MissingEntry> missingEntry(const Settings &settings);

struct Outcome
{
    bool connected = false;
    QString error;         // the database layer's own reason when not connected
    QStringList databases; // as the server lists them
};

// Connects (no login prompt, no database chosen where the product allows
// it) and lists the server's databases. Never throws; the password never
// appears in the error.
Outcome connectAndListDatabases(const Settings &settings);

// The same with a registered service's stored settings, exactly as its
// scripts connect (the stored database chosen). decoder: the clear form of
// the stored password.
Outcome testService(const ScriptService &service, const std::function<QString(const QString &)> &decoder);

// The six provider names, and whether this computer has what each needs.
QStringList providerNames();
// Empty when the provider can be used here; otherwise what to install.
QString unavailableReason(const QString &provider);

} // namespace databaseprobe
} // namespace qv
