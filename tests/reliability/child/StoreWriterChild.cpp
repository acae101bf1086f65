// Saves the stores of a folder over and over, for the crash test that kills
// it at random moments.
//   store_writer_child FOLDER small|large [ONCE]
// takes the folder's lock (taking over the lock of a killed predecessor),
// prints "locked", loads the stores, then saves generation after generation
// (continuing from what it loaded) until killed; with ONCE it saves one
// generation and exits.
//   store_writer_child FOLDER fsize BYTES
// saves a large generation with files limited to BYTES (RLIMIT_FSIZE): the
// save must fail; exits 0 when it threw, 1 when it did not. BYTES 0 sets no
// limit (for a folder on a small file system that is nearly full).
#include "StoreContent.h"
#include "platform/FolderLock.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace qvtest::storecontent;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString what = QString::fromLatin1(argv[2]);

    qv::FolderLock lock(folder);
    if (lock.lock() != qv::FolderLock::Result::Locked) {
        std::printf("held\n");
        return 3;
    }
    std::printf("locked\n");
    std::fflush(stdout);

    // fsize starts from a folder of small generations.
    const Mode mode = what == QLatin1String("large") ? Mode::LargeService : Mode::Small;
    qv::Stores stores;
    stores.load(folder);
    Generations g;
    QString why;
    if (!readGenerations(stores, mode, &g, &why)) {
        std::printf("bad start: %s\n", qPrintable(why));
        return 4;
    }

    if (what == QLatin1String("fsize")) {
        const rlim_t limit = rlim_t(QByteArray(argc > 3 ? argv[3] : "4096").toLongLong());
        // Past the limit a write fails with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        if (limit > 0) {
            rlimit rl{limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        fill(stores, std::max({g.regScripts, g.scripts, g.logs}) + 1, Mode::LargeService);
        int failures = 0;
        for (auto save : {&qv::Stores::saveRegScripts, &qv::Stores::saveScripts, &qv::Stores::saveLogs}) {
            try {
                (stores.*save)(false);
            } catch (const qv::Error &) {
                ++failures;
            }
        }
        std::printf("failures %d\n", failures);
        return failures > 0 ? 0 : 1;
    }

    const bool once = argc > 3;
    for (int gen = std::max({g.regScripts, g.scripts, g.logs}) + 1;; ++gen) {
        fill(stores, gen, mode);
        stores.saveRegScripts();
        stores.saveScripts();
        stores.saveLogs();
        if (once)
            return 0;
    }
}
