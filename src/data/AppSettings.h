#pragma once

#include <QString>

namespace qv {

// Program settings that are not part of the hospital profile, kept in the
// settings file (section [service]). Nothing here is built in: a fresh
// installation has empty values until the IT staff set them.
struct AppSettings
{
    // Host (optionally host:port) of the default service and upload addresses.
    QString defaultHost;
    // Credentials sent with every service request unless a service has its own.
    QString defaultUser;
    QString defaultPassword; // stored (protected) form

    static constexpr const char *DefaultServicePath = "/service_script/api/quorvalindex";
    static constexpr const char *DefaultUploadPath = "/marlock/upload_file/upload_it";

    // "http://" + host + path, or empty when no host is set.
    QString defaultServiceAddress() const;
    QString defaultUploadAddress() const;

    // Reads and writes section [service] of the INI file; a file that cannot
    // be written throws qv::Error naming it.
    static AppSettings read(const QString &iniPath);
    void write(const QString &iniPath) const;
};

} // namespace qv
