#include "platform/SecretProtector.h"

#include "util/Error.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// dpapi.h needs the types windows.h declares.
#include <dpapi.h>

namespace qv {

namespace {

const QString ErrorType = QStringLiteral("ESecretError");

// Ties the protected bytes to this program: another program of the same
// user that calls DPAPI without it cannot read them by accident.
const char Entropy[] = "Quorvalindex stored password";

DATA_BLOB blobOf(const QByteArray &bytes)
{
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.constData()));
    return blob;
}

QByteArray takeBlob(DATA_BLOB &blob)
{
    QByteArray bytes(reinterpret_cast<const char *>(blob.pbData), static_cast<qsizetype>(blob.cbData));
    ::SecureZeroMemory(blob.pbData, blob.cbData);
    ::LocalFree(blob.pbData);
    return bytes;
}

// The Windows data-protection API under the current user's logon
// credentials: only this user on this machine (or the user's roaming
// profile) can unprotect the value. No key file of our own.
class DpapiProtector : public SecretProtector
{
public:
    QString protect(const QString &password) const override
    {
        if (password.isEmpty())
            return QString();
        QByteArray plain = password.toUtf8();
        const QByteArray entropy(Entropy);
        DATA_BLOB in = blobOf(plain);
        DATA_BLOB salt = blobOf(entropy);
        DATA_BLOB result{};
        const BOOL ok = ::CryptProtectData(&in, L"Quorvalindex", &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                                           &result);
        ::SecureZeroMemory(plain.data(), static_cast<SIZE_T>(plain.size()));
        if (!ok)
            throw Error(QStringLiteral("The password cannot be protected for this user (Windows error %1).")
                            .arg(::GetLastError()),
                        ErrorType);
        return StoredPrefix + QString::fromLatin1(takeBlob(result).toBase64());
    }

    QString unprotect(const QString &stored) const override
    {
        if (stored.isEmpty())
            return QString();
        if (!isProtectedForm(stored))
            return decodeOldForm(stored);
        const auto bytes = QByteArray::fromBase64Encoding(stored.mid(StoredPrefix.size()).toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes || bytes.decoded.isEmpty())
            throw Error(QStringLiteral("A stored password is damaged; enter the password again."), ErrorType);
        const QByteArray entropy(Entropy);
        DATA_BLOB in = blobOf(bytes.decoded);
        DATA_BLOB salt = blobOf(entropy);
        DATA_BLOB result{};
        if (!::CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &result))
            throw Error(QStringLiteral("A stored password cannot be unprotected by this user; enter the password "
                                       "again."),
                        ErrorType);
        QByteArray plain = takeBlob(result);
        const QString text = QString::fromUtf8(plain);
        ::SecureZeroMemory(plain.data(), static_cast<SIZE_T>(plain.size()));
        return text;
    }
};

} // namespace

std::unique_ptr<SecretProtector> SecretProtector::create(const QString &)
{
    return std::make_unique<DpapiProtector>();
}

} // namespace qv
