#pragma once

#include <QWidget>

#include "app/ScriptKey.h"

class QComboBox;
class QSplitter;

namespace qv {
class AppCore;

namespace ui {

// The "Script" page of the main window: the selected script's title and
// version, its commands, the year list, the read-only SQL text and the lower
// panel with the report parameters ("Info.") and the result grid ("Result").
class ScriptPage : public QWidget
{
    Q_OBJECT
public:
    explicit ScriptPage(AppCore &core, QWidget *parent = nullptr);

    // The window keeps the selected year and the lower panel's height in
    // its layout file.
    QComboBox *yearList() const { return m_years; }
    QSplitter *sqlSplitter() const { return m_splitter; }
    // Keeps the splitter directly above the lower panel.
    void moveSplitterToTop();

Q_SIGNALS:
    void scheduleRequested(const qv::ScriptKey &key);
    void runMenuRequested(const QPoint &globalPos);
    void parameterSettingsRequested();

private:
    AppCore &m_core;
    QComboBox *m_years = nullptr;
    QSplitter *m_splitter = nullptr;
};

} // namespace ui
} // namespace qv
