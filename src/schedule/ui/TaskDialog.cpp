/*
 * Edits a script's schedule in a form with one page per schedule type. The stored settings go into
 * m_settings and from there to the widgets through showSettings; settings() gathers them again on
 * top of m_settings, so the start date and the end, which have no widget here, survive. The
 * Advance dialog changes just those two. Closing by OK or Cancel goes through done, which checks
 * the settings and, when accepted, hands them to the schedule controller with the scripts in
 * m_keys.
 */
#include "schedule/ui/TaskDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "app/AppCore.h"
#include "app/ScheduleController.h"
#include "app/ui/MessageBoxes.h"
#include "schedule/ui/AdvancedScheduleDialog.h"
#include "util/Error.h"

namespace qv::ui {

namespace {

// Returns the same pointer with its own type, so a widget can be created, named and assigned in
// one expression. Ownership stays with the widget's parent.
template<typename W>
W *named(W *widget, const QString &objectName, const QString &accessibleName)
{
    widget->setObjectName(objectName);
    widget->setAccessibleName(accessibleName);
    return widget;
}

// Looks the script up by both parts of its key, as one id can occur under several parents. A
// successful locate moves the table's current row, so a caller must not rely on the row it had
// before. An unknown script gives an empty title.
QString scriptTitle(AppCore &core, const ScriptKey &key)
{
    DataTable &scripts = core.stores().scriptsTable;
    if (!scripts.locate({QStringLiteral("parent_id"), QStringLiteral("id")}, {key.parentId, key.id}))
        return QString();
    return scripts.text(QStringLiteral("title"));
}

} // namespace

TaskDialog::TaskDialog(AppCore &core, const ScriptKey &key, QWidget *parent)
    : QDialog(parent), m_core(core), m_keys{key}
{
    setObjectName(QStringLiteral("taskDialog"));
    setWindowTitle(QStringLiteral("Task"));
    // The default runs the dialog modally and returns true for OK only. A replacement must also
    // finish with the dialog before it returns, since openAdvanced keeps it on the stack.
    runAdvanced = [](AdvancedScheduleDialog &dialog) { return dialog.exec() == QDialog::Accepted; };
    // Must come first: the labels and showSettings below use the widgets created here.
    buildControls();

    const QString idText = QStringLiteral("Report ID: ") + key.id;
    const QString nameText = QStringLiteral("Report name: ") + scriptTitle(core, key);
    m_reportId->setText(idText);
    m_reportId->setToolTip(idText);
    m_reportName->setText(nameText);
    m_reportName->setToolTip(nameText);
    try {
        m_settings = core.schedules().settingsOf(key);
    } catch (const Error &) {
        // A script without a row gets a new schedule; OK then changes nothing.
        m_settings.start = QDateTime(core.clock().today(), QTime(8, 0));
        // The zero date-time means no end, so the Advance dialog comes up with its end box
        // unchecked.
        m_settings.endDate = scheduleZeroDateTime();
        m_settings.onceDate = core.clock().today();
    }
    showSettings(m_settings);
}

// Replaces the whole list, the constructor's key included, and leaves the form alone. The settings
// loaded for the constructor's script are then what OK passes on for all the keys given here.
void TaskDialog::setKeys(const QList<ScriptKey> &keys)
{
    m_keys = keys;
}

void TaskDialog::buildControls()
{
    auto *heading = named(new QLabel(QStringLiteral("ตั้งเวลาประมวลผลและส่งข้อมูล"), this), QStringLiteral("headingLabel"),
                          QStringLiteral("ตั้งเวลาประมวลผลและส่งข้อมูล"));
    m_reportId = named(new QLabel(QStringLiteral("Report ID:"), this), QStringLiteral("reportIdLabel"),
                       QStringLiteral("Report ID"));
    m_reportName = named(new QLabel(QStringLiteral("Report name:"), this), QStringLiteral("reportNameLabel"),
                         QStringLiteral("Report name"));

    auto *typeLabel = new QLabel(QStringLiteral("ตั้งเวลา:"), this);
    m_type = named(new QComboBox(this), QStringLiteral("scheduleTypeCombo"), typeLabel->text());
    // The order must match ScheduleType as well as the pages, because an index is cast straight to
    // that enum: the second entry, index 1, is ScheduleType(1) and page 1.
    m_type->addItems(
        {QStringLiteral("รายวัน"), QStringLiteral("รายสัปดาห์"), QStringLiteral("รายเดือน"), QStringLiteral("ครั้งเดียว")});
    // Adding items to an empty combo box selects the first one; this takes the choice back, so a
    // script without a schedule shows no type.
    m_type->setCurrentIndex(-1);
    typeLabel->setBuddy(m_type);
    auto *startLabel = new QLabel(QStringLiteral("เริ่มเวลา:"), this);
    m_startTime = named(new QTimeEdit(this), QStringLiteral("startTimeEdit"), startLabel->text());
    m_startTime->setDisplayFormat(QStringLiteral("HH:mm"));
    startLabel->setBuddy(m_startTime);
    m_advance = named(new QPushButton(QStringLiteral("Advance"), this), QStringLiteral("advanceButton"),
                      QStringLiteral("Advance"));

    // One page per type, in the order of the type list.
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("taskPages"));

