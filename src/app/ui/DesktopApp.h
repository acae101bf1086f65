#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QLocalServer;

namespace qv {
class AppCore;
class Clock;
class InstanceServer;

namespace ui {

class MainWindow;

// What the command line asks of the desktop program: it is asked for when
// there is no command at all, or only "hello" (the auto-start entry's
// argument, exactly so written: the program starts hidden in the tray).
struct DesktopRequest
{
    std::optional<QString> home; // --home DIR
    bool hidden = false;
};

// `arguments` with the program name first, as main() gets them. nullopt:
// the arguments are a command for the command line.
std::optional<DesktopRequest> desktopRequestFor(const QStringList &arguments);

// The interface font: Tahoma where the system has it, else a family that
// draws Thai (the staff read Thai captions all day). Empty when none is
// installed: Qt's default then stays.
QString interfaceFontFamily();

// The desktop program of one application folder: the core, the main window
// and the alerts, started and ended in the order the program needs.
class DesktopSession : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString appDir;
        QString keyFolder; // "" = the user's config folder
        QString exeName = QStringLiteral("quorvalindex");
        QString programPath;      // what the auto-start entry starts
        bool hidden = false;      // started with "hello": tray only, balloon once
        bool holdsFolder = false; // the single-instance lock is ours
        std::optional<bool> tray; // nullopt: whether the desktop has one
    };

    DesktopSession(const Clock &clock, const Options &options, QObject *parent = nullptr);
    ~DesktopSession() override;

    // The start-up: layout restored, the core started (a failure is shown
    // in an error box and the window opens with what was loaded), the
    // window shown unless hidden.
    void start();
    // Takes the commands and activation requests of later starts on the
    // folder's channel (`server` listens already and stays the caller's):
    // an activation shows the window, a command runs on this core.
    void serveInstance(QLocalServer *server);
    // The orderly end: the layout written (once), the core shut down, then
    // a staged update of the program put in place. Throws qv::Error when
    // pending store changes cannot be written.
    void finish();

    AppCore &core() { return *m_core; }
    MainWindow &window() { return *m_window; }

Q_SIGNALS:
    // The window was closed for real (Exit, end of the session).
    void exitRequested();

private:
    Options m_options;
    std::unique_ptr<AppCore> m_core;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<InstanceServer> m_instanceServer;
};

// Runs the desktop program until it ends; a QApplication must exist.
// Returns the process exit code.
int runDesktop(const DesktopRequest &request);

} // namespace ui
} // namespace qv
