#pragma once

#include <QDialog>

class QTreeWidget;

namespace qv {
class AppCore;

namespace ui {

// "Events list": the scheduled events as the scheduler holds them, one row
// each with its script's event name, state, next run, start and stop.
class EventsListDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EventsListDialog(AppCore &core, QWidget *parent = nullptr);

    // Reads the events again.
    void refresh();

private:
    AppCore &m_core;
    QTreeWidget *m_list = nullptr;
};

} // namespace ui
} // namespace qv
