/*
 * Seals passwords with libsodium under a key file that is made when a password is first protected.
 * protect() stores a fresh nonce and the sealed bytes as Base64 behind the marker; unprotect()
 * takes the same layout apart and passes unmarked values to the older reader. Both fetch the key
 * through loadKey(), but only protect() may create it. Failures are thrown as Error.
 */
#include "platform/SecretProtector.h"

#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

const QString ErrorType = QStringLiteral("ESecretError");

// libsodium secretbox under a random key kept in a file that only the user
// can read: the closest thing on Linux to a per-user protected store.
class SodiumProtector : public SecretProtector
{
public:
    explicit SodiumProtector(const QString &keyFolder) : m_folder(keyFolder)
    {
        if (m_folder.isEmpty())
            m_folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                           .filePath(QStringLiteral("quorvalindex"));
        // A repeated sodium_init() returns 1, so only a negative result is a failure.
        if (sodium_init() < 0)
            throw Error(QStringLiteral("The crypto library cannot start."), ErrorType);
    }

    QString protect(const QString &password) const override
    {
        // An empty password stays empty and needs no key file; unprotect() mirrors this.
        if (password.isEmpty())
            return QString();
        const QByteArray key = loadKey(true);
        const QByteArray plain = password.toUtf8();
        // Layout: nonce (24 bytes), then MAC (16), then ciphertext as long as the password. An
        // 8-byte password gives 48 bytes, or 64 Base64 characters.
        QByteArray out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
        auto *nonce = reinterpret_cast<unsigned char *>(out.data());
        // A nonce must not repeat under one key. Being random, it also makes the same password
        // look different each time it is stored.
        randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char *>(plain.data()), quint64(plain.size()), nonce,
                              reinterpret_cast<const unsigned char *>(key.data()));
        return StoredPrefix + QString::fromLatin1(out.toBase64());
    }

    QString unprotect(const QString &stored) const override
    {
        if (stored.isEmpty())
            return QString();
        if (!isProtectedForm(stored))
            return decodeOldForm(stored);
        const auto bytes = QByteArray::fromBase64Encoding(stored.mid(StoredPrefix.size()).toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        const qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
        // Anything shorter than nonce and MAC would give a negative size for the plain buffer
        // below.
        if (!bytes || bytes.decoded.size() < overhead)
            throw Error(QStringLiteral("A stored password is damaged; enter the password again."), ErrorType);
        // Never creates a key here: a new one could not open a value sealed with the old.
        const QByteArray key = loadKey(false);
        QByteArray plain(bytes.decoded.size() - overhead, '\0');
        const auto *nonce = reinterpret_cast<const unsigned char *>(bytes.decoded.constData());
        // The MAC is verified before decryption, so a wrong key and altered bytes fail alike. The
        // length passed includes the MAC: 48 stored bytes mean 24 passed in and 8 coming out.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()),
                                       nonce + crypto_secretbox_NONCEBYTES,
                                       quint64(bytes.decoded.size() - crypto_secretbox_NONCEBYTES), nonce,
                                       reinterpret_cast<const unsigned char *>(key.data()))
            != 0)
            throw Error(QStringLiteral("A stored password cannot be unprotected by this user; enter the password "
                                       "again."),
                        ErrorType);
        return QString::fromUtf8(plain);
    }

private:
    QString keyPath() const { return QDir(m_folder).filePath(QStringLiteral("secret.key")); }

    // The flag matters only when the key file cannot be opened; an existing key is used either
    // way.
    QByteArray loadKey(bool create) const
    {
        QFile f(keyPath());
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray key = f.readAll();
            // A key of the wrong size is reported, not replaced, because a new key would make the
            // values already stored unreadable.
            if (key.size() != crypto_secretbox_KEYBYTES)
                throw Error(QStringLiteral("The key file %1 is damaged.").arg(QDir::toNativeSeparators(keyPath())),
                            ErrorType);
            return key;
        }
        if (!create)
            throw Error(QStringLiteral("A stored password cannot be unprotected: the key file %1 is missing; enter "
                                       "the password again.")
                            .arg(QDir::toNativeSeparators(keyPath())),
                        ErrorType);
        if (!QDir().mkpath(m_folder))
            throw Error(QStringLiteral("Cannot create the folder %1.").arg(QDir::toNativeSeparators(m_folder)),
                        ErrorType);
        ::chmod(QFile::encodeName(m_folder).constData(), 0700);
        QByteArray key(crypto_secretbox_KEYBYTES, '\0');
        crypto_secretbox_keygen(reinterpret_cast<unsigned char *>(key.data()));
        // Written whole to a temporary file with owner-only permissions, then
        // linked in under its name: link() never replaces a key another
        // process made at the same moment, so both end up with one key.
        const mode_t old = ::umask(077);
        // Made in the key's own folder because link() cannot cross file systems.
        QTemporaryFile tmp(QDir(m_folder).filePath(QStringLiteral("secret.key.XXXXXX")));
        // flush() hands Qt's buffer to the system before fsync() puts it on disk, so the final
        // name is given only to a complete key.
        const bool written = tmp.open() && tmp.write(key) == key.size() && tmp.flush() && ::fsync(tmp.handle()) == 0;
        ::umask(old);
        if (!written)
            throw Error(QStringLiteral("Cannot write the key file %1: %2")
                            .arg(QDir::toNativeSeparators(keyPath()), tmp.errorString()),
                        ErrorType);
        // The key file survives as this second name when the destructor of tmp removes the
        // temporary one.
        if (::link(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(keyPath()).constData()) != 0) {
            // Passing false means this call cannot come back here, so the recursion is one level
            // deep.
            if (errno == EEXIST)
                return loadKey(false); // another process was first: use its key
            throw Error(QStringLiteral("Cannot write the key file %1: %2")
                            .arg(QDir::toNativeSeparators(keyPath()), QString::fromLocal8Bit(::strerror(errno))),
                        ErrorType);
        }
        return key;
    }

    QString m_folder;
};

} // namespace

// Throws when libsodium cannot start, so a protector that is returned has the library initialised;
// the key file is not touched yet.
std::unique_ptr<SecretProtector> SecretProtector::create(const QString &keyFolder)
{
    return std::make_unique<SodiumProtector>(keyFolder);
}

} // namespace qv
