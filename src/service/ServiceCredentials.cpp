/*
 * Picks the user name and password for a service's requests and hands them to the client,
 * unprotecting just the password that was picked.
 */
#include "service/ServiceCredentials.h"

#include "data/AppSettings.h"
#include "platform/SecretProtector.h"
#include "service/ScriptServiceClient.h"

namespace qv {

ServiceCredentials serviceCredentials(const QString &serviceUser, const QString &storedServicePassword,
                                      const AppSettings &settings, const SecretProtector &secrets)
{
    // The user name alone decides, and name and password stay a pair: a stored password without a
    // user name is ignored and both come from the settings.
    if (!serviceUser.isEmpty())
        return {serviceUser, secrets.unprotect(storedServicePassword)};
    return {settings.defaultUser, secrets.unprotect(settings.defaultPassword)};
}

void applyServiceCredentials(ScriptServiceClient &client, const QString &serviceUser,
                             const QString &storedServicePassword, const AppSettings &settings,
                             const SecretProtector &secrets)
{
    const ServiceCredentials credentials = serviceCredentials(serviceUser, storedServicePassword, settings, secrets);
    client.setCredentials(credentials.userName, credentials.password);
}

} // namespace qv
