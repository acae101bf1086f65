/*
 * Builds a working set of stores, catalog, event list, logs and notifier around temporary folders,
 * so that service code can run in a test without the whole program. A test either puts rows and a
 * catalog branch in place with addStoredService(), or writes JSON files for the local service and
 * starts it, then lets the code under test work on ctx. Afterwards it examines rows, events, log
 * lines, recorded notifications and request targets. reloaded() reads the folder into new stores,
 * which tells saved changes from those made in memory only.
 */
#pragma once

#include "catalog/CatalogTree.h"
#include "data/AppSettings.h"
#include "data/Stores.h"
#include "platform/SecretProtector.h"
#include "schedule/EventList.h"
#include "schedule/ScheduleRegistration.h"
#include "service/ScriptSynchronizer.h"
#include "service/ServiceContext.h"
#include "support/LocalService.h"
#include "util/Clock.h"
#include "util/LogPage.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qvtest {

// Input for one script row of addStoredService(). Tests fill it with brace lists in field order,
// and a list that stops after sql gives an unscheduled script.
struct StoredScript
{
    QString id;
    QString title;
    QString lastupdate;
    QString sql;
    bool scheduled = false;
};

struct ListedScript
{
    nlohmann::ordered_json id; // string or number
    QString title;
    QString stamp;
};

// A program core in miniature: stores in a temporary application folder,
// the catalog, the event list, both logs, a recording notifier, a settable
// clock and a secret protector with its own key folder.
class ServiceFixture : public ::testing::Test
{
protected:
    // The members are initialised in the order of their declaration below, not in the order
    // written here. The last argument of ctx is a callback that only counts its calls in
    // reselections.
    ServiceFixture()
        : secrets(qv::SecretProtector::create(keyDir.path())), ctx{stores,   catalog,
                                                                   events,   log,
                                                                   memoLogs, notifier,
                                                                   clock,    settings,
                                                                   *secrets, [this] { ++reselections; }}
    {
        // Saves must land in the temporary folder, so this is set before a test body runs.
        // reloaded() passes the same path with the same trailing slash.
        stores.setFolder(appDir.path() + QLatin1Char('/'));
        QObject::connect(&notifier, &qv::Notifier::messageShown, [this](const QString &m) { messages << m; });
        QObject::connect(&notifier, &qv::Notifier::alertRaised, [this](const QString &t, const QString &x, int p) {
            alerts.append({t, x, p});
        });
    }

    static constexpr const char *Base = "/svc/api";

    struct Alert
    {
        QString title;
        QString text;
        int picture = 0;
    };

    QString serviceUrl() const { return service.url(m_base); }

