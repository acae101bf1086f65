/*
 * Mirrors the core's log in a read-only text box, appending single lines as they arrive and
 * loading the whole text when the log is replaced.
 */
#include "run/ui/LogsPage.h"

#include "app/AppCore.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace qv::ui {

LogsPage::LogsPage(AppCore &core, QWidget *parent) : QWidget(parent), m_core(core)
{
    setObjectName(QStringLiteral("logsPage"));
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("logText"));
    m_text->setAccessibleName(QStringLiteral("Logs"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);

    LogPage &log = core.log();
    connect(&log, &LogPage::lineAdded, m_text, &QPlainTextEdit::appendPlainText);
    connect(&log, &LogPage::cleared, m_text, &QPlainTextEdit::clear);
    connect(&log, &LogPage::replaced, this, &LogsPage::showAll);
    // Picks up the lines logged before this page existed.
    showAll();
}

void LogsPage::showAll()
{
    m_text->setPlainText(m_core.log().text());
    // Shows the newest lines, as setPlainText() leaves the cursor at the start.
    m_text->moveCursor(QTextCursor::End);
}

} // namespace qv::ui
