/*
 * Replaces the user at message boxes: each request is recorded, then answered from the queue or,
 * once that is empty, with the fallback.
 */
#include "support/UiTestSupport.h"

namespace qv::test {

MessageBoxRecorder::MessageBoxRecorder(QMessageBox::StandardButton fallback) : m_fallback(fallback)
{
    ui::messageBoxes::setAnswerer([this](const ui::MessageRequest &request) {
        m_shown << request;
        return m_answers.isEmpty() ? m_fallback : m_answers.takeFirst();
    });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    // The installed lambda captures this object and must not outlive it.
    ui::messageBoxes::setAnswerer({});
}

} // namespace qv::test
