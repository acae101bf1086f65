/*
 * Lets the user pick a schedule's start date and an optional end, and keeps the choice in its
 * widgets alone. The constructor builds the controls and then fills them through the same setters
 * that outside code can call; the caller runs the dialog and reads the getters once it is
 * accepted. Nothing is checked or stored here, so a cancelled dialog leaves the caller's settings
 * as they were.
 */
#include "schedule/ui/AdvancedScheduleDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "schedule/PlanString.h"

namespace qv::ui {

AdvancedScheduleDialog::AdvancedScheduleDialog(const QDateTime &start, const QDateTime &end, const QDateTime &now,
                                               QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("advancedScheduleDialog"));
    setWindowTitle(QStringLiteral("Advance Schedule Options"));
    auto *startLabel = new QLabel(QStringLiteral("เริ่มวันที่:"), this);
    m_start = new QDateEdit(this);
    m_start->setObjectName(QStringLiteral("startDateEdit"));
    m_start->setAccessibleName(startLabel->text());
    m_start->setCalendarPopup(true);
    startLabel->setBuddy(m_start);
    m_endCheck = new QCheckBox(QStringLiteral("สิ้นสุดวันที่:"), this);
    m_endCheck->setObjectName(QStringLiteral("endDateCheck"));
    m_endCheck->setAccessibleName(m_endCheck->text());
    m_end = new QDateTimeEdit(this);
    m_end->setObjectName(QStringLiteral("endDateEdit"));
    m_end->setAccessibleName(m_endCheck->text());
    m_end->setCalendarPopup(true);
    connect(m_endCheck, &QCheckBox::toggled, m_end, &QWidget::setEnabled);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setAccessibleName(ok->text());
    ok->setDefault(true);
    QPushButton *cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setText(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(cancel->text());
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *grid = new QGridLayout;
    grid->addWidget(startLabel, 0, 0);
    grid->addWidget(m_start, 0, 1);
    grid->addWidget(m_endCheck, 1, 0);
    grid->addWidget(m_end, 1, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize); // a fixed dialog border

    // Only the date is taken over. The time of day in start is not kept, so the caller joins the
    // returned date with its own time.
    setStartDate(start.date());
    // The zero date-time stands for no end and must not reach the picker; with now there instead,
    // checking the box starts from the present.
    if (isUnsetDateTime(end))
        setEnd(false, now);
    else
        setEnd(true, end);
}

QDate AdvancedScheduleDialog::startDate() const
{
    return m_start->date();
}

bool AdvancedScheduleDialog::endChecked() const
{
    return m_endCheck->isChecked();
}

// Returns the picker's value even while the box is unchecked, so ask endChecked first.
QDateTime AdvancedScheduleDialog::endDate() const
{
    return m_end->dateTime();
}

void AdvancedScheduleDialog::setStartDate(const QDate &date)
{
    m_start->setDate(date);
}

void AdvancedScheduleDialog::setEnd(bool checked, const QDateTime &end)
{
    m_end->setDateTime(end);
    m_endCheck->setChecked(checked);
    // Needed besides the toggled connection: a new box is already unchecked, so setChecked(false)
    // emits nothing and the picker would stay enabled.
    m_end->setEnabled(checked);
}

} // namespace qv::ui
