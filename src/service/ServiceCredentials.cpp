#include "service/ServiceCredentials.h"

#include "data/AppSettings.h"
#include "platform/SecretProtector.h"
#include "service/ScriptServiceClient.h"

namespace qv {

void applyServiceCredentials(ScriptServiceClient &client, const QString &serviceUser,
                             const QString &storedServicePassword, const AppSettings &settings,
                             const SecretProtector &secrets)
{
    if (!serviceUser.isEmpty())
        client.setCredentials(serviceUser, secrets.unprotect(storedServicePassword));
    else
        client.setCredentials(settings.defaultUser, secrets.unprotect(settings.defaultPassword));
}

} // namespace qv
