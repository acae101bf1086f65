#pragma once

#include <QDialog>
#include <QList>

#include "app/SelfCheck.h"

class QLabel;
class QListWidget;
class QPushButton;
class QThread;

namespace qv {
class AppCore;

namespace ui {

// "Check": looks at the services, upload addresses, databases, folders and
// the key of the stored passwords on a thread of its own (servers may take
// their time-outs) and lists what it found, one line each, OK or FAIL with
// what to do. The window stays usable meanwhile. Closing it only hides it;
// destroying it waits for a check still under way (it cannot be stopped, and
// it uses the core's key and clock), so keep it until the program ends.
class SelfCheckWindow : public QDialog
{
    Q_OBJECT
public:
    explicit SelfCheckWindow(AppCore &core, QWidget *parent = nullptr);
    ~SelfCheckWindow() override;

    bool isChecking() const { return m_thread != nullptr; }

public Q_SLOTS:
    // Starts a check unless one is running.
    void startCheck();

Q_SIGNALS:
    void checkFinished();

private:
    void showLines(const QList<SelfCheckLine> &lines);

    AppCore &m_core;
    QListWidget *m_lines = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_againButton = nullptr;
    QThread *m_thread = nullptr; // the check under way
};

} // namespace ui
} // namespace qv
