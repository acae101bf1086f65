#pragma once

#include <QAction>

namespace qv {
class AppCore;

namespace ui {

// "Clear schedule setting": every event stopped and every script's
// schedule cleared, by the core. The script list shows it only while Ctrl
// is held; that is the menu's business.
class ClearSchedulesAction : public QAction
{
    Q_OBJECT
public:
    explicit ClearSchedulesAction(AppCore &core, QObject *parent = nullptr);

private:
    void clearAll();

    AppCore &m_core;
};

} // namespace ui
} // namespace qv
