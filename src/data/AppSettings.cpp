#include "data/AppSettings.h"

#include <QSettings>

#include "util/Error.h"

namespace qv {

QString AppSettings::defaultServiceAddress() const
{
    return defaultHost.isEmpty() ? QString() : QStringLiteral("http://") + defaultHost + QLatin1String(DefaultServicePath);
}

QString AppSettings::defaultUploadAddress() const
{
    return defaultHost.isEmpty() ? QString() : QStringLiteral("http://") + defaultHost + QLatin1String(DefaultUploadPath);
}

AppSettings AppSettings::read(const QString &iniPath)
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("service"));
    AppSettings s;
    s.defaultHost = ini.value(QStringLiteral("default_host")).toString();
    s.defaultUser = ini.value(QStringLiteral("default_user")).toString();
    s.defaultPassword = ini.value(QStringLiteral("default_password")).toString();
    return s;
}

void AppSettings::write(const QString &iniPath) const
{
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("service"));
    ini.setValue(QStringLiteral("default_host"), defaultHost);
    ini.setValue(QStringLiteral("default_user"), defaultUser);
    ini.setValue(QStringLiteral("default_password"), defaultPassword);
    ini.endGroup();
    ini.sync();
    if (ini.status() != QSettings::NoError)
        throw Error(QStringLiteral("Cannot write the settings file %1").arg(iniPath), QStringLiteral("EIniFileException"));
}

} // namespace qv
