/*
 * Carries out the two commands that concern the program itself, switching the auto-start entry and
 * looking for an update, and turns each outcome into a process exit code. runShellCommand drops
 * the program name and --home, recognises the command and hands the remaining words to its
 * handler; nullopt leaves the line to the caller's own parser. The handlers print results on the
 * console output and failures on the error stream, and return 0 for success, 1 for a failed
 * operation and 2 for wrong usage. The arguments written into the auto-start entry are built here
 * as well, and the main window's menu uses the same ones.
 */
#include "app/ShellCommands.h"
#include "app/Console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "app/AppFolder.h"
#include "app/update/UpdateCheck.h"
#include "platform/AutoStartTexts.h"
#include "platform/Platform.h"

namespace qv {

namespace {

QTextStream &out()
{
    return consoleOut();
}
QTextStream &err()
{
    return consoleErr();
}

int usageError(const QString &message)
{
    err() << "quorvalindex: " << message << "\n(see quorvalindex --help)" << Qt::endl;
    return 2;
}

int cmdAutoStart(const QStringList &rest, const QString &home)
{
    if (rest.size() != 1)
        return usageError(QStringLiteral("autostart needs one of: on, off, status"));
    const QString exe = QCoreApplication::applicationFilePath();
    const QString entry = platform::autoStartEntryPath(exe);
    const QString what = rest.first();
    // Answered before the on/off test and before the empty-path failure, so asking for the status
    // returns 0 even where no entry can exist.
    if (what == QLatin1String("status")) {
        if (entry.isEmpty())
            out() << "off (this system has no place for an auto-start entry)" << Qt::endl;
        else
            out() << (platform::autoStartEnabled(exe) ? "on " : "off ") << QDir::toNativeSeparators(entry) << Qt::endl;
        return 0;
    }
    if (what != QLatin1String("on") && what != QLatin1String("off"))
        return usageError(QStringLiteral("autostart needs one of: on, off, status"));
    if (entry.isEmpty()) {
        err() << "quorvalindex: this system has no place for an auto-start entry" << Qt::endl;
        return 1;
    }
    // Only "on" and "off" get this far, so one flag picks both the operation and the wording of
    // the messages.
    const bool remove = what == QLatin1String("off");
    if (!platform::setAutoStart(exe, autoStartArguments(home), remove)) {
        err() << "quorvalindex: cannot " << (remove ? "remove " : "write ") << QDir::toNativeSeparators(entry)
              << Qt::endl;
        return 1;
    }
    out() << (remove ? "Auto-start is off (" : "Auto-start is on (") << QDir::toNativeSeparators(entry) << ')'
          << Qt::endl;
    return 0;
}

int cmdCheckUpdate(QStringList rest, const QString &home)
{
    // removeAll takes out every occurrence, so the flag may stand anywhere or be repeated;
    // whatever is left after it is an unexpected argument.
    const bool download = rest.removeAll(QStringLiteral("--download")) > 0;
    if (!rest.isEmpty())
        return usageError(QStringLiteral("unexpected argument: ") + rest.first());
    const QString programDir = QCoreApplication::applicationDirPath();
    // completeBaseName cuts only the last suffix: a program file tool.v2.exe gives tool.v2.ini in
    // the home folder.
    const QString settings = home + QLatin1Char('/')
        + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".ini";
    update::UpdateChecker checker(home, update::UpdateChecker::configuredUrl(settings), update::builtInPublicKey(),
                                  QStringLiteral(QUORVALINDEX_VERSION));
    // Every status but NewerAvailable returns inside the switch, so the code below it can rely on
    // a newer version in result.info.
    const update::CheckResult result = checker.check();
    switch (result.status) {
    case update::CheckResult::NotConfigured:
        err() << "quorvalindex: the update check is not configured: set update_url in section [update] of "
              << QDir::toNativeSeparators(settings) << Qt::endl;
        return 1;
    case update::CheckResult::Unreachable:
    case update::CheckResult::Rejected: err() << "quorvalindex: " << result.reason << Qt::endl; return 1;
    case update::CheckResult::UpToDate:
        out() << "Up to date: version " << QUORVALINDEX_VERSION << " (the update information names "
              << result.info.version << ')' << Qt::endl;
        return 0;
    case update::CheckResult::NewerAvailable: break;
    }
    // Tested before --download is looked at: an installation kept by a package manager gets the
    // advice text and exit code 0, and nothing is fetched.
    if (update::updatedByPackageManager(programDir)) {
        out() << update::packageManagerText(result.info.version) << Qt::endl;
        return 0;
    }
    out() << "Version " << result.info.version << " is available (running " << QUORVALINDEX_VERSION << ')' << Qt::endl;
    // The exit code is 0 with or without a newer version; only the printed text tells the two
    // apart.
    if (!download)
        return 0;
    const QString reason = checker.downloadAndStage(result);
    if (!reason.isEmpty()) {
        err() << "quorvalindex: the update was not installed: " << reason << Qt::endl;
        return 1;
    }
    // This run ends here, so the staged files go in place now, as they do
    // when the desktop program ends.
    QStringList replaced;
    // A failure here comes after a successful download, so it has its own message and a line in
    // the checker's log.
    const QString applyError = update::applyStagedUpdate(home, programDir, &replaced);
    if (!applyError.isEmpty()) {
        checker.log(QStringLiteral("update not put in place: ") + applyError);
        err() << "quorvalindex: the update was downloaded but not put in place: " << applyError << Qt::endl;
        return 1;
    }
    checker.log(QStringLiteral("version %1 put in place (%2 file(s))").arg(result.info.version).arg(replaced.size()));
    out() << "Version " << result.info.version << " is in place (" << replaced.size()
          << " file(s)); it runs from the next start" << Qt::endl;
    return 0;
}

} // namespace

// The arguments of the auto-start entry: "hello" starts the program hidden;
// --home only when the folder differs from the one the program would pick
// by itself at logon.
QStringList autoStartArguments(const QString &home)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString hello = QString::fromLatin1(autostarttexts::HiddenStartArgument);
    // Both paths are cleaned first, so /srv/qv/ and /srv/qv count as the same folder and give just
    // the hidden-start argument.
    if (QDir::cleanPath(home) == QDir::cleanPath(appfolder::defaultFor(programDir)))
        return {hello};
    // desktopRequestFor removes the --home pair and then accepts nothing but this one argument, so
    // no further word may be added here alone.
    return {QStringLiteral("--home"), home, hello};
}

