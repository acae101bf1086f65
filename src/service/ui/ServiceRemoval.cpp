/*
 * Asks for confirmation, has the service controller remove the service, and turns a failure into a
 * message box and a false result.
 */
#include "service/ui/ServiceRemoval.h"

#include "app/AppCore.h"
#include "app/ServiceController.h"
#include "app/ui/MessageBoxes.h"
#include "util/Error.h"

namespace qv::ui {

bool confirmAndRemoveService(AppCore &core, const QString &serviceId, QWidget *parent)
{
    const MessageRequest question{QMessageBox::Warning, QStringLiteral("Quorvalindex"),
                                  QStringLiteral("คุณต้องการลบ Script ที่เลือกนี้ใช่หรอไม่?"),
                                  QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel};
    // Anything but Yes, a closed box included, leaves the service untouched.
    if (messageBoxes::ask(parent, question) != QMessageBox::Yes)
        return false;
    try {
        core.services().removeService(serviceId);
    } catch (const Error &e) {
        // Only Error is handled here; another exception type would pass through to the caller.
        messageBoxes::inform(parent, {QMessageBox::Critical, QStringLiteral("Quorvalindex"), e.message()});
        return false;
    }
    return true;
}

} // namespace qv::ui
