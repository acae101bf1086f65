/*
 * Runs scripts one after another through RunController. The keys are collected into a list before
 * the first run, so the loop does not depend on the script table while scripts run.
 */
#include "app/BatchRunner.h"

#include <algorithm>

#include "app/RunController.h"
#include "data/ScriptStore.h"
#include "data/Stores.h"

namespace qv {

BatchRunner::BatchRunner(Stores &stores, RunController &runs, QObject *parent)
    : QObject(parent), m_stores(stores), m_runs(runs)
{}

QList<ScriptKey> BatchRunner::allScriptKeys()
{
    struct Entry
    {
        ScriptKey key;
        QString title;
    };
    QList<Entry> entries;
    for (const ScriptRow &row : m_stores.scripts().rows())
        entries.push_back({{row.serviceId, row.id}, row.title});
    // The sort is stable, so rows with the same service and title keep their table order: (B, x),
    // (A, y), (A, x) becomes (A, x), (A, y), (B, x).
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        if (a.key.parentId != b.key.parentId)
            return a.key.parentId < b.key.parentId;
        return a.title < b.title;
    });
    QList<ScriptKey> keys;
    for (const Entry &e : entries)
        keys << e.key;
    return keys;
}

void BatchRunner::runAndSubmit(const QList<ScriptKey> &keys)
{
    int number = 0;
    for (const ScriptKey &key : keys) {
        // Emitted before the check, so skipped scripts count too: with the second of three
        // skipped, the numbers are still 1, 2, 3.
        Q_EMIT scriptStarted(key, ++number, int(keys.size()));
        if (m_runs.checkResultOf(key).isEmpty())
            continue; // not in the catalog, or nothing to run
        m_runs.runAndSubmit(key, SubmitTrigger::Batch);
    }
}

void BatchRunner::runAll()
{
    const QList<ScriptKey> keys = allScriptKeys();
    int number = 0;
    for (const ScriptKey &key : keys) {
        Q_EMIT scriptStarted(key, ++number, int(keys.size()));
        if (m_runs.checkResultOf(key).isEmpty())
            continue;
        m_runs.run(key);
    }
}

void BatchRunner::runAndSubmitAll()
{
    runAndSubmit(allScriptKeys());
}

} // namespace qv