    // A failed assertion here leaves only this function, because ASSERT_TRUE merely returns. A
    // caller that must not go on without the service has to check HasFatalFailure() itself.
    void startService(QStringList extra = {}, const QString &base = QString::fromLatin1(Base))
    {
        // Kept because serviceUrl() and targets() both need the base the service was started with.
        m_base = base;
        extra << QStringLiteral("--root") << service.path(QStringLiteral("root")) << QStringLiteral("--base") << base;
        const QString failure = service.start(extra);
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    // info.json with members in the protocol's order.
    static QByteArray infoJson(const QString &title, const QList<ListedScript> &scripts)
    {
        nlohmann::ordered_json info;
        info["title"] = title.toStdString();
        info["desc"] = "Reports of the unit";
        info["totalscript"] = scripts.size();
        // Set explicitly so that an empty list is written as [], where an untouched member would
        // come out as null.
        info["scripts"] = nlohmann::ordered_json::array();
        for (const ListedScript &s : scripts)
            info["scripts"].push_back(
                {{"id", s.id}, {"title", s.title.toStdString()}, {"las_update", s.stamp.toStdString()}});
        return QByteArray::fromStdString(info.dump());
    }

    static QByteArray scriptJson(const QString &stamp, const QString &sql, const QString &title)
    {
        nlohmann::ordered_json s{
            {"las_update", stamp.toStdString()}, {"sql", sql.toStdString()}, {"title", title.toStdString()}};
        return QByteArray::fromStdString(s.dump());
    }

    void serveInfo(const QString &title, const QList<ListedScript> &scripts)
    {
        service.writeFile(QStringLiteral("root/info.json"), infoJson(title, scripts));
    }
    void serveScript(const QString &id, const QString &stamp, const QString &sql, const QString &title)
    {
        // The id becomes the file name unchanged, so id 12 is served from root/scripts/12.json,
        // below the folder that startService() passes as --root.
        service.writeFile(QStringLiteral("root/scripts/%1.json").arg(id), scriptJson(stamp, sql, title));
    }

    // A service as start-up finds it in the stores: rows, then its branch,
    // with an event for every scheduled script.
    qv::CatalogNode *addStoredService(const QString &id, const QList<StoredScript> &scripts)
    {
        // The rows are only posted to the tables in memory and not saved. Tests can therefore take
        // the presence of a file as proof that the code under test wrote it.
        qv::DataTable &reg = stores.servicesTable;
        reg.append();
        reg.setValue(QStringLiteral("id"), id);
        reg.setValue(QStringLiteral("script_url"), id);
        reg.setValue(QStringLiteral("script_name"), QStringLiteral("Service ") + id);
        reg.post();
        qv::DataTable &rows = stores.scriptsTable;
        for (const StoredScript &s : scripts) {
            rows.append();
            rows.setValue(QStringLiteral("parent_id"), id);
            rows.setValue(QStringLiteral("id"), s.id);
            rows.setValue(QStringLiteral("title"), s.title);
            rows.setValue(QStringLiteral("lastupdate"), s.lastupdate);
            rows.setValue(QStringLiteral("sql"), s.sql);
            // An unscheduled script leaves both event columns unset. A scheduled one gets a cron
            // string but is stored as disabled.
            if (s.scheduled) {
                rows.setValue(QStringLiteral("event_cron_string"), QStringLiteral("0 0 8 * * * *"));
                rows.setValue(QStringLiteral("event_enable"), false);
            }
            rows.post();
        }
        // Puts the registration table on the row of this service before the table is handed to the
        // catalog.
        reg.locate({QStringLiteral("id")}, {id});
        // The callback receives the table on a script row and builds the event from that row's
        // parent_id and id, the same pair that eventsNamed() looks for.
        return catalog.updateServiceBranchFromTables(id, reg, rows, [this](qv::DataTable &t) {
            qv::ScheduledEvent *e = events.add();
            e->setName(qv::scheduledEventName(t.text(QStringLiteral("parent_id")), t.text(QStringLiteral("id"))));
            e->setId(t.text(QStringLiteral("id")));
        });
    }

    // Compares the id as well as the name, because different pairs of service and script can
    // produce the same event name.
    int eventsNamed(const QString &parentId, const QString &id) const
    {
        int n = 0;
        for (const qv::ScheduledEvent *e : events.events())
            n += e->name() == qv::scheduledEventName(parentId, id) && e->id() == id;
        return n;
    }

    // The row of a script in a table, as "title|lastupdate|sql", or "" when absent.
    static QString rowOf(qv::DataTable &t, const QString &parentId, const QString &id)
    {
        // This moves the current row of the table. A row that is found always yields two bars,
        // even with empty fields, so it cannot be mistaken for the empty result of a missing one.
        if (!t.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {parentId, id}))
            return QString();
        return t.text(QStringLiteral("title")) + QLatin1Char('|') + t.text(QStringLiteral("lastupdate"))
            + QLatin1Char('|') + t.text(QStringLiteral("sql"));
    }

    // The stores as a later start of the program would load them.
    std::unique_ptr<qv::Stores> reloaded() const
    {
        auto s = std::make_unique<qv::Stores>();
        s->load(appDir.path() + QLatin1Char('/'));
        return s;
    }

    bool fileExists(const QString &name) const { return QFileInfo::exists(QDir(appDir.path()).filePath(name)); }

    static QStringList captions(const qv::CatalogNode *serviceNode)
    {
        QStringList list;
        for (const auto &c : serviceNode->children())
            list << c->text();
        return list;
    }

    // Request targets seen by the local service, without the base path.
    QStringList targets() const
    {
        QStringList list;
        // Cuts the base and the slash after it. With the base /svc/api, 8 characters long, the
        // first 9 go and /svc/api/info.json becomes info.json.
        for (const QJsonObject &r : service.requests())
            list << r.value(QStringLiteral("target")).toString().mid(m_base.size() + 1);
        return list;
    }

    // Declaration order matters from here on: clock comes before the event list and logs built on
    // it, keyDir before secrets, and secrets before ctx, which dereferences it. The folders are
    // destroyed last, after the stores that use them.
    QTemporaryDir appDir;
    QTemporaryDir keyDir;
    qv::ManualClock clock{QDateTime(QDate(2015, 3, 2), QTime(10, 30))};
    qv::Stores stores;
    qv::CatalogTree catalog;
    qv::EventList events{clock};
    qv::LogPage log{clock};
    qv::LogPage memoLogs{clock};
    qv::Notifier notifier;
    qv::AppSettings settings;
    std::unique_ptr<qv::SecretProtector> secrets;
    int reselections = 0;
    qv::ServiceContext ctx;
    QStringList messages;
    QList<Alert> alerts;
    LocalService service;
    // Has a value from the start, so serviceUrl() can be built before startService() is called.
    QString m_base = QString::fromLatin1(Base);
};

} // namespace qvtest
