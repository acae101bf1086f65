#pragma once

#include <QList>
#include <QObject>

#include "app/ScriptKey.h"

namespace qv {

class RunController;
class Stores;

// The batch commands: run and submit the given scripts, run all, run and
// submit all. Each script is addressed by its key; the view is not moved.
// Scripts that cannot be located are skipped; a failure that the run or
// the submission passes on ends the batch (thrown).
class BatchRunner : public QObject
{
    Q_OBJECT
public:
    BatchRunner(Stores &stores, RunController &runs, QObject *parent = nullptr);

    void runAndSubmit(const QList<ScriptKey> &keys);
    void runAll();
    void runAndSubmitAll();

    // All script rows of the list, in its order (by service, then title).
    QList<ScriptKey> allScriptKeys();

Q_SIGNALS:
    // Before each script: its place in the batch (from 1) and the count.
    void scriptStarted(const qv::ScriptKey &key, int number, int count);

private:
    Stores &m_stores;
    RunController &m_runs;
};

} // namespace qv
