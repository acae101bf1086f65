/*
 * Lays out one alert and runs its life: slideIn() brings it in from beyond the right edge, a
 * single-shot countdown calls slideOut(), and the close at the end of that animation emits
 * finished() and deletes the widget. Pinning the window or moving the mouse over it stops the
 * countdown, which later starts over with the full display time. Once m_closing is set there is no
 * way back: moves and countdown restarts are ignored from then on.
 */
#include "run/ui/AlertWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace qv::ui {

namespace {

QFont alertFont(int pixelSize, bool bold)
{
    // Tahoma where the system has it; fontconfig falls back to a font that
    // covers Thai otherwise.
    QFont font(QStringLiteral("Tahoma"));
    // Pixels rather than points, so the text size does not follow the font DPI.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QToolButton *captionButton(QWidget *parent, const QString &name, const QString &caption, const QIcon &icon)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAccessibleName(caption);
    button->setToolTip(caption);
    button->setIcon(icon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// A number without a case of its own, 0 or 7 for example, gets the information icon.
QIcon AlertWindow::pictureIcon(int picture)
{
    QStyle *style = QApplication::style();
    switch (picture) {
    case 1: return style->standardIcon(QStyle::SP_DialogApplyButton);  // uploaded, scripts updated
    case 6: return style->standardIcon(QStyle::SP_TrashIcon);          // scripts deleted
    case 8: return style->standardIcon(QStyle::SP_MessageBoxCritical); // a failed run
    case 22: return style->standardIcon(QStyle::SP_TitleBarMaxButton); // the alert's button: show the window
    default: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    }
}

// The flags and WA_ShowWithoutActivating together let the alert appear above other windows without
// taking the keyboard focus from the one in use.
AlertWindow::AlertWindow(const QString &title, const QString &text, int picture, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_picture(picture),
      m_caption(new QLabel(title, this)),
      m_text(new QLabel(text, this)),
      m_pictureLabel(new QLabel(this)),
      m_pin(captionButton(this, QStringLiteral("alertPinButton"), tr("Pin"),
                          QApplication::style()->standardIcon(QStyle::SP_TitleBarShadeButton))),
      m_countdown(new QTimer(this))
{
    setObjectName(QStringLiteral("alertWindow"));
    setAccessibleName(title);
    // Closing destroys the widget, so whoever keeps a pointer to it past finished() needs a
    // QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(1.0);
    setProperty("picture", picture);

    m_caption->setObjectName(QStringLiteral("alertCaption"));
    m_caption->setAccessibleName(title);
    m_caption->setFont(alertFont(16, true));
    m_text->setObjectName(QStringLiteral("alertText"));
    m_text->setAccessibleName(text);
    m_text->setFont(alertFont(11, false));
    m_text->setWordWrap(true);
    // Angle brackets in the text are shown as written instead of being read as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_pictureLabel->setObjectName(QStringLiteral("alertPicture"));
    m_pictureLabel->setAccessibleName(tr("Picture"));
    m_pictureLabel->setPixmap(pictureIcon(picture).pixmap(32, 32));
    m_pictureLabel->setAlignment(Qt::AlignTop);

    m_pin->setCheckable(true);
    QToolButton *close = captionButton(this, QStringLiteral("alertCloseButton"), tr("Close"),
                                       QApplication::style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    QToolButton *extra = captionButton(this, QStringLiteral("alertButton"), tr("Show"), pictureIcon(22));

    auto *captionRow = new QHBoxLayout;
    captionRow->addWidget(m_caption, 1);
    captionRow->addWidget(m_pin);
    captionRow->addWidget(close);
    auto *bodyRow = new QHBoxLayout;
    bodyRow->addWidget(m_pictureLabel);
    bodyRow->addWidget(m_text, 1);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(extra);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 6, 6, 6);
    layout->addLayout(captionRow);
    layout->addLayout(bodyRow, 1);
    layout->addLayout(buttonRow);

    // Wide enough for the usual texts; a long text makes it taller, and a
    // long word wider, but never wider than the screen.
    setMinimumSize(MinimumWidth, MinimumHeight);
    const QScreen *screen = QApplication::primaryScreen();
    const int maxWidth = screen ? screen->availableGeometry().width() / 2 : 640;
    // Half the available width, but at least MinimumWidth: 1920 pixels give 960, while 600 would
    // give 300 and are raised to 320.
    m_text->setMaximumWidth(std::max(MinimumWidth, maxWidth));
    adjustSize();
    // The text wraps, so the height needed depends on the width and is asked for after
    // adjustSize() has settled it. A needed height of 96 still gives 110, one of 150 gives 150.
    resize(std::max(width(), MinimumWidth), std::max(heightForWidth(width()), std::max(height(), MinimumHeight)));

    m_countdown->setSingleShot(true);
    connect(m_countdown, &QTimer::timeout, this, &AlertWindow::slideOut);
    // A click on the pin happens with the mouse over the window, so unpinning that way starts
    // nothing yet; leaveEvent() starts the countdown when the mouse moves off.
    connect(m_pin, &QToolButton::toggled, this, [this](bool pinned) {
        if (pinned)
            m_countdown->stop();
        else
            restartCountdown();
    });
    connect(close, &QToolButton::clicked, this, &AlertWindow::slideOut);
    connect(extra, &QToolButton::clicked, this, &AlertWindow::buttonClicked);
}

QString AlertWindow::title() const
{
    return m_caption->text();
}

QString AlertWindow::text() const
{
    return m_text->text();
}

void AlertWindow::setDisplayTime(int ms)
{
    m_displayTime = ms;
    // The time already spent is not deducted: an alert that has been up for 3 seconds and is given
    // 5000 ms stays another 5 seconds.
    restartCountdown();
}

bool AlertWindow::isPinned() const
{
    return m_pin->isChecked();
}

void AlertWindow::setPinned(bool pinned)
{
    m_pin->setChecked(pinned);
}

void AlertWindow::restartCountdown()
{
    // The countdown is not lost by returning here: unpinning or leaving the window starts it
    // again, unless the alert is closing.
    if (m_closing || isPinned() || underMouse())
        return;
    m_countdown->start(m_displayTime);
}

void AlertWindow::slideIn(const QPoint &target)
{
    const QScreen *screen = QApplication::primaryScreen();
    const int right = screen ? screen->availableGeometry().right() : target.x() + width();
    // One pixel past the edge is just out of sight. The move comes before show(), or the window
    // would flash up somewhere else first.
    move(right + 1, target.y());
    show();
    m_motion = new QPropertyAnimation(this, "pos", this);
    m_motion->setDuration(SlideInMs);
    m_motion->setStartValue(pos());
    m_motion->setEndValue(target);
    m_motion->setEasingCurve(QEasingCurve::OutCubic);
    m_motion->start(QAbstractAnimation::DeleteWhenStopped);
    // The slide counts towards the display time: of 5000 ms, about 4700 are left when the window
    // comes to rest.
    restartCountdown();
}

void AlertWindow::moveTo(const QPoint &target)
{
    if (m_closing)
        return;
    // Two animations on "pos" would pull the window in different directions, so the old one ends
    // first. The new one has no start value and sets off from wherever the window is now.
    if (m_motion)
        m_motion->stop();
    m_motion = new QPropertyAnimation(this, "pos", this);
    m_motion->setDuration(SlideInMs);
    m_motion->setEndValue(target);
    m_motion->start(QAbstractAnimation::DeleteWhenStopped);
}

void AlertWindow::slideOut()
{
    if (m_closing)
        return;
    // Set before the slide begins, so that a second click on Close, a restack or the mouse leaving
    // during the 400 ms cannot start another motion or countdown.
    m_closing = true;
    m_countdown->stop();
    if (m_motion)
        m_motion->stop();
    const QScreen *screen = QApplication::primaryScreen();
    const int right = screen ? screen->availableGeometry().right() : x() + width();
    auto *out = new QPropertyAnimation(this, "pos", this);
    out->setDuration(SlideOutMs);
    out->setEndValue(QPoint(right + 1, y()));
    out->setEasingCurve(QEasingCurve::InCubic);
    // The window closes only when it is out of sight. finished() comes from closeEvent(), so the
    // manager moves the other alerts down after the slide, not at its start.
    connect(out, &QPropertyAnimation::finished, this, &QWidget::close);
    out->start(QAbstractAnimation::DeleteWhenStopped);
}

void AlertWindow::enterEvent(QEnterEvent *event)
{
    // Whoever reads the alert keeps it.
    m_countdown->stop();
    QWidget::enterEvent(event);
}

void AlertWindow::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Unlike restartCountdown() this does not ask underMouse(), since the mouse has just left.
    if (!m_closing && !isPinned())
        m_countdown->start(m_displayTime);
}

void AlertWindow::closeEvent(QCloseEvent *event)
{
    // A close can also arrive without slideOut(), so the state is set here too. m_finished keeps
    // finished() to a single emission even if several close events come.
    m_closing = true;
    m_countdown->stop();
    if (!m_finished) {
        m_finished = true;
        Q_EMIT finished();
    }
    QWidget::closeEvent(event);
}

void AlertWindow::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().color(QPalette::Mid));
    // A one pixel pen draws the right and bottom lines at x + width and y + height, so the
    // rectangle is one smaller to keep them inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    QWidget::paintEvent(event);
}

} // namespace qv::ui
