/*
 * Lists the uploads still waiting for an acknowledgement and lets the user retry or drop them.
 * refresh() rebuilds the table from the outbox and ends by setting the buttons. retryNow() only
 * makes entries due and starts a round; the outcome arrives later through roundFinished. m_waiting
 * covers the time between and keeps Retry and Drop disabled.
 */
#include "run/ui/OutboxDialog.h"

#include "app/AppCore.h"
#include "app/OutboxController.h"
#include "app/ui/MessageBoxes.h"
#include "util/Error.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv::ui {

namespace {

QPushButton *makeButton(QWidget *parent, const QString &objectName, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(caption);
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then trigger a retry
    // or a drop.
    button->setAutoDefault(false);
    return button;
}

} // namespace

OutboxDialog::OutboxDialog(AppCore &core, QWidget *parent) : QDialog(parent), m_core(core)
{
    setObjectName(QStringLiteral("outboxDialog"));
    setWindowTitle(QStringLiteral("Outbox"));
    setAccessibleName(QStringLiteral("Outbox"));
    resize(760, 320);

    m_table = new QTableWidget(0, 5, this);
    m_table->setObjectName(QStringLiteral("outboxTable"));
    m_table->setAccessibleName(QStringLiteral("Uploads not acknowledged"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("File id"), QStringLiteral("Address"),
                                        QStringLiteral("Attempts"), QStringLiteral("Last status"),
                                        QStringLiteral("Next attempt")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("outboxStatus"));
    m_status->setAccessibleName(QStringLiteral("Status"));
    m_status->setWordWrap(true);

    m_retryButton = makeButton(this, QStringLiteral("retryButton"), QStringLiteral("Retry now"));
    m_dropButton = makeButton(this, QStringLiteral("dropButton"), QStringLiteral("Drop"));
    QPushButton *closeButton = makeButton(this, QStringLiteral("closeButton"), QStringLiteral("Close"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_retryButton);
    buttons->addWidget(m_dropButton);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    connect(m_retryButton, &QPushButton::clicked, this, &OutboxDialog::retryNow);
    connect(m_dropButton, &QPushButton::clicked, this, &OutboxDialog::dropSelected);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &OutboxDialog::updateButtons);
    // Rounds of the resident timer change the list as well.
    connect(&m_core.outbox(), &OutboxController::roundFinished, this, [this](int delivered, int failed) {
        // Only a round started from this dialog reports its counts; after other rounds the status
        // text stays and just the list is read again.
        if (m_waiting)
            m_status->setText(QStringLiteral("%1 delivered, %2 not acknowledged").arg(delivered).arg(failed));
        // Cleared before refresh(), whose updateButtons() reads it to enable the buttons again.
        m_waiting = false;
        refresh();
    });
    refresh();
}

void OutboxDialog::refresh()
{
    // Rebuilding the table loses the selection, so it is remembered by file id, which still fits
    // when rows have moved.
    const QString selected = selectedFileId();
    QList<Outbox::Entry> entries;
    try {
        // If reading fails, entries stays empty and the table is cleared. The error text in the
        // status then also prevents the message about an empty outbox below.
        entries = m_core.outbox().outbox().entries();
    } catch (const Error &e) {
        m_status->setText(e.message());
    }
    // Going through zero rows drops the old items and the selection with them.
    m_table->setRowCount(0);
    m_table->setRowCount(int(entries.size()));
    for (int row = 0; row < entries.size(); ++row) {
        const Outbox::Entry &e = entries[row];
        const QStringList cells{e.fileId, e.address, QString::number(e.attempts), e.lastStatus,
                                Outbox::nextAttemptText(e)};
        for (int column = 0; column < cells.size(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
        // A file waiting at several addresses has several rows with the same id; the second
        // condition leaves the first of them selected.
        if (e.fileId == selected && m_table->selectedItems().isEmpty())
            m_table->selectRow(row);
    }
    m_table->resizeColumnsToContents();
    // Written only into an empty status, so the result of a retry or a drop is not overwritten.
    if (entries.isEmpty() && !m_waiting && m_status->text().isEmpty())
        m_status->setText(QStringLiteral("The outbox is empty: every archive was acknowledged."));
    updateButtons();
}

QString OutboxDialog::selectedFileId() const
{
    const QList<QTableWidgetItem *> items = m_table->selectedItems();
    if (items.isEmpty())
        return {};
    // Whichever cell comes first in the selection, the file id is in column 0 of its row.
    const QTableWidgetItem *item = m_table->item(items.first()->row(), 0);
    return item ? item->text() : QString();
}

void OutboxDialog::updateButtons()
{
    // Retry needs only some row, since without a selection it applies to everything; Drop needs a
    // selected file.
    m_retryButton->setEnabled(!m_waiting && m_table->rowCount() > 0);
    m_dropButton->setEnabled(!m_waiting && !selectedFileId().isEmpty());
}

void OutboxDialog::retryNow()
{
    try {
        OutboxController &sender = m_core.outbox();
        const QString fileId = selectedFileId();
        // Zero means that no entry was made due, for example because the selected one has gone
        // since the list was read, so the list is read again and no round is started.
        if (sender.outbox().makeDue(fileId) == 0) {
            refresh();
            return;
        }
        if (sender.retryDue() == 0) {
            // A round is on its way already; the timer's next look takes these.
            m_status->setText(QStringLiteral("A retry is on its way; these follow at the next check."));
            refresh();
            return;
        }
        // Set before refresh(), so the buttons go off at once. It stays false when retryDue()
        // returns 0, and the round already running then does not report its counts as the result
        // of this click.
        m_waiting = true;
        m_status->setText(QStringLiteral("Sending..."));
        refresh();
    } catch (const Error &e) {
        messageBoxes::inform(this, {QMessageBox::Critical, QStringLiteral("Error"), e.message()});
    }
}

void OutboxDialog::dropSelected()
{
    const QString fileId = selectedFileId();
    if (fileId.isEmpty())
        return;
    // The id was read before the question, so the file dropped is the one named in it even if the
    // table is rebuilt while the box is open. No is the default button.
    const QMessageBox::StandardButton answer = messageBoxes::ask(
        this,
        {QMessageBox::Question, QStringLiteral("Outbox"),
         QStringLiteral("Give up %1? Its archive is deleted and no collector that has not "
                        "acknowledged it will get it.")
             .arg(fileId),
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No});
    if (answer != QMessageBox::Yes)
        return;
    try {
        const int n = m_core.outbox().outbox().drop(fileId);
        m_status->setText(QStringLiteral("Given up: %1 (%2 address(es))").arg(fileId).arg(n));
    } catch (const Error &e) {
        messageBoxes::inform(this, {QMessageBox::Critical, QStringLiteral("Error"), e.message()});
    }
    // With nothing selected, refresh() has no id to restore, so Drop stays disabled until a row is
    // picked again, also after a failed drop.
    m_table->clearSelection();
    refresh();
}

} // namespace qv::ui
