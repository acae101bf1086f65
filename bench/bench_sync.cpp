// One synchronisation of a service that lists 2,000 scripts, 100 of them
// with a newer stamp: one information request, 100 script requests, the rows
// updated and scripts.xml written once. The baseline is the same 101 GETs
// made by one curl command-line process, in the same run, against the same
// local service on loopback. curl keeps its one connection open between
// requests; the program keeps a few open and several requests in flight,
// applying the answers in list order. Printed for information: curl with a
// connection per request, and the 101 GETs one after the other through our
// HTTP client alone (the transport's share of the synchronisation).
#include "BenchSupport.h"
#include "catalog/CatalogTree.h"
#include "data/AppSettings.h"
#include "data/Stores.h"
#include "platform/SecretProtector.h"
#include "schedule/EventList.h"
#include "service/HttpClient.h"
#include "service/ScriptSynchronizer.h"
#include "util/Clock.h"
#include "util/LogPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

constexpr int ScriptCount = 2000;
constexpr int ChangedEvery = 20; // 100 of 2,000
const QString Base = QStringLiteral("/service_script/api/quorvalindex");

QString sqlText(int id, const char *version)
{
    QString sql = QStringLiteral("-- report %1 (%2)\r\nselect hoscode, count(*) as n\r\nfrom person\r\n")
                      .arg(id)
                      .arg(QString::fromLatin1(version));
    for (int i = 0; i < 20; ++i)
        sql += QStringLiteral("where typearea in ('1','3') and discharge = '9' and nation = '099' -- line %1\r\n")
                   .arg(i);
    return sql;
}

bool changed(int id)
{
    return id % ChangedEvery == 0;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

void writeServiceFolder(const QString &root)
{
    nlohmann::ordered_json info;
    info["title"] = "Bench service";
    info["desc"] = "2,000 scripts";
    info["totalscript"] = ScriptCount;
    info["scripts"] = nlohmann::ordered_json::array();
    for (int id = 1; id <= ScriptCount; ++id) {
        const char *stamp = changed(id) ? "2015-02-01 00:00:00" : "2015-01-01 00:00:00";
        info["scripts"].push_back(
            {{"id", std::to_string(id)}, {"title", "Report " + std::to_string(id)}, {"las_update", stamp}});
        if (changed(id)) {
            nlohmann::ordered_json s{{"las_update", stamp},
                                     {"sql", sqlText(id, "new").toStdString()},
                                     {"title", "Report " + std::to_string(id) + " v2"}};
            writeFile(root + QStringLiteral("/scripts/%1.json").arg(id), QByteArray::fromStdString(s.dump()));
        }
    }
    writeFile(root + QStringLiteral("/info.json"), QByteArray::fromStdString(info.dump()));
}

struct Core
{
    explicit Core(const QString &folder, const QString &serviceUrl, const QString &keys)
        : secrets(qv::SecretProtector::create(keys))
    {
        stores.setFolder(folder + QLatin1Char('/'));
        qv::DataTable &reg = stores.servicesTable;
        reg.append();
        reg.setValue(QStringLiteral("id"), serviceUrl);
        reg.setValue(QStringLiteral("script_url"), serviceUrl);
        reg.setValue(QStringLiteral("script_name"), QStringLiteral("Bench service"));
        reg.post();
        qv::DataTable &rows = stores.scriptsTable;
        for (int id = 1; id <= ScriptCount; ++id) {
            rows.append();
            rows.setValue(QStringLiteral("id"), QString::number(id));
            rows.setValue(QStringLiteral("parent_id"), serviceUrl);
            rows.setValue(QStringLiteral("title"), QStringLiteral("Report %1").arg(id));
            rows.setValue(QStringLiteral("lastupdate"), QStringLiteral("2015-01-01 00:00:00"));
            rows.setValue(QStringLiteral("sql"), sqlText(id, "old"));
            rows.post();
        }
        stores.saveRegScripts();
        stores.saveScripts();
        reg.first();
        catalog.updateServiceBranchFromTables(serviceUrl, reg, rows);
    }

    qv::SystemClock clock;
    qv::Stores stores;
    qv::CatalogTree catalog;
    qv::EventList events{clock};
    qv::LogPage log{clock};
    qv::LogPage memoLogs{clock};
    qv::Notifier notifier;
    qv::AppSettings settings;
    std::unique_ptr<qv::SecretProtector> secrets;
    qv::ServiceContext ctx{stores, catalog, events, log, memoLogs, notifier, clock, settings, *secrets, {}};
};

// Seconds one curl process takes for all the URLs, or -1 on failure.
double runCurl(const QStringList &urls, bool connectionClose)
{
    QProcess curl;
    curl.setStandardOutputFile(QProcess::nullDevice());
    QStringList args{"-s", "-f", "-H", "Accept-Encoding: identity"};
    if (connectionClose)
        args << "-H"
             << "Connection: close";
    args += urls;
    QElapsedTimer t;
    t.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(300000) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
        std::fprintf(stderr, "bench_sync: curl failed\n");
        return -1;
    }
    return t.nsecsElapsed() / 1e9;
}

