#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QTimer;

namespace qv {
class AppCore;

namespace ui {

class AlertWindow;

// Shows the core's completion alerts as slide-in windows and keeps their
// display time in step with whether the user is at the machine.
class AlertManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int NormalDisplayTime = 5000;
    // While nobody is at the machine an alert stays until they are back.
    static constexpr int AwayDisplayTime = 100000000;
    static constexpr int AwayAfterSeconds = 5;
    static constexpr int IdleCheckMs = 4000;
    static constexpr const char *SoundFile = "sounds-811-plastik.mp3";

    using IdleSource = std::function<std::optional<qint64>()>;
    using SoundPlayer = std::function<void(const QString &file)>;

    explicit AlertManager(AppCore &core, QObject *parent = nullptr);
    ~AlertManager() override;

    // Where the idle seconds come from (the platform by default). A source
    // that does not know counts as the user being at the machine.
    void setIdleSource(IdleSource source) { m_idleSource = std::move(source); }
    // Plays the alert sound (Qt Multimedia by default; silent without it).
    void setSoundPlayer(SoundPlayer player) { m_soundPlayer = std::move(player); }

    int displayTime() const { return m_displayTime; }
    QList<AlertWindow *> openAlerts() const;
    QTimer &idleTimer() { return *m_idleTimer; }

public Q_SLOTS:
    // Shows one alert at the bottom of the stack (also what the screenshots use).
    AlertWindow *showAlert(const QString &title, const QString &text, int picture);
    // The idle timer's tick: once the user is back, open alerts go after the
    // normal display time.
    void returnToNormalDisplayTime();

Q_SIGNALS:
    // The alert's button: bring the main window forward, or show it from the tray.
    void mainWindowRequested();

private:
    bool userAway() const;
    void playSound();
    void restack();
    QPoint placeFor(const AlertWindow *alert, int heightBelow) const;

    AppCore &m_core;
    IdleSource m_idleSource;
    SoundPlayer m_soundPlayer;
    int m_displayTime = NormalDisplayTime;
    QTimer *m_idleTimer;
    QList<QPointer<AlertWindow>> m_alerts; // oldest first, bottom of the screen first
    QObject *m_mediaPlayer = nullptr;
};

} // namespace ui
} // namespace qv
