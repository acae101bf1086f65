#pragma once

#include <QObject>

namespace qv {
class AppCore;

namespace ui {

// Shows the core's completion alerts as slide-in windows and keeps their
// display time in step with whether the user is at the machine.
class AlertManager : public QObject
{
    Q_OBJECT
public:
    explicit AlertManager(AppCore &core, QObject *parent = nullptr);

private:
    AppCore &m_core;
};

} // namespace ui
} // namespace qv
