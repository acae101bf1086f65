#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

namespace qv::ui {

// One message box as the windows ask for it.
struct MessageRequest
{
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Every message box of the windows goes through here, so that a test can
// answer them in advance instead of a person clicking.
namespace messageBoxes {

using Answerer = std::function<QMessageBox::StandardButton(const MessageRequest &)>;

// A question the caller waits for (modal); returns the button pressed.
QMessageBox::StandardButton ask(QWidget *parent, const MessageRequest &request);

// A note that nobody has to wait for: shown without a nested event loop (the
// call returns at once), so timers and scheduled runs go on behind it.
void inform(QWidget *parent, const MessageRequest &request);

// Tests: every box is passed to `answerer` and never shown; an empty
// function shows them again. A note's answer is ignored.
void setAnswerer(Answerer answerer);

} // namespace messageBoxes
} // namespace qv::ui
