/*
 * Fills a temporary application folder through a Stores object, saves it, and then starts an
 * AppCore that works from the saved files. The order matters: rows added after the saves would not
 * be in the files the core starts on.
 */
#include "support/CatalogFolder.h"

#include "app/ServiceController.h"
#include "data/Stores.h"

#include <QTimer>

namespace qv::test {

const QString CatalogFolder::ServiceA = QStringLiteral("http://a.example/");
const QString CatalogFolder::ServiceB = QStringLiteral("http://b.example/");

CatalogFolder::CatalogFolder(const std::function<void(Stores &)> &prepare)
{
    using qvtest::AppFolder;
    m_folder.writeProfile(AppFolder::sampleProfile());
    {
        // The inner block ends the life of this Stores object before the core opens the same
        // folder.
        Stores stores;
        stores.setFolder(m_folder.path());
        // Beta goes in before Alpha, so insertion order differs from name order. Script 7 exists
        // in both services, so a script is identified only by service and id together.
        m_folder.addService(stores, ServiceB, QStringLiteral("Beta service"), {}, QString());
        m_folder.addService(stores, ServiceA, QStringLiteral("Alpha service"), {}, QString());
        AppFolder::addScript(stores, ServiceA, QStringLiteral("7"), QStringLiteral("Report seven"),
                             QStringLiteral("SELECT 1"));
        AppFolder::addScript(stores, ServiceB, QStringLiteral("7"), QStringLiteral("Report seven B"),
                             QStringLiteral("SELECT 2"));
        AppFolder::addScript(stores, ServiceB, QStringLiteral("9"), QStringLiteral("Zeta"), QStringLiteral("SELECT 3"));
        AppFolder::addScript(stores, ServiceB, QStringLiteral("10"), QStringLiteral("Alpha"),
                             QStringLiteral("SELECT 4"));
        auto row = stores.scripts().find(ServiceB, QStringLiteral("10"));
        row->schedule.event_enable = true;
        row->schedule.event_last_run = lastRun();
        row->schedule.event_last_status = QStringLiteral("Uploaded");
        stores.scripts().update(*row);
        // Runs after the built-in rows exist, so a caller can change them as well as add its own.
        if (prepare)
            prepare(stores);
        stores.saveRegScripts();
        stores.saveScripts();
        stores.saveLogs();
    }
    AppCore::Options options;
    options.appDir = m_folder.path();
    options.keyFolder = m_folder.keyFolder();
    m_core = std::make_unique<AppCore>(m_clock, options);
    m_core->start({});
    m_core->services().syncTimer().stop();
}

CatalogFolder::~CatalogFolder()
{
    // Shuts the core down while the clock and the folder, declared before it, still exist.
    m_core->shutdown();
}

} // namespace qv::test
