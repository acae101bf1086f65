/*
 * Checks how a command line becomes the Exec value of a desktop entry and is parsed back, how the
 * autostart command writes, reports and deletes that entry, and how the data folder follows from
 * the program's folder. The autostart test starts the built program as a process; the others call
 * the functions directly. Its environment points XDG_CONFIG_HOME into a temporary folder, so the
 * desktop session of whoever runs the test is left alone. It reads the entry back with the parser
 * that the round-trip test exercises.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/AppFolder.h"
#include "platform/DesktopEntry.h"
#include "support/TestSupport.h"

namespace {

// QV_BINARY_DIR must be a string literal, since it is joined to the rest at compile time. The
// autostart test expects this exact spelling of the path in the entry.
QString programPath()
{
    return QStringLiteral(QV_BINARY_DIR "/src/quorvalindex");
}

struct ProgramRun
{
    // -1 means that the process did not end normally, which keeps it apart from the codes 0 and 2
    // the tests expect.
    int code = -1;
    QString out;
    QString err;
};

// Waits up to 60 seconds and then kills the process, so a hanging program fails the test instead
// of blocking it. Output written up to then is still returned for the failure message.
ProgramRun runProgram(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(programPath(), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        // kill() only asks for the end; this wait lets the process finish, so that its exit status
        // is known below.
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

// Paths a user may really have: spaces, quotes, a dollar, backslashes, a
// percent sign, Thai.
TEST(DesktopExec, ArgumentsRoundTripThroughTheExecValue)
{
    // The first element of each list is the program and the rest are its arguments. The last list
    // holds an empty argument, which must come back as an empty string and not vanish.
    const QList<QStringList> cases = {
        {"/opt/quorvalindex/quorvalindex", "hello"},
        {"/home/somchai/My Programs/quorvalindex", "--home", "/home/somchai/My Data", "hello"},
        {"/tmp/a \"quoted\" dir/q", "--home", "/tmp/cost $HOME `x`", "hello"},
        {"/tmp/back\\slash/q", "--home", "/tmp/100% done", "hello"},
        {"/home/สมชาย/โปรแกรม/quorvalindex", "hello"},
        {"/tmp/q", ""},
    };
    for (const QStringList &argv : cases) {
        const QString value = qv::platform::desktopExecValue(argv);
        const auto parsed = qv::platform::parseDesktopExecValue(value);
        // Stops before the optional is dereferenced: a value that cannot be parsed has no content
        // to compare.
        ASSERT_TRUE(parsed.has_value()) << value.toStdString();
        EXPECT_EQ(*parsed, argv) << value.toStdString();
    }
    // What a desktop reads: a path with a space is one quoted argument.
    EXPECT_EQ(qv::platform::desktopExecValue({"/a b/q", "hello"}), QStringLiteral("\"/a b/q\" hello"));
    // A backslash is escaped inside the quotes and again for the file format.
    EXPECT_EQ(qv::platform::desktopExecValue({"/a\\b c"}), QStringLiteral("\"/a\\\\\\\\b c\""));
}

// The steps share one entry file and build on each other: off, on for one folder, on for another,
// off twice. Moving a step changes what the later ones find.
TEST(AutoStartCommand, OnWritesTheEntryStatusReportsItOffRemovesIt)
{
    QTemporaryDir dir;
    // Both folder names contain a space, so the quoting is tried on a real entry. The config
    // folder is not created here, so "on" has to make it along with autostart.
    const QString config = dir.path() + "/config dir";
    const QString home = dir.path() + "/unit folder";
    QDir().mkpath(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("LC_ALL", "C.UTF-8");
    // A value set in the tester's own environment must not reach the program and compete with
    // --home.
    env.remove("QUORVALINDEX_HOME");
    const QString entry = config + "/autostart/quorvalindex.desktop";

    ProgramRun r = runProgram({"--home", home, "autostart", "status"}, env);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith("off ")) << r.out.toStdString();

    r = runProgram({"--home", home, "autostart", "on"}, env);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << entry.toStdString();
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // Captures the rest of the Exec line. The leading line feed keeps a key that merely ends in
    // Exec, such as TryExec, from matching.
    const QRegularExpressionMatch exec = QRegularExpression("\nExec=([^\n]*)\n").match(text);
    ASSERT_TRUE(exec.hasMatch()) << text.toStdString();
    const auto argv = qv::platform::parseDesktopExecValue(exec.captured(1));
    ASSERT_TRUE(argv.has_value());
    // The folder is not the program's own, so the entry names it.
    EXPECT_EQ(*argv, (QStringList{programPath(), "--home", home, "hello"}));

    r = runProgram({"--home", home, "autostart", "status"}, env);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.trimmed(), "on " + entry);

    // The program's own folder needs no --home.
    r = runProgram({"--home", QStringLiteral(QV_BINARY_DIR "/src"), "autostart", "on"}, env);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // Opens the entry afresh, because the second "on" wrote it again; the old handle stands at the
    // end of what it read before.
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("\nExec=" + programPath() + " hello\n"));

    for (int i = 0; i < 2; ++i) { // off twice: the second finds nothing to do
        r = runProgram({"--home", home, "autostart", "off"}, env);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(entry));
    }
    r = runProgram({"--home", home, "autostart", "status"}, env);
    EXPECT_TRUE(r.out.startsWith("off ")) << r.out.toStdString();

    // An unknown word gives code 2, unlike the repeated "off", which counts as success.
    r = runProgram({"--home", home, "autostart", "maybe"}, env);
    EXPECT_EQ(r.code, 2);
}

// A program in .../usr/bin cannot keep its data beside itself.
TEST(AppFolderRule, SystemInstallWorksInTheUsersDataFolder)
{
    // The last two parts of the path decide, wherever they lie: /tmp/root/usr/bin counts, and a
    // trailing slash changes nothing. "usr" alone or "bin" alone at the end is not enough.
    const struct
    {
        const char *dir;
        bool system;
    } cases[] = {
        {"/usr/bin", true},           {"/usr/local/bin", true},     {"/tmp/root/usr/bin", true},  {"/usr/bin/", true},
        {"/opt/quorvalindex", false}, {"/home/somchai/usr", false}, {"/home/somchai/bin", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qv::appfolder::isSystemInstall(c.dir), c.system) << c.dir;
    // The data folder stays under the same usr: bin is exchanged for share/quorvalindex and the
    // prefix /tmp/root is kept.
    EXPECT_EQ(qv::appfolder::systemDataDir("/tmp/root/usr/bin"), QStringLiteral("/tmp/root/usr/share/quorvalindex"));
    EXPECT_EQ(qv::appfolder::defaultFor("/opt/quorvalindex/"), QStringLiteral("/opt/quorvalindex"));

    // (XDG_DATA_HOME itself is followed in the package check of scripts/package.)
    const QString perUser = qv::appfolder::defaultFor("/usr/bin");
    // The full path depends on who runs the test, so only its end is checked, and that it is not
    // below /usr/, where an ordinary user cannot write.
    EXPECT_TRUE(perUser.endsWith("/share/quorvalindex") && !perUser.startsWith("/usr/")) << perUser.toStdString();
}
