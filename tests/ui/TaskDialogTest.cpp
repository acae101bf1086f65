/*
 * Exercises the schedule window of a script, its advanced options, the events list and the action
 * that clears all schedules. Choices in the widgets become a plan of seven fields on the script's
 * row and an event in the core, named "t" followed by the service address and the script id. The
 * tests read the row through a newly loaded Stores and the event from the running core, so a
 * change has to reach both. init() saves one service with scripts 7 and 8 before it starts the
 * core.
 */
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTreeWidget>

#include "app/AppCore.h"
#include "app/ScheduleController.h"
#include "schedule/EventList.h"
#include "schedule/ScheduleRowStore.h"
#include "schedule/ui/AdvancedScheduleDialog.h"
#include "schedule/ui/ClearSchedulesAction.h"
#include "schedule/ui/EventsListDialog.h"
#include "schedule/ui/TaskDialog.h"
#include "support/AppFolder.h"
#include "support/UiTestSupport.h"

using namespace qv;

namespace {

// Forms the middle part of event names as well as the key of the script rows, so its exact
// spelling matters in both.
const QString Service = QStringLiteral("http://svc.example/api/");

// Finds a widget by object name. An unknown name ends the whole run with that name in the message,
// so callers can use the result without a null check.
template<typename W>
W *child(QWidget &parent, const char *name)
{
    W *w = parent.findChild<W *>(QLatin1String(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

} // namespace

class TaskDialogTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<qvtest::AppFolder> folder;
    // Shared by all tests and moved by none of them. At 09:00 a start of 08:05 has already passed
    // for the day, so the next run of a daily plan at that time falls on the 6th.
    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
    std::unique_ptr<AppCore> core;

    // Loads the files anew on each call, so it sees what was saved and not what the core holds.
    // The row is found by service and script id together. It returns a value, so it stops with
    // qFatal where QVERIFY could not be used.
    ScheduleRow storedRow(const QString &id)
    {
        Stores stores;
        stores.load(folder->path());
        if (!stores.scriptsTable.locate({"parent_id", "id"}, {Service, id}))
            qFatal("no row");
        return readScheduleRow(stores.scriptsTable);
    }

    // The tests check isVisible() on child widgets, which is true only while the window itself is
    // shown.
    static void showAndWait(ui::TaskDialog &dialog)
    {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }

    static void clickOk(ui::TaskDialog &dialog)
    {
        QTest::mouseClick(child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
    }

private Q_SLOTS:
    void init()
    {
        folder = std::make_unique<qvtest::AppFolder>();
        Stores stores;
        stores.setFolder(folder->path());
        // An empty ServerInfo and database name: these tests need no database.
        folder->addService(stores, Service, QStringLiteral("Service"), qvtest::ServerInfo{}, QString());
        qvtest::AppFolder::addScript(stores, Service, "7", "เจ็ด", "SELECT 7");
        qvtest::AppFolder::addScript(stores, Service, "8", "แปด", "SELECT 8");
        // Saved before the core starts on the folder, so that both scripts are there for it.
        stores.saveRegScripts();
        stores.saveScripts();
        AppCore::Options options;
        options.appDir = folder->path();
        options.keyFolder = folder->keyFolder();
        core = std::make_unique<AppCore>(clock, options);
        core->start({});
    }

    void cleanup()
    {
        // The core goes before the folder it works in.
        core.reset();
        folder.reset();
    }

    // Each kind of schedule, set in the window, is stored with its plan.
    void planOfEachKind_data()
    {
        // The type is both the index in the combo box and the number stored with the row.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("plan");
        // The fields are second, minute, hour, day of month, month, weekday and year, so this is
        // 08:05:00 every day.
        QTest::newRow("daily") << 0 << "0 5 8 * * * *";
        QTest::newRow("daily every 3 days") << 0 << "0 5 8 */3 * * *";
        // Weekdays count from Monday as 1 to Sunday as 7.
        QTest::newRow("weekly Mon Wed Fri") << 1 << "0 5 8 * * 1,3,5 *";
        QTest::newRow("monthly on the 15th") << 2 << "0 5 8 15 * * *";
        // The first Tuesday of a month falls on day 1 to 7, so the second is the one Tuesday among
        // days 8 to 14.
        QTest::newRow("monthly second Tuesday") << 2 << "0 5 8 8,9,10,11,12,13,14 * 2 *";
        // Day, month and year are all fixed, so the plan matches only 31 January 2015.
        QTest::newRow("once") << 3 << "0 5 8 31 1 * 2015";
    }
    void planOfEachKind()
    {
        QFETCH(int, type);
        QFETCH(QString, plan);
        // The row's name decides which further widgets are set below.
        const QString row = QTest::currentDataTag();
        ui::TaskDialog dialog(*core, {Service, "7"});
        showAndWait(dialog);
        QCOMPARE(child<QLabel>(dialog, "reportIdLabel")->text(), QStringLiteral("Report ID: 7"));
        QCOMPARE(child<QLabel>(dialog, "reportNameLabel")->text(), QStringLiteral("Report name: เจ็ด"));
        auto *group = child<QGroupBox>(dialog, "taskGroup");
        QVERIFY(!group->isVisible());
        // Until a kind is chosen, the group is hidden and OK is off.
        QVERIFY(!child<QPushButton>(dialog, "okButton")->isEnabled());

        child<QComboBox>(dialog, "scheduleTypeCombo")->setCurrentIndex(type);
        QVERIFY(group->isVisible());
        QVERIFY(child<QPushButton>(dialog, "okButton")->isEnabled());
        QCOMPARE(
            group->title(),
            QStringList({"ตั้งการทำงานรายวัน", "ตั้งการทำงานรายสัปดาห์", "ตั้งการทำงานรายเดือน", "ตั้งการทำงานครั้งเดียว"}).at(type));
        child<QTimeEdit>(dialog, "startTimeEdit")->setTime(QTime(8, 5));
        if (row == "daily every 3 days")
            child<QSpinBox>(dialog, "everyDaysSpin")->setValue(3);
        // Monday is ticked from the start, so two clicks give 1,3,5.
        if (row == "weekly Mon Wed Fri") {
            child<QCheckBox>(dialog, "wednesdayCheck")->click();
            child<QCheckBox>(dialog, "fridayCheck")->click();
        }
        if (row == "monthly on the 15th")
            child<QSpinBox>(dialog, "monthDaySpin")->setValue(15);
        if (row == "monthly second Tuesday") {
            child<QRadioButton>(dialog, "monthWeekdayRadio")->click();
            // Both boxes count from zero, so index 1 is Tuesday here and the second week below.
            child<QComboBox>(dialog, "monthWeekdayCombo")->setCurrentIndex(1);
            child<QComboBox>(dialog, "monthWeekCombo")->setCurrentIndex(1);
        }
        if (row == "once")
            child<QDateEdit>(dialog, "onceDateEdit")->setDate(QDate(2015, 1, 31));
        clickOk(dialog);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));

        const ScheduleRow stored = storedRow("7");
        QCOMPARE(stored.event_cron_string, plan);
        QCOMPARE(stored.schedual_type, std::optional<int>(type));
        // The date comes from the clock and the time from the window. This holds for the one-time
        // schedule too, whose own date is only in the plan.
        QCOMPARE(stored.event_start_datetime, QDateTime(QDate(2014, 11, 5), QTime(8, 5)));
        QVERIFY(stored.event_enable);
        ScheduledEvent *event = core->events().find("t" + Service + "7");
        QVERIFY(event);
        // The one-time date lies ahead, so every kind has a next run.
        QVERIFY(event->isRunning());
        // The row keeps a copy of the event's next run, and the two must agree.
        QCOMPARE(stored.event_next_run, event->nextEvent());
    }

    // A weekly schedule without a day cannot be left, not even by Cancel.
    void weeklyWithoutDayKeepsTheWindowOpen()
    {
        test::MessageBoxRecorder boxes;
        ui::TaskDialog dialog(*core, {Service, "7"});
        showAndWait(dialog);
        child<QComboBox>(dialog, "scheduleTypeCombo")->setCurrentIndex(1);
        // Unticks Monday, the only day set from the start.
        child<QCheckBox>(dialog, "mondayCheck")->click();
        QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        // The one box so far came from Cancel; OK is tried only after this check.
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown().first().text, QStringLiteral("กรุณาระบุวันอย่างน้อย 1 วัน!"));
        clickOk(dialog);
        QVERIFY(dialog.isVisible());
        // Neither refused attempt may leave a plan in the file.
        QVERIFY(storedRow("7").event_cron_string.isEmpty());
        child<QCheckBox>(dialog, "sundayCheck")->click();
        clickOk(dialog);
        QVERIFY(!dialog.isVisible());
        // Sunday is 7, and 08:00 is the time the window offers when none is set.
        QCOMPARE(storedRow("7").event_cron_string, QStringLiteral("0 0 8 * * 7 *"));
    }

