#pragma once

#include <QWidget>

#include "app/ScriptKey.h"
#include "run/ui/LogsPage.h"

class QTableView;

namespace qv {
class AppCore;

namespace ui {

class HistoryModel;

// The page "ประวัติการส่งข้อมูล": the upload history of the script shown.
class HistoryPage : public QWidget
{
    Q_OBJECT
public:
    explicit HistoryPage(AppCore &core, QWidget *parent = nullptr);

    QTableView *grid() const { return m_grid; }
    // Reads the history of the script shown again (after the history was
    // cleared, for example).
    void refresh();

private:
    AppCore &m_core;
    HistoryModel *m_model = nullptr;
    QTableView *m_grid = nullptr;
};

} // namespace ui
} // namespace qv
