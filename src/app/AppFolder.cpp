/*
 * Picks the application folder when none is named on the command line: the environment variable
 * wins, else the program's own path tells a system install from an unpacked copy. For a system
 * install resolveDefault() also creates the user's folder and puts the unit directory in it.
 */
#include "app/AppFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace qv::appfolder {

bool isSystemInstall(const QString &programDir)
{
    // Only the path decides, so it is cleaned first: /usr/bin/ and /usr/lib/../bin both become
    // /usr/bin.
    const QString dir = QDir::cleanPath(QDir(programDir).absolutePath());
    return dir.endsWith(QLatin1String("/usr/bin")) || dir.endsWith(QLatin1String("/usr/local/bin"));
}

QString systemDataDir(const QString &programDir)
{
    return QDir::cleanPath(programDir + QStringLiteral("/../share/quorvalindex"));
}

QString defaultFor(const QString &programDir)
{
    if (!isSystemInstall(programDir))
        return QDir(programDir).absolutePath();
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/quorvalindex");
}

QString resolveDefault()
{
    const QString env = qEnvironmentVariable("QUORVALINDEX_HOME");
    if (!env.isEmpty())
        return env;
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString home = defaultFor(programDir);
    if (isSystemInstall(programDir)) {
        // The unit directory comes with the package; the user's copy is
        // theirs to keep (the program never rewrites it).
        QDir().mkpath(home);
        const QString directory = home + QStringLiteral("/hospitals.xml");
        const QString shipped = systemDataDir(programDir) + QStringLiteral("/hospitals.xml");
        // QFile::copy() takes over the permissions of the shipped file, which may be read-only, so
        // the owner is given write access afterwards.
        if (!QFile::exists(directory) && QFile::exists(shipped) && QFile::copy(shipped, directory))
            QFile::setPermissions(directory,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    return home;
}

} // namespace qv::appfolder
