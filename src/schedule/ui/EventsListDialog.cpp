/*
 * Shows a snapshot of the scheduler's events in a table. The constructor builds the table and
 * buttons and fills the rows once; after that they change only when refresh runs, as no signal of
 * an event is connected. The dialog keeps texts and no event pointers, so an event may be removed
 * while its row is still on show.
 */
#include "schedule/ui/EventsListDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/AppCore.h"
#include "app/ScheduleController.h"
#include "schedule/EventList.h"
#include "schedule/PlanString.h"
#include "schedule/ScheduleDisplay.h"

namespace qv::ui {

EventsListDialog::EventsListDialog(AppCore &core, QWidget *parent) : QDialog(parent), m_core(core)
{
    setObjectName(QStringLiteral("eventsListDialog"));
    setWindowTitle(QStringLiteral("Events list"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("eventsList"));
    m_list->setAccessibleName(QStringLiteral("Events list"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({QStringLiteral("Event"), QStringLiteral("State"), QStringLiteral("Next event"),
                             QStringLiteral("Start"), QStringLiteral("Stop")});
    m_list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *toLog = buttons->addButton(QStringLiteral("Logs"), QDialogButtonBox::ActionRole);
    toLog->setObjectName(QStringLiteral("writeToLogButton"));
    toLog->setAccessibleName(QStringLiteral("Logs"));
    toLog->setToolTip(QStringLiteral("Events list -> Logs"));
    QPushButton *refreshButton = buttons->addButton(QStringLiteral("Refresh"), QDialogButtonBox::ActionRole);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setAccessibleName(refreshButton->text());
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    close->setText(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(close->text());
    // The controller does the listing and gets nothing from this table, whose rows may be older
    // than the events.
    connect(toLog, &QPushButton::clicked, this, [this] { m_core.schedules().listEvents(); });
    connect(refreshButton, &QPushButton::clicked, this, &EventsListDialog::refresh);
    // Close has the reject role, so the button box reports it through rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(640, 300);
    refresh();
}

void EventsListDialog::refresh()
{
    // The tree owns its items and deletes them here; without this, a refresh would append a second
    // copy of the rows.
    m_list->clear();
    // A validity bound may be invalid, while nextEvent already gives the zero date-time for none.
    // Mapping both to zero makes unset look the same in all three date columns.
    auto text = [](const QDateTime &t) { return scheduleDateTimeText(t.isValid() ? t : scheduleZeroDateTime()); };
    // The parent passed to each item puts it in the tree and hands over ownership. The texts must
    // follow the order of the header labels.
    for (const ScheduledEvent *event : m_core.events().events()) {
        new QTreeWidgetItem(m_list,
                            QStringList{event->name(),
                                        event->isRunning() ? QStringLiteral("running") : QStringLiteral("stopped"),
                                        text(event->nextEvent()), text(event->validFrom()), text(event->validTo())});
    }
}

} // namespace qv::ui