// Seconds our HTTP client alone takes for all the URLs (bodies read into
// memory, then dropped), or -1 on failure: the transport's share of a
// synchronisation.
double runClient(const QStringList &urls)
{
    qv::HttpClient http;
    QElapsedTimer t;
    t.start();
    try {
        for (const QString &url : urls)
            if (http.get(url).statusCode != 200)
                return -1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_sync: %s\n", e.what());
        return -1;
    }
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_sync: no temporary folder\n");
        return 1;
    }
    const QString root = dir.filePath(QStringLiteral("service"));
    writeServiceFolder(root);

    QProcess service;
    service.start(QStringLiteral(QV_LOCALSERVICE),
                  {"--host", "127.0.0.1", "--port", "0", "--root", root, "--base", Base, "--exit-on-stdin-eof"});
    if (!service.waitForStarted(10000) || !service.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench_sync: cannot start the local service\n");
        return 1;
    }
    const QByteArray portLine = service.readLine().trimmed();
    if (!portLine.startsWith("PORT ")) {
        std::fprintf(stderr, "bench_sync: no port from the local service\n");
        return 1;
    }
    const QString serviceUrl = QStringLiteral("http://127.0.0.1:%1%2").arg(QString::fromLatin1(portLine.mid(5)), Base);

    QStringList urls{serviceUrl + QStringLiteral("/info")};
    for (int id = 1; id <= ScriptCount; ++id)
        if (changed(id))
            urls << serviceUrl + QStringLiteral("/script/id/%1").arg(id);

    constexpr int Rounds = 3;
    double ours = 1e9;
    double baseline = 1e9;
    int fetched = 0;
    for (int round = 0; round < Rounds; ++round) {
        // Ours: a fresh application folder and catalog every round, set up
        // outside the timing.
        const QString folder = dir.filePath(QStringLiteral("app%1").arg(round));
        QDir().mkpath(folder);
        Core core(folder, serviceUrl, dir.filePath(QStringLiteral("keys")));
        qv::ScriptSynchronizer sync(core.ctx);
        int alerts = 0;
        QObject::connect(&core.notifier, &qv::Notifier::alertRaised, [&] { ++alerts; });
        QElapsedTimer t;
        t.start();
        sync.syncAll();
        ours = std::min(ours, t.nsecsElapsed() / 1e9);
        // The old scripts.xml is freed on a pool thread after the rename; that
        // is done before the baseline runs, so that it does not slow curl down.
        QThreadPool::globalInstance()->waitForDone();
        if (sync.resultText() != QStringLiteral("Successed") || alerts != 1) {
            std::fprintf(stderr, "bench_sync: synchronisation did not succeed (%s)\n", qPrintable(sync.resultText()));
            return 1;
        }
        fetched = 0;
        for (const QString &line : core.memoLogs.lines())
            fetched += line.startsWith(QStringLiteral("script/id/"));

        // Baseline: one curl process, the same 101 URLs, bodies discarded.
        const double seconds = runCurl(urls, false);
        if (seconds < 0)
            return 1;
        baseline = std::min(baseline, seconds);
    }
    // The same synchronisation with its requests on a thread of their own and
    // the changes applied afterwards, as the program's worker does it.
    double threaded = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        const QString folder = dir.filePath(QStringLiteral("thread%1").arg(round));
        QDir().mkpath(folder);
        Core core(folder, serviceUrl, dir.filePath(QStringLiteral("keys")));
        qv::ScriptSynchronizer sync(core.ctx);
        QElapsedTimer t;
        t.start();
        const qv::SyncRequest request = sync.request();
        const std::atomic<bool> cancelled{false};
        qv::SyncFetchResult result;
        std::thread worker([&] { result = qv::ScriptSynchronizer::fetch(request, cancelled); });
        worker.join();
        sync.apply(result);
        threaded = std::min(threaded, t.nsecsElapsed() / 1e9);
        QThreadPool::globalInstance()->waitForDone();
        if (sync.resultText() != QStringLiteral("Successed")) {
            std::fprintf(stderr, "bench_sync: the threaded synchronisation did not succeed\n");
            return 1;
        }
    }
    const double closeEach = runCurl(urls, true);
    double clientOnly = 1e9;
    for (int round = 0; round < Rounds; ++round) {
        const double seconds = runClient(urls);
        if (seconds < 0)
            return 1;
        clientOnly = std::min(clientOnly, seconds);
    }

    service.closeWriteChannel();
    service.waitForFinished(5000);

    std::printf("scripts listed: %d, fetched by the sync: %d, baseline GETs: %lld (one curl process, "
                "keep-alive), best of %d\n",
                ScriptCount, fetched, static_cast<long long>(urls.size()), Rounds);
    std::printf("for information: the same curl run with \"Connection: close\" took %.4f s\n", closeEach);
    std::printf("for information: the same GETs through one HttpClient took %.4f s\n", clientOnly);
    std::printf("for information: the synchronisation with its fetch on a worker thread took %.4f s\n", threaded);
    std::printf("BENCH sync ratio=%.3f ours=%.4f baseline=%.4f peak_mb=%.1f\n", ours / baseline, ours, baseline,
                qvbench::peakMb());
    return 0;
}
