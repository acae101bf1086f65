#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "app/ui/MessageBoxes.h"
#include "app/update/UpdateCheck.h"

class QTimer;
class QWidget;

namespace qv {
class AppCore;

namespace ui {

// The program's own update check in the desktop program: a timer (a second
// after start, then every three hours) and the Help menu's command. The
// network work runs on a thread of its own; the window only sees the answer
// and asks the user.
class UpdatePrompt : public QObject
{
    Q_OBJECT
public:
    // `dialogParent`: the window the question and notes belong to.
    UpdatePrompt(AppCore &core, QWidget *dialogParent = nullptr, QObject *parent = nullptr);
    ~UpdatePrompt() override;

    QTimer &timer() { return *m_timer; }
    bool isChecking() const { return m_checking; }

    // Tests: the publisher key and the program's folder (to tell a folder
    // installation from a system package).
    void setPublicKey(const QByteArray &key) { m_publicKey = key; }
    void setProgramDir(const QString &dir) { m_programDir = dir; }

public Q_SLOTS:
    // "Check for new update": the same check, and it tells why when there is
    // nothing to install.
    void checkNow();

Q_SIGNALS:
    // The check is over (after any question was answered).
    void checked(int status); // an update::CheckResult::Status
    // A newer version is staged: the program should end (Exit) so that its
    // files are put in place.
    void exitRequested();

private:
    void startCheck(bool manual);
    void finishCheck(const update::CheckResult &result, bool manual);
    void install(const update::CheckResult &result);
    update::UpdateChecker checker() const;
    void note(QMessageBox::Icon icon, const QString &text);

    AppCore &m_core;
    QWidget *m_dialogParent;
    QTimer *m_timer;
    QByteArray m_publicKey;
    QString m_programDir;
    bool m_checking = false;
    bool m_manualWaiting = false;
};

} // namespace ui
} // namespace qv
