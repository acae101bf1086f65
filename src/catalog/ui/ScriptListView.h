#pragma once

#include <QList>
#include <QWidget>

#include "app/ScriptKey.h"

class QMenu;

namespace qv {
class AppCore;

namespace ui {

// The script list of the main window's left panel: every script of every
// registered service, grouped by service; selecting one shows it through the
// core's script browser. Its context menu (also the drop-down of the run
// button) asks the window for the commands that need one.
class ScriptListView : public QWidget
{
    Q_OBJECT
public:
    explicit ScriptListView(AppCore &core, QWidget *parent = nullptr);

    QList<ScriptKey> selectedKeys() const;
    QMenu *contextMenu() const { return m_menu; }

Q_SIGNALS:
    void runSelectedRequested(bool submit);
    void runAllRequested(bool submit);
    void scheduleRequested(const qv::ScriptKey &key);
    void clearScheduleRequested(const qv::ScriptKey &key);
    void servicePropertiesRequested(const QString &serviceId);
    void removeServiceRequested(const QString &serviceId);

private:
    AppCore &m_core;
    QMenu *m_menu = nullptr;
};

} // namespace ui
} // namespace qv
