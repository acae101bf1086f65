#include "data/ui/SettingsDialog.h"

namespace qv::ui {

SettingsDialog::SettingsDialog(AppCore &core, QWidget *parent) : QDialog(parent), m_core(core)
{
    setObjectName(QStringLiteral("settingsDialog"));
}

} // namespace qv::ui