    auto *daily = new QWidget(m_pages);
    daily->setObjectName(QStringLiteral("dailyPage"));
    m_everyDays = named(new QSpinBox(daily), QStringLiteral("everyDaysSpin"), QStringLiteral("ทุก วัน"));
    // A spin box clamps what it is given, so a stored value outside its range changes on the way
    // through the form: 0 is shown as 1 and settings() returns 1. The other spin boxes act alike.
    m_everyDays->setRange(1, 366);
    auto *dailyLayout = new QHBoxLayout(daily);
    dailyLayout->addWidget(new QLabel(QStringLiteral("ทุก"), daily));
    dailyLayout->addWidget(m_everyDays);
    dailyLayout->addWidget(new QLabel(QStringLiteral("วัน"), daily));
    dailyLayout->addStretch();
    m_pages->addWidget(daily);

    auto *weekly = new QWidget(m_pages);
    weekly->setObjectName(QStringLiteral("weeklyPage"));
    auto *weeklyLayout = new QGridLayout(weekly);
    // The interval is kept in the store but never offered: the plan fires every week.
    m_weekLoop = named(new QSpinBox(weekly), QStringLiteral("weekLoopSpin"), QStringLiteral("ทุก สัปดาห์"));
    m_weekLoop->setRange(1, 54);
    // Though hidden, the box is still filled by showSettings and read by settings(), which carries
    // the stored interval through an edit.
    m_weekLoop->hide();
    // Monday comes first in both arrays, and the position is also the index into the settings'
    // weekDays, so the order must stay the same in all of them.
    static const char *const dayCaptions[] = {"จ.", "อ.", "พ.", "พฤ.", "ศ.", "ส.", "อา."};
    static const char *const dayNames[] = {"monday", "tuesday",  "wednesday", "thursday",
                                           "friday", "saturday", "sunday"};
    for (int i = 0; i < 7; ++i) {
        const QString caption = QString::fromUtf8(dayCaptions[i]);
        m_weekDays[size_t(i)] = named(new QCheckBox(caption, weekly),
                                      QStringLiteral("%1Check").arg(QLatin1String(dayNames[i])), caption);
        // Four boxes to a row: Thursday, i = 3, lands in row 0, column 3, and Friday, i = 4, in
        // row 1, column 0.
        weeklyLayout->addWidget(m_weekDays[size_t(i)], i / 4, i % 4);
    }
    m_pages->addWidget(weekly);

    auto *monthly = new QWidget(m_pages);
    monthly->setObjectName(QStringLiteral("monthlyPage"));
    // Radio buttons with the same parent exclude each other. That is why showSettings checks just
    // one of the two and settings() reads only m_onWeekday.
    m_onDay = named(new QRadioButton(QStringLiteral("วันที่"), monthly), QStringLiteral("monthDayRadio"),
                    QStringLiteral("วันที่"));
    m_monthDay = named(new QSpinBox(monthly), QStringLiteral("monthDaySpin"), QStringLiteral("วันที่ ของเดือน"));
    m_monthDay->setRange(1, 31);
    m_onWeekday = named(new QRadioButton(QStringLiteral("วัน"), monthly), QStringLiteral("monthWeekdayRadio"),
                        QStringLiteral("วัน"));
    m_monthWeekday = named(new QComboBox(monthly), QStringLiteral("monthWeekdayCombo"), QStringLiteral("วัน"));
    // The index itself is the setting, so Monday is monthWeekday 0 and Sunday 6. The week list
    // below works the same way, with the first week as 0.
    m_monthWeekday->addItems({QStringLiteral("จันทร์"), QStringLiteral("อังคาร"), QStringLiteral("พุธ"),
                              QStringLiteral("พฤหัสบดี"), QStringLiteral("ศุกร์"), QStringLiteral("เสาร์"),
                              QStringLiteral("อาทิตย์")});
    m_monthWeek = named(new QComboBox(monthly), QStringLiteral("monthWeekCombo"), QStringLiteral("สัปดาห์ที่"));
    m_monthWeek->addItems({QStringLiteral("หนึ่ง"), QStringLiteral("สอง"), QStringLiteral("สาม"), QStringLiteral("สี่")});
    // The month cannot be chosen: the plan's month field is always "*".
    auto *months = named(new QPushButton(QStringLiteral("เลือกเดือน"), monthly), QStringLiteral("chooseMonthsButton"),
                         QStringLiteral("เลือกเดือน"));
    auto *monthlyLayout = new QGridLayout(monthly);
    monthlyLayout->addWidget(m_onDay, 0, 0);
    monthlyLayout->addWidget(m_monthDay, 0, 1);
    monthlyLayout->addWidget(new QLabel(QStringLiteral("ของเดือน"), monthly), 0, 2);
    monthlyLayout->addWidget(m_onWeekday, 1, 0);
    monthlyLayout->addWidget(m_monthWeekday, 1, 1);
    monthlyLayout->addWidget(new QLabel(QStringLiteral("สัปดาห์ที่"), monthly), 1, 2);
    monthlyLayout->addWidget(m_monthWeek, 1, 3);
    monthlyLayout->addWidget(new QLabel(QStringLiteral("ของเดือน"), monthly), 1, 4);
    monthlyLayout->addWidget(months, 2, 0);
    m_pages->addWidget(monthly);

