#include "platform/Platform.h"

#include <QFile>
#include <gtest/gtest.h>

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
