#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "service/ServiceContext.h"
#include "service/ServiceRegistration.h"

namespace qv {

class CatalogNode;
class ScriptService;

// Commands on a registered service: its properties (database settings and
// upload addresses) and its removal with all its scripts.
class ServiceMaintenance
{
public:
    struct Properties
    {
        DatabaseEntries database;
        QStringList uploadUrls;
        // The service's own credentials, replaced only when asked for (the
        // window keeps them; the command line may change them).
        bool changeRestCredentials = false;
        QString restUser;
        QString restPassword; // clear; stored only in protected form
    };
    enum class SaveResult { NoService, NeedUploadUrl, NeedDatabaseName, ConnectionFailed, Failed, Saved };

    explicit ServiceMaintenance(const ServiceContext &context);

    // The service node a selection stands for: the selected node's parent
    // when it has one, else the node itself; null when that holds no service.
    static CatalogNode *serviceNodeOf(CatalogNode *selected);

    // The dialog's entries for a service: the skip box ticked when it has no
    // provider, port "3306" unless one is stored, the password unprotected.
    Properties propertiesOf(const ScriptService &service) const;

    // Saves the entries into the record and the service row and writes
    // reg_scripts.xml; the catalog and the script rows stay as they are.
    // Unless the database is skipped, testConnection (the dialog's test)
    // must succeed first. The record changes only when the file is written.
    SaveResult saveProperties(CatalogNode *serviceNode, const Properties &properties,
                              const std::function<bool()> &testConnection = {});

    // Removes the service the selection belongs to: its rows in both stores
    // (both files written), its scheduled events, its records and its
    // branch. Returns false when nothing was selected. catalogEmpty() then
    // tells whether the script view is to be emptied.
    // dropHistory also takes the service's upload history (history.xml)
    // along, in the same step; by default the history stays.
    bool removeService(CatalogNode *selected, bool dropHistory = false);
    bool catalogEmpty() const;

private:
    ServiceContext m_ctx; // a copy: it holds references only
};

} // namespace qv
