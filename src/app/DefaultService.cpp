/*
 * Edits a copy of the settings, writes that to disk and only then puts it in the core, so a write
 * that throws leaves memory unchanged.
 */
#include "app/DefaultService.h"

#include "app/AppCore.h"
#include "platform/SecretProtector.h"

namespace qv {

void saveDefaultService(AppCore &core, const QString &host, const QString &user, const std::optional<QString> &password)
{
    AppSettings settings = core.settings();
    settings.defaultHost = host.trimmed();
    settings.defaultUser = user;
    if (password)
        settings.defaultPassword = password->isEmpty() ? QString() : core.secrets().protect(*password);
    settings.write(core.settingsPath());
    core.settings() = settings;
}

} // namespace qv
