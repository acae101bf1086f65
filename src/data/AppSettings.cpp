/*
 * Moves the default host, user and password between the "service" section of an ini file and an
 * AppSettings value, and derives two addresses from the host. The addresses are built on each
 * call, so they follow a changed host.
 */
#include "data/AppSettings.h"

#include "data/IniFile.h"

#include "util/Error.h"

namespace qv {

// An empty host gives an empty text, not a scheme with a bare path. Host and path are joined with
// nothing between them.
QString AppSettings::defaultServiceAddress() const
{
    return defaultHost.isEmpty() ? QString()
                                 : QStringLiteral("http://") + defaultHost + QLatin1String(DefaultServicePath);
}

QString AppSettings::defaultUploadAddress() const
{
    return defaultHost.isEmpty() ? QString()
                                 : QStringLiteral("http://") + defaultHost + QLatin1String(DefaultUploadPath);
}

AppSettings AppSettings::read(const QString &iniPath)
{
    IniFile ini(iniPath);
    ini.load();
    const QString section = QStringLiteral("service");
    AppSettings s;
    s.defaultHost = ini.value(section, QStringLiteral("default_host"));
    s.defaultUser = ini.value(section, QStringLiteral("default_user"));
    s.defaultPassword = ini.value(section, QStringLiteral("default_password"));
    return s;
}

void AppSettings::write(const QString &iniPath) const
{
    IniFile ini(iniPath);
    // Loading comes before the values are set; a failed load throws, so save is never reached for
    // an unreadable file.
    if (!ini.load())
        throw Error(QStringLiteral("Cannot read the settings file %1").arg(iniPath),
                    QStringLiteral("EIniFileException"));
    const QString section = QStringLiteral("service");
    ini.setValue(section, QStringLiteral("default_host"), defaultHost);
    ini.setValue(section, QStringLiteral("default_user"), defaultUser);
    ini.setValue(section, QStringLiteral("default_password"), defaultPassword);
    ini.save();
}

} // namespace qv
