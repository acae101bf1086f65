#pragma once

#include <QWidget>

namespace qv {
class AppCore;

namespace ui {

// The page "ประวัติการส่งข้อมูล": the upload history of the script shown.
class HistoryPage : public QWidget
{
    Q_OBJECT
public:
    explicit HistoryPage(AppCore &core, QWidget *parent = nullptr);

private:
    AppCore &m_core;
};

// The page "Logs": the read-only log text of the run.
class LogsPage : public QWidget
{
    Q_OBJECT
public:
    explicit LogsPage(AppCore &core, QWidget *parent = nullptr);

private:
    AppCore &m_core;
};

} // namespace ui
} // namespace qv
