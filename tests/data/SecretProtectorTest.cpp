/*
 * Checks that a protected password is read back with the key it was protected with, and that
 * damaged or foreign values end in an error. create() is given a folder and keeps the key there as
 * secret.key; protect() and unprotect() then work with that key, so a second protector on the same
 * folder reads what the first one wrote. Each test works in a temporary folder of its own, so no
 * key passes from one test to another.
 */
#include "platform/SecretProtector.h"
#include "util/Error.h"
#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qv;

TEST(SecretProtector, ProtectsPerUserAndStillReadsTheOlderForm)
{
    QTemporaryDir dir;
    // The conf folder does not exist yet: create() has to make it, as the check for secret.key
    // inside it shows.
    const QString keys = QDir(dir.path()).filePath("conf");
    const auto p = SecretProtector::create(keys);
    const QString password = QStringLiteral("pa:ss wörd ไทย");
    const QString stored = p->protect(password);
    EXPECT_TRUE(stored.startsWith(SecretProtector::StoredPrefix));
    EXPECT_FALSE(stored.contains(password));
    EXPECT_NE(stored, p->protect(password)) << "a fresh nonce each time";
    EXPECT_EQ(p->unprotect(stored), password);
    EXPECT_EQ(SecretProtector::create(keys)->unprotect(stored), password) << "the key outlives the object";
    EXPECT_LE(stored.size(), 255);

    const QFileInfo key(QDir(keys).filePath("secret.key"));
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);

    EXPECT_EQ(p->unprotect(QStringLiteral("c2VjcmV0")), QStringLiteral("secret")); // older plain Base64
    // A null string comes back empty from both calls, so an unset password gets no prefix and
    // raises no error.
    EXPECT_EQ(p->unprotect(QString()), QString());
    EXPECT_EQ(p->protect(QString()), QString());
}

TEST(SecretProtector, ValuesThatAreNeitherFormAreErrorsWithoutThePassword)
{
    QTemporaryDir dir;
    const auto p = SecretProtector::create(dir.path());
    QString stored = p->protect(QStringLiteral("hunter2"));
    QString tampered = stored;
    // 'A' becomes 'B' and anything else becomes 'A', so the new character differs from the one it
    // replaces.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == QLatin1Char('A') ? QLatin1Char('B')
                                                                                      : QLatin1Char('A');
    QTemporaryDir other;
    const QStringList bad = {
        QStringLiteral("not base64!"),
        QStringLiteral("AAEC"), // Base64 of control bytes
        QStringLiteral("//79"), // Base64 of bytes that are no UTF-8 text
        SecretProtector::StoredPrefix + QStringLiteral("AAAA"),
        tampered,
    };
    for (const QString &v : bad) {
        try {
            const QString got = p->unprotect(v);
            ADD_FAILURE() << "no error for " << v.toStdString() << ", got " << got.size() << " characters";
        } catch (const Error &e) {
            EXPECT_FALSE(e.message().contains(QStringLiteral("hunter2")));
        }
    }
    // Another user's key cannot open it.
    EXPECT_THROW(SecretProtector::create(other.path())->unprotect(stored), Error);
}

// Processes that start together on a fresh account must end up with one key:
// a password protected by one is readable by all.
TEST(SecretProtector, ProtectorsStartingTogetherShareOneKey)
{
    QTemporaryDir keys;
    const QString folder = keys.path() + QStringLiteral("/fresh");
    constexpr int n = 8;
    // Sized beforehand: each thread writes only its own element, so the vector needs no lock.
    std::vector<QString> stored(n);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            auto protector = SecretProtector::create(folder);
            ++ready;
            // Holds every thread until all eight protectors exist, so none protects before the
            // last one has settled on its key.
            while (ready < n) {}
            stored[size_t(i)] = protector->protect(QStringLiteral("secret-%1").arg(i));
        });
    for (auto &t : threads)
        t.join();
    auto reader = SecretProtector::create(folder);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(reader->unprotect(stored[size_t(i)]), QStringLiteral("secret-%1").arg(i));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"secret.key"}) << "a temporary key file was left";
}
