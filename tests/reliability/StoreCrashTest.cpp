// The stores survive a crash at any moment: a child process saves them in a
// loop and is killed with SIGKILL at random moments; every file must then
// load and hold one whole generation, never a mix or nothing, and the next
// process takes over the dead one's lock. A save that runs out of space
// leaves the old file.
#include "child/StoreContent.h"
#include "platform/FolderLock.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <random>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace qvtest::storecontent;

namespace {

const QString ChildPath = QStringLiteral(QV_STORE_WRITER_CHILD);

int runChild(const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(ChildPath, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Loads the folder's stores and checks each holds one whole generation.
Generations loadWhole(const QString &folder, Mode mode, const QString &context)
{
    qv::Stores stores;
    try {
        stores.load(folder);
    } catch (const qv::Error &e) {
        ADD_FAILURE() << context.toStdString() << ": stores do not load: " << e.what();
        return {};
    }
    Generations g;
    QString why;
    EXPECT_TRUE(readGenerations(stores, mode, &g, &why)) << context.toStdString() << ": " << why.toStdString();
    return g;
}

// Files besides the stores and the lock. A process killed in mid-save
// leaves its temporary file (the store's name and a random suffix) behind;
// those are allowed where a kill happened.
QStringList unexpectedFiles(const QString &folder, bool killed = false)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &keep : {qv::Stores::RegScriptsFile, qv::Stores::ScriptsFile, qv::Stores::LogsFile}) {
        names.removeAll(keep);
        if (killed)
            names.removeIf([&](const QString &n) { return n.startsWith(keep + QLatin1Char('.')); });
    }
    // The lock file of the folder.
    names.removeIf([](const QString &n) { return n.endsWith(QLatin1String(".lock")); });
    return names;
}

int killCount(int fallback)
{
    const int n = qEnvironmentVariableIntValue("QV_STORE_KILLS");
    return n > 0 ? n : fallback;
}

} // namespace

struct KillCase
{
    const char *mode;
    Mode content;
    int kills;      // in the test command; QV_STORE_KILLS (scripts/fuzz) raises it
    int maxDelayMs; // the kill lands anywhere from the lock to this long after it
};

class StoreCrash : public ::testing::TestWithParam<KillCase>
{};

TEST_P(StoreCrash, EveryKillLeavesWholeStoresAndAFreeLock)
{
    const KillCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    ASSERT_EQ(runChild({folder, QString::fromLatin1(c.mode), QStringLiteral("once")}), 0);
    Generations last = loadWhole(folder, c.content, QStringLiteral("first save"));
    ASSERT_EQ(last.scripts, 1);

    const int kills = c.content == Mode::Small ? killCount(c.kills) : std::max(c.kills, killCount(c.kills) / 3);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, c.maxDelayMs);
    int advanced = 0;
    for (int i = 0; i < kills; ++i) {
        const QString context = QStringLiteral("kill %1 (seed %2)").arg(i).arg(seed);
        QProcess child;
        child.start(ChildPath, {folder, QString::fromLatin1(c.mode)});
        ASSERT_TRUE(child.waitForStarted()) << context.toStdString();
        // "locked" first: the lock of the previous, killed child was taken over.
        while (!child.canReadLine() && child.state() == QProcess::Running)
            child.waitForReadyRead(100);
        const QByteArray line = child.readLine().trimmed();
        ASSERT_EQ(line, "locked") << context.toStdString() << ": child said " << line.constData()
                                  << child.readAllStandardOutput().constData();
        QThread::msleep(ulong(delay(random)));
        child.kill(); // SIGKILL
        child.waitForFinished();
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << context.toStdString() << ": child ended by itself";

        const Generations now = loadWhole(folder, c.content, context);
        if (::testing::Test::HasFailure())
            return;
        // Old or new: a file never goes back to an earlier generation.
        EXPECT_GE(now.regScripts, last.regScripts) << context.toStdString();
        EXPECT_GE(now.scripts, last.scripts) << context.toStdString();
        EXPECT_GE(now.logs, last.logs) << context.toStdString();
        advanced += now.logs > last.logs;
        last = now;
    }
    // The kills landed while saving, not only before the first save.
    EXPECT_GT(advanced, 0);

    {
        qv::FolderLock lock(folder);
        EXPECT_EQ(lock.lock(), qv::FolderLock::Result::Locked);
    }
    EXPECT_EQ(unexpectedFiles(folder, true), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Modes, StoreCrash,
                         ::testing::Values(KillCase{"small", Mode::Small, 120, 40},
                                           KillCase{"large", Mode::LargeService, 40, 250}),
                         [](const auto &info) { return std::string(info.param.mode); });

TEST(StoreDiskFull, FileSizeLimitDuringASaveLeavesTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(runChild({dir.path(), QStringLiteral("small"), QStringLiteral("once")}), 0);
    const Generations before = loadWhole(dir.path(), Mode::Small, QStringLiteral("before"));

    // RLIMIT_FSIZE of 16 KiB in the child: the large scripts file cannot be written.
    QString out;
    EXPECT_EQ(runChild({dir.path(), QStringLiteral("fsize"), QStringLiteral("16384")}, &out), 0) << out.toStdString();
    const Generations after = loadWhole(dir.path(), Mode::Small, QStringLiteral("after"));
    EXPECT_EQ(after.scripts, before.scripts);
    EXPECT_EQ(unexpectedFiles(dir.path()), QStringList());
}

TEST(StoreDiskFull, FullFileSystemDuringASaveLeavesTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    if (geteuid() != 0 || mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root); the file size limit test covers the case";
    struct Unmount
    {
        QString path;
        ~Unmount() { umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{dir.path()};

    ASSERT_EQ(runChild({dir.path(), QStringLiteral("small"), QStringLiteral("once")}), 0);
    const Generations before = loadWhole(dir.path(), Mode::Small, QStringLiteral("before"));

    // Fill the file system up to 16 KiB: room for the lock, not for a large save.
    struct statvfs fs
    {};
    ASSERT_EQ(statvfs(QFile::encodeName(dir.path()).constData(), &fs), 0);
    const qint64 room = qint64(fs.f_bavail) * qint64(fs.f_frsize) - 16 * 1024;
    {
        QFile filler(dir.path() + QStringLiteral("/filler.bin"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        if (room > 0)
            filler.write(QByteArray(room, 'f'));
    }
    QString out;
    EXPECT_EQ(runChild({dir.path(), QStringLiteral("fsize"), QStringLiteral("0")}, &out), 0) << out.toStdString();
    const Generations after = loadWhole(dir.path(), Mode::Small, QStringLiteral("after"));
    EXPECT_EQ(after.scripts, before.scripts);
    QFile::remove(dir.path() + QStringLiteral("/filler.bin"));
    EXPECT_EQ(unexpectedFiles(dir.path()), QStringList());
}
