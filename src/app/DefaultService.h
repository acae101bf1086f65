#pragma once

#include <QString>
#include <optional>

namespace qv {

class AppCore;

// Saves the default service host and credentials (section [service] of the
// settings file) and takes them for the run. The password is stored
// protected; nullopt keeps the stored one, an empty one removes it. Throws
// qv::Error naming the file when it cannot be written; the settings in memory
// then stay as they were.
void saveDefaultService(AppCore &core, const QString &host, const QString &user,
                        const std::optional<QString> &password);

} // namespace qv
