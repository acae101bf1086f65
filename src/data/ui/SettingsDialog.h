#pragma once

#include <QDialog>

namespace qv {
class AppCore;

namespace ui {

// The settings window: the unit from the hospital directory, the default
// service host and the credentials sent to script services.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(AppCore &core, QWidget *parent = nullptr);

private:
    AppCore &m_core;
};

} // namespace ui
} // namespace qv
