/*
 * Shows a message in red, wrapped over several lines if need be, and hides the label when the text
 * is empty.
 */
#include "catalog/ui/InputMessageLine.h"

namespace qv::ui {

InputMessageLine::InputMessageLine(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("lbInputMessage"));
    setAccessibleName(QStringLiteral("Message"));
    setStyleSheet(QStringLiteral("color: #b00020;"));
    setWordWrap(true);
    hide();
}

void InputMessageLine::showMessage(const QString &message)
{
    setText(message);
    setVisible(!message.isEmpty());
}

} // namespace qv::ui
