#pragma once

#include <QList>
#include <QString>

#include "run/ReportParams.h"

namespace qv {

// What the script view shows, kept by the program core so that windows,
// the command line and tests see the same state.
struct ScriptView
{
    enum class InputView { None, Form, Grid };

    QString editorText;            // what the run command executes
    QString dbVender;              // the check result shown as "DB Vender"
    QString title;                 // the script title line
    QString version;               // "Script ID: … Script date: …"
    bool runVisible = true;        // the run command
    bool saveVisible = false;      // the save command
    bool submitEnabled = false;    // the submit command
    bool copySqlVisible = true;    // copying the SQL
    bool debugPanelVisible = true; // the SQL panel with its splitter
    InputView inputView = InputView::None;
    bool resultOpen = false;         // the script's last run left a result the grid can page through
    bool recordCountVisible = false; // the "N record(s)." line under the result
    QString recordCountText;
    bool historyVisible = false;     // the history grid follows the shown script
    QList<ReportParams::Row> params; // "Info." page
};

} // namespace qv
