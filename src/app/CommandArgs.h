#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "util/Error.h"

namespace qv {

class AppCore;

// Wrong arguments: the command line ends with status 2 and points to --help.
class UsageError : public Error
{
public:
    explicit UsageError(const QString &message) : Error(message, ErrorKind::Usage) {}
};

// Pops options from a command's argument list.
class CommandArgs
{
public:
    explicit CommandArgs(QStringList args) : m_args(std::move(args)) {}

    std::optional<QString> take(const QString &option)
    {
        const qsizetype i = m_args.indexOf(option);
        if (i < 0)
            return std::nullopt;
        if (i + 1 >= m_args.size())
            throw UsageError(option + QStringLiteral(" needs a value"));
        const QString value = m_args.at(i + 1);
        m_args.remove(i, 2);
        return value;
    }
    QStringList takeAll(const QString &option)
    {
        QStringList values;
        while (auto v = take(option))
            values << *v;
        return values;
    }
    bool flag(const QString &option) { return m_args.removeAll(option) > 0; }
    QString positional(const QString &what)
    {
        if (m_args.isEmpty() || m_args.first().startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("missing ") + what);
        return m_args.takeFirst();
    }
    std::optional<QString> optionalPositional()
    {
        if (m_args.isEmpty() || m_args.first().startsWith(QLatin1String("--")))
            return std::nullopt;
        return m_args.takeFirst();
    }
    // What is left, in order.
    QStringList rest() const { return m_args; }
    void finish() const
    {
        if (!m_args.isEmpty())
            throw UsageError(QStringLiteral("unexpected argument: ") + m_args.first());
    }

private:
    QStringList m_args;
};

// Writes what a command left pending in the stores. A writing command calls
// it before it reports success: a save that fails throws, and the command
// fails. The same command runs in its own process and in a running instance,
// which must not be shut down for it.
void saveCommandChanges(AppCore &core);

} // namespace qv
