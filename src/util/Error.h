#pragma once

#include <QString>
#include <stdexcept>

namespace qv {

// What went wrong, in the terms a caller acts on: the command line picks its
// exit status from it and a window its way of showing it; never parsed from
// message text.
enum class ErrorKind {
    General,      // anything not listed below
    Usage,        // wrong arguments or a request that makes no sense here
    FolderLocked, // another live process works on the application folder
    Busy,         // another job is running and this one was refused
    Cancelled,    // the user (or shutdown) cancelled the job
    Io,           // a file or folder could not be read or written
    Network,      // a service or upload address could not be reached or refused
    Database,     // the unit's database failed
    Data,         // a store file, answer or document could not be read
};

// The one error type of the program. It carries the failing component's
// message, a type name for the "Exception class name = " log line, and the
// kind of failure.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message, const QString &typeName = QStringLiteral("EQuorvalindexError"),
                   ErrorKind kind = ErrorKind::General)
        : std::runtime_error(message.toStdString()), m_message(message), m_typeName(typeName), m_kind(kind)
    {}
    Error(const QString &message, ErrorKind kind) : Error(message, QStringLiteral("EQuorvalindexError"), kind) {}

    const QString &message() const { return m_message; }
    const QString &typeName() const { return m_typeName; }
    ErrorKind kind() const { return m_kind; }

private:
    QString m_message;
    QString m_typeName;
    ErrorKind m_kind;
};

// The result of a command that can fail without throwing: either done, or
// not done with a reason a person can read.
struct CommandOutcome
{
    bool ok = true;
    ErrorKind kind = ErrorKind::General;
    QString message;

    static CommandOutcome done() { return {}; }
    static CommandOutcome failed(const QString &message, ErrorKind kind = ErrorKind::General)
    {
        return {false, kind, message};
    }
    static CommandOutcome failed(const Error &e) { return {false, e.kind(), e.message()}; }
    explicit operator bool() const { return ok; }
};

} // namespace qv