    auto *once = new QWidget(m_pages);
    once->setObjectName(QStringLiteral("oncePage"));
    auto *onceLabel = new QLabel(QStringLiteral("วันที่:"), once);
    m_onceDate = named(new QDateEdit(once), QStringLiteral("onceDateEdit"), onceLabel->text());
    m_onceDate->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
    m_onceDate->setCalendarPopup(true);
    onceLabel->setBuddy(m_onceDate);
    auto *onceLayout = new QHBoxLayout(once);
    onceLayout->addWidget(onceLabel);
    onceLayout->addWidget(m_onceDate);
    onceLayout->addStretch();
    m_pages->addWidget(once);

    // The title and accessible name stay empty here because both depend on the type; typeChanged
    // fills them in and shows the group.
    m_group = named(new QGroupBox(this), QStringLiteral("taskGroup"), QString());
    (new QVBoxLayout(m_group))->addWidget(m_pages);
    m_group->hide();

    m_pause = named(new QCheckBox(QStringLiteral("ปิดการตั้งเวลาทำงาน"), this), QStringLiteral("pauseCheck"),
                    QStringLiteral("ปิดการตั้งเวลาทำงาน"));

    auto *schedulePage = new QWidget;
    schedulePage->setObjectName(QStringLiteral("schedulePage"));
    auto *pageLayout = new QGridLayout(schedulePage);
    pageLayout->addWidget(heading, 0, 0, 1, 3);
    pageLayout->addWidget(m_reportId, 1, 0, 1, 3);
    pageLayout->addWidget(m_reportName, 2, 0, 1, 3);
    pageLayout->addWidget(typeLabel, 3, 0);
    pageLayout->addWidget(startLabel, 3, 1);
    pageLayout->addWidget(m_type, 4, 0);
    pageLayout->addWidget(m_startTime, 4, 1);
    pageLayout->addWidget(m_advance, 4, 2);
    pageLayout->addWidget(m_group, 5, 0, 1, 3);
    pageLayout->addWidget(m_pause, 6, 0, 1, 3);
    auto *tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("taskTabs"));
    tabs->addTab(schedulePage, QStringLiteral("Schedule"));
    tabs->addTab(new QWidget, QStringLiteral("Settings"));
    tabs->setTabVisible(1, false);

    m_ok = named(new QPushButton(QStringLiteral("OK"), this), QStringLiteral("okButton"), QStringLiteral("OK"));
    m_ok->setDefault(true);
    // There is nothing to schedule without a type; typeChanged enables the button once one is
    // chosen.
    m_ok->setEnabled(false);
    auto *cancel = named(new QPushButton(QStringLiteral("Cancel"), this), QStringLiteral("cancelButton"),
                         QStringLiteral("Cancel"));
    auto *apply = named(new QPushButton(QStringLiteral("Apply"), this), QStringLiteral("applyButton"),
                        QStringLiteral("Apply"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize); // a fixed dialog border

    // Connected only after all widgets exist. Filling the type list already changes its index, and
    // typeChanged would then use m_pages, m_group and m_ok before they are created.
    connect(m_type, &QComboBox::currentIndexChanged, this, &TaskDialog::typeChanged);
    connect(m_pause, &QCheckBox::toggled, this, &TaskDialog::pauseChanged);
    connect(m_advance, &QPushButton::clicked, this, &TaskDialog::openAdvanced);
    // QDialog's accept and reject both call the virtual done, so the check and the save sit there
    // and not in these connections.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TaskDialog::showSettings(const ScheduleSettings &s)
{
    m_type->setCurrentIndex(int(s.type));
    // Called directly too, because setCurrentIndex emits nothing when the index stays the same.
    // With no type to show it remains -1, and the group and OK button would not be brought in
    // line.
    typeChanged(m_type->currentIndex());
    m_startTime->setTime(s.start.time());
    m_everyDays->setValue(s.everyDays);
    for (size_t i = 0; i < 7; ++i)
        m_weekDays[i]->setChecked(s.weekDays[i]);
    m_weekLoop->setValue(s.weekLoop);
    (s.monthlyOnWeekday ? m_onWeekday : m_onDay)->setChecked(true);
    m_monthDay->setValue(s.monthDay);
    m_monthWeekday->setCurrentIndex(s.monthWeekday);
    m_monthWeek->setCurrentIndex(s.monthWeek);
    m_onceDate->setDate(s.onceDate);
    m_pause->setChecked(s.paused);
    // Same reason as for the type: a new box is unchecked, so setting it to false emits no
    // toggled.
    pauseChanged(s.paused);
}

ScheduleSettings TaskDialog::settings() const
{
    // Starting from the stored copy keeps the end date, which no widget of this form holds.
    ScheduleSettings s = m_settings;
    const int type = m_type->currentIndex();
    // No choice is index -1, which is mapped to None and not cast.
    s.type = type >= 0 ? ScheduleType(type) : ScheduleType::None;
    // The date comes from m_settings, where the Advance dialog puts it, and the time from the
    // field: a stored 5 March 08:00 with 14:30 entered gives 5 March 14:30.
    s.start = QDateTime(m_settings.start.date(), m_startTime->time());
    s.everyDays = m_everyDays->value();
    for (size_t i = 0; i < 7; ++i)
        s.weekDays[i] = m_weekDays[i]->isChecked();
    s.weekLoop = m_weekLoop->value();
    s.monthlyOnWeekday = m_onWeekday->isChecked();
    s.monthDay = m_monthDay->value();
    s.monthWeekday = m_monthWeekday->currentIndex();
    s.monthWeek = m_monthWeek->currentIndex();
    s.onceDate = m_onceDate->date();
    s.paused = m_pause->isChecked();
    return s;
}

void TaskDialog::typeChanged(int index)
{
    const ScheduleType type = index >= 0 ? ScheduleType(index) : ScheduleType::None;
    // Without a type the old page stays current, which does not show because the group around it
    // is hidden. Index 2 brings up the monthly page and enables OK.
    if (index >= 0)
        m_pages->setCurrentIndex(index);
    m_group->setVisible(type != ScheduleType::None);
    m_group->setTitle(scheduleGroupCaption(type));
    m_group->setAccessibleName(m_group->title());
    m_ok->setEnabled(type != ScheduleType::None);
}

void TaskDialog::pauseChanged(bool paused)
{
    // Disabling the group also disables the pages inside it. The pause box and OK are left out, so
    // a pause can be saved and lifted again. Disabled widgets keep their values, and settings()
    // still reads them.
    for (QWidget *w : {static_cast<QWidget *>(m_type), static_cast<QWidget *>(m_startTime),
                       static_cast<QWidget *>(m_advance), static_cast<QWidget *>(m_group)})
        w->setEnabled(!paused);
}

void TaskDialog::openAdvanced()
{
    // A working copy with the form's present values, so cancelling the Advance dialog leaves
    // m_settings untouched.
    ScheduleSettings s = settings();
    AdvancedScheduleDialog dialog(s.start, s.endDate, m_core.clock().now(), this);
    if (!runAdvanced(dialog))
        return;
    applyAdvancedOptions(s, dialog.startDate(), dialog.endChecked(), dialog.endDate());
    // Only the two values without a widget here go back to m_settings; the rest of s is still in
    // the form. The time within start does not matter, as settings() takes it from the time field
    // again.
    m_settings.start = s.start;
    m_settings.endDate = s.endDate;
}

// Also reached by Escape and the window's close button, since QDialog turns both into reject.
void TaskDialog::done(int result)
{
    // The check holds for every way of closing, Cancel included.
    ScheduleSettings s = settings();
    QString message;
    // Returning without QDialog::done keeps the dialog open with the entries intact, so the user
    // can correct them.
    if (!closeTaskSettings(s, &message)) {
        messageBoxes::inform(this, {QMessageBox::Warning, windowTitle(), message});
        return;
    }
    // From here on s, as it stands after the check, is both what the dialog holds and what is
    // passed on. After Cancel it is kept in m_settings but not sent to the controller.
    m_settings = s;
    if (result == QDialog::Accepted) {
        try {
            m_core.schedules().schedule(m_keys, s);
        } catch (const Error &e) {
            messageBoxes::inform(this, {QMessageBox::Critical, QStringLiteral("Error"), e.message()});
        }
    }
    // Reached after a failed save as well, once the error box is closed. The result is then still
    // Accepted, so it tells a caller that OK was chosen and not that the schedule was stored.
    QDialog::done(result);
}

} // namespace qv::ui
