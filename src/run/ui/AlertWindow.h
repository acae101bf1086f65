#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class QTimer;
class QToolButton;

namespace qv::ui {

// One completion alert: a small frameless window that slides in at the
// right edge of the screen, stays for its display time (unless pinned or
// under the mouse) and slides out to the right.
class AlertWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int MinimumWidth = 320;
    static constexpr int MinimumHeight = 110;
    static constexpr int SlideOutMs = 400;
    static constexpr int SlideInMs = 300;

    AlertWindow(const QString &title, const QString &text, int picture, QWidget *parent = nullptr);

    QString title() const;
    QString text() const;
    int picture() const { return m_picture; }

    int displayTime() const { return m_displayTime; }
    // Starts the countdown again with the new time (unless pinned).
    void setDisplayTime(int ms);

    bool isPinned() const;
    void setPinned(bool pinned);

    // Slides in from the right edge to `target` (the top-left corner).
    void slideIn(const QPoint &target);
    // Moves to a new place on the stack when an alert below it closed.
    void moveTo(const QPoint &target);
    // Slides out to the right, then closes.
    void slideOut();
    bool isClosing() const { return m_closing; }

    // The icon behind a picture number of the alert picture list.
    static QIcon pictureIcon(int picture);

Q_SIGNALS:
    void buttonClicked(); // the extra button
    void finished();      // closed, by time or by the user

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void restartCountdown();

    int m_picture;
    int m_displayTime = 5000;
    bool m_closing = false;
    bool m_finished = false;
    QLabel *m_caption;
    QLabel *m_text;
    QLabel *m_pictureLabel;
    QToolButton *m_pin;
    QTimer *m_countdown;
    QPointer<QPropertyAnimation> m_motion;
};

} // namespace qv::ui