QString shellCommandsUsage()
{
    return QStringLiteral("\nAbout the program itself:\n"
                          "  autostart on|off|status    start the program hidden at logon (an XDG\n"
                          "                             autostart entry with the argument hello)\n"
                          "  check-update [--download]  look for a newer version (update_url in\n"
                          "                             section [update] of the settings file); with\n"
                          "                             --download fetch, verify and put it in place\n");
}

std::optional<int> runShellCommand(const QStringList &arguments)
{
    QStringList rest = arguments.mid(1);
    // These win wherever they stand: "autostart --help" goes back to the caller and changes
    // nothing.
    if (rest.contains(QStringLiteral("--help")) || rest.contains(QStringLiteral("-h"))
        || rest.contains(QStringLiteral("--version")))
        return std::nullopt;
    std::optional<QString> home;
    // The pair may come before or after the command: "--home /data autostart on" and "autostart on
    // --home /data" both leave "autostart on".
    const qsizetype h = rest.indexOf(QStringLiteral("--home"));
    if (h >= 0) {
        if (h + 1 >= rest.size())
            return std::nullopt; // the main parser says what is missing
        home = rest.at(h + 1);
        rest.remove(h, 2);
    }
    if (rest.isEmpty())
        return std::nullopt;
    const QString command = rest.takeFirst();
    // Decided before the folder is worked out, so a foreign command never triggers the search for
    // the default folder.
    if (command != QLatin1String("autostart") && command != QLatin1String("check-update"))
        return std::nullopt;
    // A relative --home is resolved against the current directory now, because the auto-start
    // entry may later run from another one.
    const QString folder = QDir(home ? *home : appfolder::resolveDefault()).absolutePath();
    if (command == QLatin1String("check-update"))
        return cmdCheckUpdate(rest, folder);
    return cmdAutoStart(rest, folder);
}

} // namespace qv