    // Pausing disables the schedule's controls but not OK; the paused
    // schedule is stored and shown again as it was left.
    void pauseIsSavedAndShownAgain()
    {
        {
            ui::TaskDialog dialog(*core, {Service, "7"});
            // With two keys, one OK stores the same schedule for both scripts.
            dialog.setKeys({{Service, "7"}, {Service, "8"}});
            showAndWait(dialog);
            child<QComboBox>(dialog, "scheduleTypeCombo")->setCurrentIndex(1);
            // Joins the Monday that is already ticked, which gives 1,4.
            child<QCheckBox>(dialog, "thursdayCheck")->click();
            child<QCheckBox>(dialog, "pauseCheck")->click();
            QVERIFY(!child<QComboBox>(dialog, "scheduleTypeCombo")->isEnabled());
            QVERIFY(!child<QTimeEdit>(dialog, "startTimeEdit")->isEnabled());
            QVERIFY(!child<QCheckBox>(dialog, "fridayCheck")->isEnabled());
            QVERIFY(!child<QPushButton>(dialog, "advanceButton")->isEnabled());
            QVERIFY(child<QPushButton>(dialog, "okButton")->isEnabled());
            clickOk(dialog);
        }
        for (const QString id : {"7", "8"}) {
            const ScheduleRow stored = storedRow(id);
            QCOMPARE(stored.event_cron_string, QStringLiteral("0 0 8 * * 1,4 *"));
            QVERIFY(!stored.event_enable);
            // A paused schedule keeps its event in the list, only not running.
            ScheduledEvent *event = core->events().find("t" + Service + id);
            QVERIFY(event);
            QVERIFY(!event->isRunning());
        }
        QCOMPARE(core->events().count(), 2);

        // Opened for script 8 alone, so it also shows that the second key was stored in full.
        ui::TaskDialog again(*core, {Service, "8"});
        showAndWait(again);
        QCOMPARE(child<QComboBox>(again, "scheduleTypeCombo")->currentIndex(), 1);
        QVERIFY(child<QCheckBox>(again, "pauseCheck")->isChecked());
        QVERIFY(child<QCheckBox>(again, "thursdayCheck")->isChecked());
        QVERIFY(!child<QCheckBox>(again, "tuesdayCheck")->isChecked());
        QVERIFY(!child<QComboBox>(again, "scheduleTypeCombo")->isEnabled());
        child<QCheckBox>(again, "pauseCheck")->click();
        QVERIFY(child<QComboBox>(again, "scheduleTypeCombo")->isEnabled());
        clickOk(again);
        QVERIFY(storedRow("8").event_enable);
        QVERIFY(core->events().find("t" + Service + "8")->isRunning());
        // The second window had one key, so script 7 stays paused.
        QVERIFY(!core->events().find("t" + Service + "7")->isRunning());
    }

