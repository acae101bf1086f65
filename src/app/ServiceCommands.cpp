/*
 * Turns the arguments of the service commands into calls on the core's ServiceController, and the
 * answers into text and an exit status. Each command runs its body inside guarded(), takes what it
 * knows out of an Options object, then calls finish() to reject whatever is left before it touches
 * a service. Wrong usage and failed work travel as exceptions of two types, which guarded() maps
 * to the statuses 2 and 1.
 */
#include "app/ServiceCommands.h"

#include <QFile>
#include <optional>

#include "app/AppCore.h"
#include "app/ServiceController.h"
#include "catalog/CatalogTree.h"
#include "data/Records.h"
#include "run/DatabaseProbe.h"
#include "util/Error.h"

namespace qv {

namespace {

// Kept apart from Error so that guarded() can tell a wrong command line from a failed command.
struct UsageProblem
{
    QString message;
};

// Pops options from the arguments of one command.
class Options
{
public:
    explicit Options(QStringList args) : m_args(std::move(args)) {}

    std::optional<QString> take(const QString &option)
    {
        const qsizetype i = m_args.indexOf(option);
        if (i < 0)
            return std::nullopt;
        if (i + 1 >= m_args.size())
            throw UsageProblem{option + QStringLiteral(" needs a value")};
        const QString value = m_args.at(i + 1);
        m_args.remove(i, 2);
        // Checked after the first pair is gone: with --port 1 --port 2 the pair at index 0 is
        // removed, the second --port is still found, and the command is refused instead of one
        // value silently winning.
        if (m_args.contains(option))
            throw UsageProblem{option + QStringLiteral(" is given twice")};
        return value;
    }
    // For options that may repeat: --upload A --upload B gives A, B in the order typed, and an
    // absent option gives an empty list.
    QStringList takeAll(const QString &option)
    {
        QStringList values;
        qsizetype i;
        while ((i = m_args.indexOf(option)) >= 0) {
            if (i + 1 >= m_args.size())
                throw UsageProblem{option + QStringLiteral(" needs a value")};
            values << m_args.at(i + 1);
            m_args.remove(i, 2);
        }
        return values;
    }
    // Removes every occurrence, so a repeated flag counts the same as a single one.
    bool flag(const QString &option) { return m_args.removeAll(option) > 0; }
    QString positional(const QString &what)
    {
        // Looks at the first remaining argument alone, so the positional must stand before the
        // options: in set-service --port 1 X that argument is --port, and SERVICE is reported
        // missing.
        if (m_args.isEmpty() || m_args.first().startsWith(QLatin1String("--")))
            throw UsageProblem{QStringLiteral("missing ") + what};
        return m_args.takeFirst();
    }
    // Must come after all the take calls, since an option not yet taken would be reported as
    // unexpected.
    void finish() const
    {
        if (!m_args.isEmpty())
            throw UsageProblem{QStringLiteral("unexpected argument: ") + m_args.first()};
    }

private:
    QStringList m_args;
};

int usageFailure(QTextStream &err, const QString &message)
{
    err << "quorvalindex: " << message << "\n(see quorvalindex --help)" << Qt::endl;
    return 2;
}

int failure(QTextStream &err, const QString &message)
{
    err << "quorvalindex: " << message << Qt::endl;
    return 1;
}

// Passwords never come from the argument list: the first line of a file.
QString readPasswordFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read the password file %1: %2").arg(path, f.errorString()));
    // One line is read, as UTF-8. The loop strips its line end, LF or CR LF, but keeps trailing
    // spaces as part of the password. An empty file gives an empty password.
    QString password = QString::fromUtf8(f.readLine());
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    return password;
}

void requireService(AppCore &core, const QString &serviceId)
{
    if (!core.catalog().findService(serviceId))
        throw Error(QStringLiteral("No service \"%1\" is registered (see: quorvalindex services)").arg(serviceId));
}

// Runs a command body; usage problems give 2, errors 1.
template<typename Body>
int guarded(QTextStream &err, Body body)
{
    try {
        return body();
    } catch (const UsageProblem &p) {
        return usageFailure(err, p.message);
    } catch (const Error &e) {
        return failure(err, e.message());
    }
}

} // namespace

int runTestConnectionCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err)
{
    return guarded(err, [&] {
        Options options(args);
        const QString serviceId = options.positional(QStringLiteral("SERVICE"));
        options.finish();
        requireService(core, serviceId);
        const databaseprobe::Outcome outcome = core.services().testConnection(serviceId);
        if (!outcome.connected)
            return failure(err, QStringLiteral("Connection failed! ") + outcome.error);
        out << "Connection successful!" << Qt::endl;
        // A connection can succeed and still carry an error text; it is shown as a message and the
        // status stays 0.
        if (!outcome.error.isEmpty())
            err << "quorvalindex: " << outcome.error << Qt::endl;
        for (const QString &name : outcome.databases)
            out << name << Qt::endl;
        return 0;
    });
}

int runSetServiceCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err)
{
    return guarded(err, [&] {
        Options options(args);
        const QString serviceId = options.positional(QStringLiteral("SERVICE"));
        ServiceChanges changes;
        const QStringList uploads = options.takeAll(QStringLiteral("--upload"));
        // Left unset when no --upload is given, because an empty list would count as a change to
        // the stored addresses.
        if (!uploads.isEmpty())
            changes.uploadUrls = uploads;
        changes.provider = options.take(QStringLiteral("--provider"));
        changes.address = options.take(QStringLiteral("--host"));
        changes.port = options.take(QStringLiteral("--port"));
        changes.user = options.take(QStringLiteral("--user"));
        changes.database = options.take(QStringLiteral("--database"));
        const std::optional<QString> passwordFile = options.take(QStringLiteral("--password-file"));
        changes.restUser = options.take(QStringLiteral("--service-user"));
        const std::optional<QString> restPasswordFile = options.take(QStringLiteral("--service-password-file"));
        const bool test = options.flag(QStringLiteral("--test"));
        options.finish();

        // --test is not counted: alone it changes nothing, so set-service X --test is a usage
        // problem.
        const bool anything = changes.uploadUrls || changes.provider || changes.address || changes.port || changes.user
            || changes.database || passwordFile || changes.restUser || restPasswordFile;
        if (!anything)
            throw UsageProblem{QStringLiteral("set-service needs at least one property to change")};
        if (changes.provider && !databaseprobe::providerNames().contains(*changes.provider))
            throw UsageProblem{QStringLiteral("--provider must be one of: ")
                               + databaseprobe::providerNames().join(QStringLiteral(", "))};
        requireService(core, serviceId);
        if (passwordFile)
            changes.password = readPasswordFile(*passwordFile);
        if (restPasswordFile)
            changes.restPassword = readPasswordFile(*restPasswordFile);

        core.services().setServiceProperties(serviceId, changes, test);
        // Looked up again after the save, so that the line shows what the catalog now holds rather
        // than what was typed.
        const ScriptService &service = *core.catalog().findService(serviceId)->service();
        // The multi-argument arg() fills all places in one pass, so a %1 inside a user or database
        // name is not taken for a place.
        out << "Saved " << serviceId << ": "
            << (service.provider.isEmpty()
                    ? QStringLiteral("(no database)")
                    : QStringLiteral("%1 %2@%3:%4/%5")
                          .arg(service.provider, service.dbUser, service.dbHost, service.dbPort, service.dbName))
            << ", upload to " << service.uploadUrls.join(QStringLiteral(", ")) << Qt::endl;
        return 0;
    });
}

int runRemoveServiceCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err)
{
    return guarded(err, [&] {
        Options options(args);
        const QString serviceId = options.positional(QStringLiteral("SERVICE"));
        const bool keep = options.flag(QStringLiteral("--keep-history"));
        const bool drop = options.flag(QStringLiteral("--drop-history"));
        options.finish();
        // With neither flag drop is false and the history stays, so --keep-history just spells out
        // the default.
        if (keep && drop)
            throw UsageProblem{QStringLiteral("--keep-history and --drop-history exclude each other")};
        requireService(core, serviceId);
        core.services().removeService(serviceId, drop);
        out << "Removed " << serviceId << (drop ? " with its upload history" : "") << Qt::endl;
        return 0;
    });
}

} // namespace qv
