#pragma once

#include <QString>

namespace qv {

struct AppSettings;
class ScriptServiceClient;
class SecretProtector;

// The HTTP Basic credentials of a service's requests, the password in clear:
// keep it in memory only, for as long as the requests need it.
struct ServiceCredentials
{
    QString userName;
    QString password;
};

// The service's own credentials when it has a stored user name, otherwise
// the default service credentials of the settings.
ServiceCredentials serviceCredentials(const QString &serviceUser, const QString &storedServicePassword,
                                      const AppSettings &settings, const SecretProtector &secrets);

// Sets the HTTP Basic credentials of a request: the service's own when it
// has a stored user name, otherwise the default service credentials of the
// settings. Passwords are unprotected here, at the moment of use, and are
// never put in a message.
void applyServiceCredentials(ScriptServiceClient &client, const QString &serviceUser,
                             const QString &storedServicePassword, const AppSettings &settings,
                             const SecretProtector &secrets);

} // namespace qv
