#pragma once

#include <QString>
#include <memory>

namespace qv {

// Keeps stored passwords in the user's protected form. Stored values carry
// the marker StoredPrefix followed by Base64 of the protected bytes; values
// written by older versions are Base64 of the password itself and are still
// read. A value that is neither throws qv::Error: the caller never gets
// made-up credentials. Messages never contain the password.
class SecretProtector
{
public:
    static const QString StoredPrefix; // "qvsec1:"

    virtual ~SecretProtector() = default;

    virtual QString protect(const QString &password) const = 0;
    // The plain password of a stored value; "" gives "".
    virtual QString unprotect(const QString &stored) const = 0;

    static bool isProtectedForm(const QString &stored) { return stored.startsWith(StoredPrefix); }

    // The platform's protector. keyFolder: where a per-user key lives, when
    // the platform needs one ("" = the user's configuration folder).
    static std::unique_ptr<SecretProtector> create(const QString &keyFolder = QString());

protected:
    // The older form: Base64 of the password's UTF-8 bytes.
    static QString decodeOldForm(const QString &stored);
};

} // namespace qv
