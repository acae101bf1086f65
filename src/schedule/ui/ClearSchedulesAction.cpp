/*
 * Menu action that hands the clearing of all schedules to the schedule controller and reports a
 * qv::Error in a message box.
 */
#include "schedule/ui/ClearSchedulesAction.h"

#include <QWidget>

#include "app/AppCore.h"
#include "app/ScheduleController.h"
#include "app/ui/MessageBoxes.h"
#include "util/Error.h"

namespace qv::ui {

ClearSchedulesAction::ClearSchedulesAction(AppCore &core, QObject *parent)
    : QAction(QStringLiteral("Clear schedule setting"), parent), m_core(core)
{
    setObjectName(QStringLiteral("clearSchedulesAction"));
    connect(this, &QAction::triggered, this, &ClearSchedulesAction::clearAll);
}

void ClearSchedulesAction::clearAll()
{
    // Runs at once, with no question to the user. A parent that is not a widget gives the box a
    // null owner.
    try {
        m_core.schedules().clearAll();
    } catch (const Error &e) {
        // The events are stopped already; only the save failed.
        messageBoxes::inform(qobject_cast<QWidget *>(parent()),
                             {QMessageBox::Critical, QStringLiteral("Error"), e.message()});
    }
}

} // namespace qv::ui