    // "Advance" moves the start date and sets the end; Cancel there keeps both.
    void advancedOptionsSetValidity()
    {
        ui::TaskDialog dialog(*core, {Service, "7"});
        showAndWait(dialog);
        child<QComboBox>(dialog, "scheduleTypeCombo")->setCurrentIndex(0);
        child<QTimeEdit>(dialog, "startTimeEdit")->setTime(QTime(7, 15));
        // Takes the place of showing the advanced window. The return value tells how it was
        // closed: false is Cancel, true is OK.
        dialog.runAdvanced = [](ui::AdvancedScheduleDialog &advanced) {
            advanced.setStartDate(QDate(2014, 12, 1));
            advanced.setEnd(true, QDateTime(QDate(2014, 12, 24), QTime(18, 0)));
            return false;
        };
        QTest::mouseClick(child<QPushButton>(dialog, "advanceButton"), Qt::LeftButton);
        QDateTime endShown;
        // Notes the end date the window opens with. If the end were already ticked, the cancelled
        // values would have been kept; returning false then leaves the dates unset and the checks
        // below fail.
        dialog.runAdvanced = [&](ui::AdvancedScheduleDialog &advanced) {
            endShown = advanced.endDate();
            if (advanced.endChecked())
                return false;
            advanced.setStartDate(QDate(2014, 12, 1));
            advanced.setEnd(true, QDateTime(QDate(2014, 12, 24), QTime(18, 0)));
            return true;
        };
        QTest::mouseClick(child<QPushButton>(dialog, "advanceButton"), Qt::LeftButton);
        QCOMPARE(endShown, clock.now()); // no end yet: the picker shows now
        clickOk(dialog);
        const ScheduleRow stored = storedRow("7");
        // The date comes from the advanced window and the time from the main one. The validity
        // starts at midnight of that date, while its end is stored as given.
        QCOMPARE(stored.event_start_datetime, QDateTime(QDate(2014, 12, 1), QTime(7, 15)));
        QCOMPARE(stored.event_valid_from, QDateTime(QDate(2014, 12, 1), QTime(0, 0)));
        QCOMPARE(stored.event_valid_to, QDateTime(QDate(2014, 12, 24), QTime(18, 0)));
        // Without the later start the next run would be 07:15 on 6 November; the validity moves it
        // to 1 December.
        QCOMPARE(stored.event_next_run, QDateTime(QDate(2014, 12, 1), QTime(7, 15)));
    }

