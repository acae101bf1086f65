#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace qv {
class AppCore;

namespace ui {

// The page "Logs": the read-only log text of the run.
class LogsPage : public QWidget
{
    Q_OBJECT
public:
    explicit LogsPage(AppCore &core, QWidget *parent = nullptr);

    QPlainTextEdit *text() const { return m_text; }

private:
    void showAll();

    AppCore &m_core;
    QPlainTextEdit *m_text = nullptr;
};

} // namespace ui
} // namespace qv
