#pragma once

#include <QDialog>

class QLabel;

namespace qv {
class AppCore;

namespace ui {

// The about window: the program's name and version as the status bar shows
// them, and who makes and supports it.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(AppCore &core, QWidget *parent = nullptr);

    // Opens the window modally and destroys it when closed.
    static void showAbout(AppCore &core, QWidget *parent);

    QLabel *versionLabel() const { return m_version; }

private:
    QLabel *m_version = nullptr;
};

} // namespace ui
} // namespace qv
