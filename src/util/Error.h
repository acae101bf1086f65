#pragma once

#include <QString>
#include <stdexcept>

namespace qv {

// The one error type of the program. It carries the failing component's
// message and a type name for the "Exception class name = " log line.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message, const QString &typeName = QStringLiteral("EQuorvalindexError"))
        : std::runtime_error(message.toStdString()), m_message(message), m_typeName(typeName)
    {
    }

    const QString &message() const { return m_message; }
    const QString &typeName() const { return m_typeName; }

private:
    QString m_message;
    QString m_typeName;
};

} // namespace qv
