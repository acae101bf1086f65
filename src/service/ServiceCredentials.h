#pragma once

#include <QString>

namespace qv {

struct AppSettings;
class ScriptServiceClient;
class SecretProtector;

// Sets the HTTP Basic credentials of a request: the service's own when it
// has a stored user name, otherwise the default service credentials of the
// settings. Passwords are unprotected here, at the moment of use, and are
// never put in a message.
void applyServiceCredentials(ScriptServiceClient &client, const QString &serviceUser,
                             const QString &storedServicePassword, const AppSettings &settings,
                             const SecretProtector &secrets);

} // namespace qv
