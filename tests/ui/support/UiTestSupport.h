#pragma once

#include <QList>
#include <QMessageBox>
#include <QWidget>

#include "app/ui/MessageBoxes.h"

namespace qv::test {

// Answers every message box of the windows while it lives: the queued
// answers first, then `fallback`; keeps what each box said.
class MessageBoxRecorder
{
public:
    explicit MessageBoxRecorder(QMessageBox::StandardButton fallback = QMessageBox::Ok);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    void queue(QMessageBox::StandardButton answer) { m_answers << answer; }
    const QList<ui::MessageRequest> &shown() const { return m_shown; }
    void clear() { m_shown.clear(); }

private:
    QList<QMessageBox::StandardButton> m_answers;
    QList<ui::MessageRequest> m_shown;
    QMessageBox::StandardButton m_fallback;
};

// The child widget named `name`; ends the test run when there is none.
template<typename T>
T *child(QWidget *parent, const char *name)
{
    T *w = parent->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no child %s", name);
    return w;
}

} // namespace qv::test