    // "Clear schedule setting" stops every event and blanks every schedule;
    // the events list shows what the scheduler holds.
    void clearAllAndEventsList()
    {
        // The settings are built in a lambda called on the spot, since the plan string is made
        // from the kind and start set before it.
        core->schedules().schedule({{Service, "7"}, {Service, "8"}}, [] {
            ScheduleSettings s;
            s.type = ScheduleType::Daily;
            // An hour after the clock's 09:00, so both events still have a run ahead.
            s.start = QDateTime(QDate(2014, 11, 5), QTime(10, 0));
            s.planString = buildPlanString(s);
            return s;
        }());
        ui::EventsListDialog events(*core);
        auto *list = child<QTreeWidget>(events, "eventsList");
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(0)->text(0), "t" + Service + "7");
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("running"));

        ui::ClearSchedulesAction clear(*core);
        clear.trigger();
        QCOMPARE(core->events().count(), 0);
        for (const QString id : {"7", "8"}) {
            const ScheduleRow stored = storedRow(id);
            QVERIFY(stored.event_cron_string.isEmpty());
            QVERIFY(!stored.event_enable);
            // The kind must be empty and not 0, because 0 stands for a daily schedule.
            QVERIFY(!stored.schedual_type.has_value());
        }
        // The list is filled again from the scheduler, which now holds no events.
        events.refresh();
        QCOMPARE(list->topLevelItemCount(), 0);
    }
};

QTEST_MAIN(TaskDialogTest)
#include "TaskDialogTest.moc"
