#pragma once

#include <QString>

class QWidget;

namespace qv {
class AppCore;
}

namespace qv::ui {

// The remove command of the catalog's menu: asks "คุณต้องการลบ Script ที่
// เลือกนี้ใช่หรอไม่?" (Yes / Cancel) and on Yes removes the whole service with
// its scripts, rows and scheduled events; its upload history stays. True
// when the service was removed.
bool confirmAndRemoveService(AppCore &core, const QString &serviceId, QWidget *parent);

} // namespace qv::ui
