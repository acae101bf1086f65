#pragma once

#include "run/ScriptConnection.h"

#include <QObject>

namespace qv {

class Clock;
class LogPage;
class Notifier;
class ReportParams;
class Script;
class ScriptService;

// The run command: executes a script's SQL on its service's database,
// takes the run stamp from the server, logs progress and failures, and
// leaves the result open in the script's query.
class ScriptRunner : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        NeedsSettings, // the unit code is too short; nothing was run
        NoScript,      // nothing to run (no script selected)
        Succeeded,
        Failed, // logged and alerted; not passed on
    };

    ScriptRunner(ReportParams &params, const Clock &clock, LogPage &log, Notifier &notifier, PasswordDecoder decoder,
                 QObject *parent = nullptr);

    // service: the parent of the selected script; script may be null when
    // the selection is not a script. sql is the editor text.
    // Throws qv::Error only for a port that is not a whole number (nothing is
    // logged then).
    Outcome run(const ScriptService *service, Script *script, const QString &sql);

    static QString probeSql() { return QStringLiteral("SELECT NOW() AS cur_datetime"); }

Q_SIGNALS:
    void openSettingsRequested();                                      // the "Setting" button's action
    void resultShown(int recordCount, const QString &recordCountText); // bind grid, enable submit, "Result" page
    void runFailed();                                                  // hide the count, show the "Logs" page

private:
    ReportParams &m_params;
    const Clock &m_clock;
    LogPage &m_log;
    Notifier &m_notifier;
    PasswordDecoder m_decoder;
};

} // namespace qv
