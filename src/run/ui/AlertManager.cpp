/*
 * Turns the alerts raised by the core's notifier into windows stacked upwards from the bottom
 * right corner of the primary screen. showAlert() picks the display time, plays the sound and
 * places the window above those still in m_alerts; when a window reports finished(), it leaves the
 * list and restack() closes the gap. m_displayTime is the time the next alert gets: an alert
 * arriving while the user is away raises it, and a tick of the idle timer lowers it again.
 */
#include "run/ui/AlertManager.h"

#include "app/AppCore.h"
#include "platform/Platform.h"
#include "run/ui/AlertWindow.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#ifdef QV_HAVE_MULTIMEDIA
#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#endif

namespace qv::ui {

namespace {

constexpr int StackGap = 4;

} // namespace

AlertManager::AlertManager(AppCore &core, QObject *parent)
    : QObject(parent), m_core(core), m_idleSource(&platform::idleSeconds), m_idleTimer(new QTimer(this))
{
    m_idleTimer->setObjectName(QStringLiteral("idleTimer"));
    m_idleTimer->setInterval(IdleCheckMs);
    connect(m_idleTimer, &QTimer::timeout, this, &AlertManager::returnToNormalDisplayTime);
    m_idleTimer->start();
    connect(&m_core.notifier(), &Notifier::alertRaised, this,
            [this](const QString &title, const QString &text, int picture) { showAlert(title, text, picture); });
}

AlertManager::~AlertManager()
{
    // The alerts are created without a parent, so those still open have to be deleted here.
    // Entries whose window is already gone are null, and deleting null does nothing.
    for (const QPointer<AlertWindow> &alert : std::as_const(m_alerts))
        delete alert.data();
}

QList<AlertWindow *> AlertManager::openAlerts() const
{
    QList<AlertWindow *> open;
    // An alert that is sliding out stays in m_alerts until it has closed, but no longer counts as
    // open.
    for (const QPointer<AlertWindow> &alert : m_alerts)
        if (alert && !alert->isClosing())
            open << alert.data();
    return open;
}

bool AlertManager::userAway() const
{
    const std::optional<qint64> idle = m_idleSource ? m_idleSource() : std::nullopt;
    return idle && *idle >= AwayAfterSeconds;
}

AlertWindow *AlertManager::showAlert(const QString &title, const QString &text, int picture)
{
    auto *alert = new AlertWindow(title, text, picture);
    if (userAway())
        m_displayTime = AwayDisplayTime;
    alert->setDisplayTime(m_displayTime);
    playSound();

    int heightBelow = 0;
    for (const QPointer<AlertWindow> &other : std::as_const(m_alerts))
        if (other)
            heightBelow += other->height() + StackGap;
    m_alerts << alert;
    connect(alert, &AlertWindow::buttonClicked, this, &AlertManager::mainWindowRequested);
    connect(alert, &AlertWindow::finished, this, [this, alert] {
        m_alerts.removeAll(alert);
        restack();
    });
    alert->slideIn(placeFor(alert, heightBelow));
    return alert;
}

void AlertManager::returnToNormalDisplayTime()
{
    if (userAway())
        return;
    const QList<AlertWindow *> open = openAlerts();
    // With no alert open the long time is kept; the next alert starts with it and a later tick
    // shortens it.
    if (m_displayTime == NormalDisplayTime || open.isEmpty())
        return;
    m_displayTime = NormalDisplayTime;
    for (AlertWindow *alert : open)
        alert->setDisplayTime(NormalDisplayTime);
}

QPoint AlertManager::placeFor(const AlertWindow *alert, int heightBelow) const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // QRect::right() and bottom() are the last pixels inside, hence the + 1. On the 1024x768
    // fallback a 320x110 alert with nothing below it goes to (700, 654), and a second one, with
    // heightBelow 114, to (700, 540).
    return {area.right() + 1 - alert->width() - StackGap, area.bottom() + 1 - heightBelow - alert->height() - StackGap};
}

void AlertManager::restack()
{
    int heightBelow = 0;
    for (const QPointer<AlertWindow> &alert : std::as_const(m_alerts)) {
        if (!alert)
            continue;
        // moveTo() ignores an alert that is closing, yet its height is still added, so the ones
        // above do not slide over it.
        alert->moveTo(placeFor(alert, heightBelow));
        heightBelow += alert->height() + StackGap;
    }
}

void AlertManager::playSound()
{
    const QString file = m_core.appDir() + QLatin1String(SoundFile);
    if (!QFile::exists(file))
        return;
    if (m_soundPlayer) {
        m_soundPlayer(file);
        return;
    }
#ifdef QV_HAVE_MULTIMEDIA
    // No audio output (a server, the offscreen tests): silently no sound.
    if (QMediaDevices::audioOutputs().isEmpty())
        return;
    // The player is made for the first sound and reused for later ones.
    auto *player = qobject_cast<QMediaPlayer *>(m_mediaPlayer);
    if (!player) {
        player = new QMediaPlayer(this);
        player->setAudioOutput(new QAudioOutput(player));
        m_mediaPlayer = player;
    }
    // A file that cannot be played only reports an error nobody waits for.
    player->stop();
    player->setSource(QUrl::fromLocalFile(file));
    player->play();
#endif
}

} // namespace qv::ui
