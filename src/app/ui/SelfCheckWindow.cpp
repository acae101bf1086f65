/*
 * Runs the self-check on a worker thread and lists its findings in a dialog. startCheck collects
 * the input on the window's thread, the worker writes its lines into a shared list, and showLines
 * displays them back on the window's thread once the worker has finished. m_thread doubles as the
 * busy mark: it is set when a check starts and cleared in the finished handler. A failure to
 * collect the input takes the same way out through showLines, so checkFinished follows in that
 * case too.
 */
#include "app/ui/SelfCheckWindow.h"

#include "app/AppCore.h"
#include "util/Error.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <memory>

namespace qv::ui {

SelfCheckWindow::SelfCheckWindow(AppCore &core, QWidget *parent) : QDialog(parent), m_core(core)
{
    setObjectName(QStringLiteral("selfCheckWindow"));
    setWindowTitle(QStringLiteral("Check"));
    setAccessibleName(QStringLiteral("Check"));
    resize(720, 360);

    m_lines = new QListWidget(this);
    m_lines->setObjectName(QStringLiteral("checkLines"));
    m_lines->setAccessibleName(QStringLiteral("Findings"));
    m_lines->setWordWrap(true);
    QFont fixed(QStringLiteral("monospace"));
    // The hint makes Qt choose another typewriter font where no family has this name.
    fixed.setStyleHint(QFont::TypeWriter);
    m_lines->setFont(fixed);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("checkSummary"));
    m_summary->setAccessibleName(QStringLiteral("Summary"));

    m_againButton = new QPushButton(QStringLiteral("Check again"), this);
    m_againButton->setObjectName(QStringLiteral("checkAgainButton"));
    m_againButton->setAccessibleName(m_againButton->text());
    m_againButton->setAutoDefault(false);
    auto *closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setAccessibleName(closeButton->text());

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_summary, 1);
    buttons->addWidget(m_againButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_lines);
    layout->addLayout(buttons);

    connect(m_againButton, &QPushButton::clicked, this, &SelfCheckWindow::startCheck);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
}

SelfCheckWindow::~SelfCheckWindow()
{
    // The thread is a child of this window, and Qt aborts the program when a running QThread is
    // destroyed. It therefore has to end before the base class deletes the children.
    if (m_thread)
        m_thread->wait();
}

void SelfCheckWindow::startCheck()
{
    if (m_thread)
        return;
    SelfCheckInput input;
    try {
        input = selfCheckInput(m_core); // reads the stores: here, on their thread
    } catch (const Error &e) {
        // A store that cannot be read becomes a single failed line, and no thread is started.
        showLines({SelfCheckLine{false, QStringLiteral("stores"), e.message()}});
        return;
    }
    m_againButton->setEnabled(false);
    m_lines->clear();
    m_summary->setText(QStringLiteral("Checking..."));
    // The core outlives this window, and the destructor waits for the
    // thread: the key and the clock stay valid while it runs.
    const SecretProtector &secrets = m_core.secrets();
    const Clock &clock = m_core.clock();
    // Worker and handler both hold this list. The handler reads it only after the worker has
    // ended, so no lock is needed.
    auto lines = std::make_shared<QList<SelfCheckLine>>();
    m_thread = QThread::create([input, &secrets, &clock, lines] { *lines = runSelfCheck(input, secrets, clock); });
    m_thread->setParent(this);
    // With this window as context the handler runs on the window's thread, where widgets may be
    // changed.
    connect(m_thread, &QThread::finished, this, [this, lines] {
        m_thread->deleteLater();
        // Cleared before showLines, so a listener of checkFinished sees no check running and may
        // start the next one.
        m_thread = nullptr;
        showLines(*lines);
    });
    m_thread->start();
}

void SelfCheckWindow::showLines(const QList<SelfCheckLine> &lines)
{
    m_againButton->setEnabled(true);
    m_lines->clear();
    int failed = 0;
    for (const SelfCheckLine &line : lines) {
        // Passing the list widget to the constructor adds the item and hands over its ownership.
        auto *item = new QListWidgetItem(line.display(), m_lines);
        item->setForeground(QBrush(line.ok ? QColor(0, 128, 0) : QColor(192, 0, 0)));
        if (!line.ok)
            ++failed;
    }
    m_summary->setText(failed ? QStringLiteral("%1 check(s) failed").arg(failed)
                              : QStringLiteral("Everything is in order"));
    Q_EMIT checkFinished();
}

} // namespace qv::ui
