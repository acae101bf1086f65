#include "run/ui/AlertManager.h"

namespace qv::ui {

AlertManager::AlertManager(AppCore &core, QObject *parent) : QObject(parent), m_core(core) {}

} // namespace qv::ui
