/*
 * Turns message requests into Qt message boxes, or hands them to one function shared by the whole
 * program while that is set. ask and inform both look at the function first, so no widget is built
 * in that case.
 */
#include "app/ui/MessageBoxes.h"

namespace qv::ui::messageBoxes {

namespace {

Answerer &answerer()
{
    static Answerer instance;
    return instance;
}

QMessageBox *makeBox(QWidget *parent, const MessageRequest &request)
{
    auto *box = new QMessageBox(request.icon, request.title, request.text, request.buttons, parent);
    box->setObjectName(QStringLiteral("messageBox"));
    // NoButton leaves the choice of the default button to Qt.
    if (request.defaultButton != QMessageBox::NoButton)
        box->setDefaultButton(request.defaultButton);
    return box;
}

} // namespace

QMessageBox::StandardButton ask(QWidget *parent, const MessageRequest &request)
{
    if (answerer())
        return answerer()(request);
    QMessageBox *box = makeBox(parent, request);
    const int result = box->exec();
    delete box;
    return static_cast<QMessageBox::StandardButton>(result);
}

void inform(QWidget *parent, const MessageRequest &request)
{
    if (answerer()) {
        answerer()(request);
        return;
    }
    QMessageBox *box = makeBox(parent, request);
    // inform returns while the box is still open, so the box has to delete itself.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Without a parent there is no window to block.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    box->show();
}

void setAnswerer(Answerer function)
{
    answerer() = std::move(function);
}

} // namespace qv::ui::messageBoxes
