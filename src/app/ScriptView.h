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

    QString editorText;          // what the run command executes
    QString dbVender;            // "DB Vender" (Label2)
    QString title;               // lbScriptTitle
    QString version;             // lbScriptVersion
    bool runVisible = true;      // btnRun
    bool saveVisible = false;    // btnSave
    bool submitEnabled = false;  // btnSubmit
    bool copySqlVisible = true;  // btnCopySQL
    bool debugPanelVisible = true; // PanelSQLdebug with its splitter
    InputView inputView = InputView::None;
    bool resultOpen = false;     // the script's last run left a result the grid can page through
    bool recordCountVisible = false; // Label7
    QString recordCountText;
    bool historyVisible = false; // DBGrid_History follows the located script row
    QList<ReportParams::Row> params; // "Info." page
};

} // namespace qv
