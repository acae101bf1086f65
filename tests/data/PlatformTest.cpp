#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;

namespace {

// Whether a library of that file name is mapped into this process.
bool mapped(const char *library)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QByteArray("/") + library);
}

} // namespace

TEST(LoadedLibrarySymbol, FindsSymbolsOfLoadedLibrariesAndNeverLoadsOne)
{
    EXPECT_NE(platform::loadedLibrarySymbol("libc.so.6", "malloc"), nullptr);
    EXPECT_EQ(platform::loadedLibrarySymbol("libc.so.6", "qv_no_such_symbol"), nullptr);
    EXPECT_EQ(platform::loadedLibrarySymbol("libqv-no-such-library.so.1", "malloc"), nullptr);

    // Installed with the PostgreSQL client, but only the Qt driver brings it
    // into a process, and this one never opens a database.
    const char *notLoaded = "libpq.so.5";
    if (mapped(notLoaded))
        GTEST_SKIP() << notLoaded << " is already loaded";
    EXPECT_EQ(platform::loadedLibrarySymbol(notLoaded, "PQgetvalue"), nullptr);
    EXPECT_FALSE(mapped(notLoaded));
}

// Idle time comes from the X server named by DISPLAY; without one the core
// neither answers nor loads any X library, so headless runs stay headless.
TEST(IdleSeconds, AnswersOnlyWithADisplay)
{
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_EQ(platform::idleSeconds(), std::nullopt);
    EXPECT_FALSE(mapped("libX11.so.6"));

    qputenv("DISPLAY", ":qv-no-such-display");
    EXPECT_EQ(platform::idleSeconds(), std::nullopt);

    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"),
               {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(5000)) {
        qputenv("DISPLAY", savedDisplay);
        GTEST_SKIP() << "Xvfb is not installed";
    }
    QByteArray number;
    while (!number.contains('\n') && xvfb.waitForReadyRead(10000))
        number += xvfb.readAllStandardOutput();
    ASSERT_FALSE(number.trimmed().isEmpty()) << "Xvfb did not say its display";
    qputenv("DISPLAY", ":" + number.trimmed());
    const std::optional<qint64> idle = platform::idleSeconds();
    ASSERT_TRUE(idle.has_value());
    // Nobody has touched the new server: it counts from its own start.
    EXPECT_GE(*idle, 0);
    EXPECT_LT(*idle, 600);

    if (savedDisplay.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", savedDisplay);
    xvfb.terminate();
    xvfb.waitForFinished(5000);
}

// A store saved over its old file: the old one stays readable through the
// held handle but has no name left, and is closed once let go of.
TEST(ReplacedFile, IsHeldWithoutANameUntilLetGo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scripts.xml"));
    EXPECT_EQ(platform::holdReplacedFile(path), -1) << "nothing to hold yet";
    auto write = [](const QString &file, const QByteArray &bytes) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(path, "old"));
    const int held = platform::holdReplacedFile(path);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(write(dir.filePath(QStringLiteral("new.tmp")), "new"));
    ASSERT_TRUE(platform::replaceFile(dir.filePath(QStringLiteral("new.tmp")), path));

    struct stat st = {};
    ASSERT_EQ(::fstat(held, &st), 0);
    EXPECT_EQ(st.st_nlink, 0u);
    char old[8] = {};
    EXPECT_EQ(::pread(held, old, sizeof old, 0), 3);
    EXPECT_STREQ(old, "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"scripts.xml"}));

    platform::releaseReplacedFile(held);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(::fcntl(held, F_GETFD), -1) << "closed";
}
