/*
 * Checks the schedule commands at two levels: the parser alone, which turns options into a plan or
 * a usage error, and the commands run over a started core. The fixture writes a service with
 * scripts 7 and 8 to a temporary folder and starts the core on it with a hand-set clock, so next
 * runs can be worked out exactly. After a command the tests compare the row read back from disk
 * with the event held in memory. Commands return 0 for success, 1 for a target they cannot act on
 * and 2 for wrong arguments.
 */
#include "app/ScheduleCommands.h"

#include <QTextStream>

#include "app/AppCore.h"
#include "app/ScheduleController.h"
#include "schedule/EventList.h"
#include "schedule/ScheduleDisplay.h"
#include "schedule/ScheduleRowStore.h"
#include "support/AppFolder.h"
#include "util/Error.h"

using namespace qv;
using qvtest::AppFolder;

namespace {

const QString Service = QStringLiteral("http://svc.example/api/");

// args is what follows the service and script id; type is the number expected in settings.type: 0
// daily, 1 weekly, 2 monthly, 3 once.
struct PlanCase
{
    QStringList args;
    QString plan;
    int type;
};

class ScheduleArguments : public ::testing::TestWithParam<PlanCase>
{};

// The plans of the task window's examples, each from the command's options.
TEST_P(ScheduleArguments, BuildTheTaskWindowsPlan)
{
    const PlanCase &c = GetParam();
    const QDate today(2014, 11, 5);
    ScheduleSettings current;
    current.paused = true; // the command states the pause itself
    const ScheduleRequest r = parseScheduleArguments(QStringList{Service, "7"} + c.args, current, today);
    EXPECT_EQ(r.key, (ScriptKey{Service, "7"}));
    EXPECT_EQ(r.settings.planString, c.plan);
    EXPECT_EQ(int(r.settings.type), c.type);
    EXPECT_FALSE(r.settings.paused);
    EXPECT_EQ(r.settings.start.time(), QTime(8, 5));
}

// The plan's fields are second, minute, hour, day, month, weekday and year. A weekday of the month
// becomes a list of days joined with a weekday: a second Tuesday falls on days 8 to 14, so the
// plan has those days and weekday 2. Week 4 takes days 22 to 31, and Sunday is 7, not 0. Weekday
// names come out as sorted numbers, fri,mon,Wed giving 1,3,5.
INSTANTIATE_TEST_SUITE_P(
    PlanCases, ScheduleArguments,
    ::testing::Values(PlanCase{{"--daily", "08:05"}, "0 5 8 * * * *", 0},
                      PlanCase{{"--daily", "8:05", "--every", "3"}, "0 5 8 */3 * * *", 0},
                      PlanCase{{"--weekly", "1,3,5", "08:05"}, "0 5 8 * * 1,3,5 *", 1},
                      PlanCase{{"--weekly", "fri,mon,Wed", "08:05", "--every", "1"}, "0 5 8 * * 1,3,5 *", 1},
                      PlanCase{{"--monthly", "15", "08:05"}, "0 5 8 15 * * *", 2},
                      PlanCase{{"--monthly", "tue", "2", "08:05"}, "0 5 8 8,9,10,11,12,13,14 * 2 *", 2},
                      PlanCase{{"--monthly", "sun", "4", "08:05"}, "0 5 8 22,23,24,25,26,27,28,29,30,31 * 7 *", 2},
                      PlanCase{{"--once", "2015-01-31", "08:05", "--from", "2014-12-01"}, "0 5 8 31 1 * 2015", 3}));

TEST(ScheduleArgumentsRefused, WrongArgumentsAreUsageErrors)
{
    // Several of these sit just past a value accepted above: weekday 8 after 7, week 5 after 4, a
    // weekly --every 2 where 1 is allowed.
    const QList<QStringList> cases = {
        {},                                             // no schedule kind
        {"--daily", "08:05", "--weekly", "1", "08:05"}, // two kinds
        {"--daily", "8.05"},
        {"--daily", "25:00"},
        {"--daily", "08:05", "--every", "0"},
        {"--weekly", "1,8", "08:05"},
        {"--weekly", "1", "08:05", "--every", "2"}, // the plan has no week interval
        {"--monthly", "32", "08:05"},
        {"--monthly", "mon", "5", "08:05"},
        {"--once", "2015-02-30", "08:05"},
        {"--daily", "08:05", "--from", "2015-01-02", "--to", "2015-01-01"},
        {"--daily", "08:05", "--colour", "red"},
    };
    for (const QStringList &args : cases) {
        // A call that returns normally reaches ADD_FAILURE; an exception of a type other than
        // Error is not caught here and ends the test as failed.
        try {
            parseScheduleArguments(QStringList{Service, "7"} + args, ScheduleSettings{}, QDate(2014, 11, 5));
            ADD_FAILURE() << "accepted: " << args.join(' ').toStdString();
        } catch (const Error &e) {
            EXPECT_EQ(e.kind(), ErrorKind::Usage) << args.join(' ').toStdString();
        }
    }
}

// The commands over a started core, as the program and the resident agent
// run them.
class ScheduleCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These stores serve to fill the folder. Both saves have to come before the core starts,
        // since the files are how the service and its scripts reach it.
        Stores stores;
        stores.setFolder(folder.path());
        folder.addService(stores, Service, QStringLiteral("Service"), qvtest::ServerInfo{}, QString());
        AppFolder::addScript(stores, Service, "7", "เจ็ด", "SELECT 7");
        AppFolder::addScript(stores, Service, "8", "แปด", "SELECT 8");
        stores.saveRegScripts();
        stores.saveScripts();
        AppCore::Options options;
        options.appDir = folder.path();
        options.keyFolder = folder.keyFolder();
        core = std::make_unique<AppCore>(clock, options);
        QObject::connect(&core->log(), &LogPage::lineAdded, core.get(), [this](const QString &l) { log << l; });
        core->start({});
    }

    int run(int (*command)(AppCore &, const QStringList &, QTextStream &, QTextStream &), const QStringList &args)
    {
        output.clear();
        errors.clear();
        QTextStream out(&output), err(&errors);
        return command(*core, args, out, err);
    }

    // The row as scripts.xml holds it now.
    ScheduleRow storedRow(const QString &id)
    {
        // Loading a fresh Stores from the folder on each call means that a change left unsaved in
        // the core's memory shows up as a failure.
        Stores stores;
        stores.load(folder.path());
        EXPECT_TRUE(stores.scriptsTable.locate({"parent_id", "id"}, {Service, id}));
        return readScheduleRow(stores.scriptsTable);
    }

    // An event's name is t, the service and the script id run together; find() gives null when
    // there is no event of that name.
    ScheduledEvent *eventOf(const QString &id) { return core->events().find("t" + Service + id); }

    AppFolder folder;
    // Declared before the core and so destroyed after it; the core sees later changes to this
    // clock, which is how the pause test moves time.
    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))}; // a Wednesday
    std::unique_ptr<AppCore> core;
    QStringList log;
    QString output, errors;
};

} // namespace

TEST_F(ScheduleCommands, ScheduleStoresTheTaskWindowsFieldsAndStartsTheEvent)
{
    ASSERT_EQ(run(runScheduleCommand,
                  {Service, "7", "--weekly", "1,3,5", "08:05", "--from", "2014-11-06", "--to", "2014-12-31"}),
              0)
        << errors.toStdString();
    // From Thursday 6 November, the first of Monday, Wednesday and Friday is Friday the 7th.
    const QDateTime next(QDate(2014, 11, 7), QTime(8, 5));
    const ScheduleRow row = storedRow("7");
    EXPECT_EQ(row.schedual_type, 1);
    // The start joins the --from date to the run time, while the validity covers whole days, from
    // midnight of the first to the last second of 31 December.
    EXPECT_EQ(row.event_start_datetime, QDateTime(QDate(2014, 11, 6), QTime(8, 5)));
    EXPECT_EQ(row.event_valid_from, QDateTime(QDate(2014, 11, 6), QTime(0, 0)));
    EXPECT_EQ(row.event_valid_to, QDateTime(QDate(2014, 12, 31), QTime(23, 59, 59)));
    EXPECT_EQ(row.event_2_day_of_week, "1,3,5");
    EXPECT_EQ(row.event_2_week_loop, 1);
    EXPECT_EQ(row.event_3_task_type, "0");
    EXPECT_EQ(row.event_cron_string, "0 5 8 * * 1,3,5 *");
    EXPECT_TRUE(row.event_enable);
    EXPECT_EQ(row.event_next_run, next);
    ASSERT_NE(eventOf("7"), nullptr);
    EXPECT_TRUE(eventOf("7")->isRunning());
    EXPECT_EQ(eventOf("7")->nextEvent(), next);
    EXPECT_TRUE(output.contains("0 5 8 * * 1,3,5 *\tnext run: " + scheduleDateTimeText(next))) << output.toStdString();
    EXPECT_TRUE(log.contains("0 5 8 * * 1,3,5 *")) << "the plan goes to the log as the window's OK writes it";

    // Scheduling again reuses the event, and a kind's own fields change alone.
    ASSERT_EQ(run(runScheduleCommand, {Service, "7", "--monthly", "tue", "2", "09:30"}), 0) << errors.toStdString();
    EXPECT_EQ(core->events().count(), 1);
    const ScheduleRow again = storedRow("7");
    EXPECT_EQ(again.event_cron_string, "0 30 9 8,9,10,11,12,13,14 * 2 *");
    EXPECT_EQ(again.event_3_task_type, "1");
    // The stored weekday and week count from 0, unlike the plan: Tuesday is 1 here and 2 in the
    // plan, and the second week is 1.
    EXPECT_EQ(again.event_3_day_of_week, 1);
    EXPECT_EQ(again.event_3_week_quater, 1);
    EXPECT_EQ(again.event_2_day_of_week, "1,3,5") << "the weekly days stay as the window keeps them";
    EXPECT_TRUE(isUnsetDateTime(again.event_valid_to)) << "no --to: no end";
    // November 2014 begins on a Saturday, so its first Tuesdays are the 4th and the 11th, and the
    // 11th is the one within days 8 to 14.
    EXPECT_EQ(again.event_next_run, QDateTime(QDate(2014, 11, 11), QTime(9, 30)));

    EXPECT_EQ(run(runScheduleCommand, {Service, "99", "--daily", "08:00"}), 1);
    EXPECT_TRUE(errors.contains("\"99\"")) << errors.toStdString();
    EXPECT_EQ(run(runScheduleCommand, {Service, "7", "--daily"}), 2);
}

TEST_F(ScheduleCommands, PauseKeepsThePlanButNeverFiresAndResumeStartsIt)
{
    ASSERT_EQ(run(runScheduleCommand, {Service, "7", "--daily", "09:30"}), 0) << errors.toStdString();
    ASSERT_EQ(run(runPauseCommand, {Service, "7"}), 0) << errors.toStdString();
    ScheduleRow row = storedRow("7");
    EXPECT_FALSE(row.event_enable);
    EXPECT_EQ(row.event_cron_string, "0 30 9 * * * *");
    EXPECT_EQ(row.schedual_type, 0);
    EXPECT_TRUE(nextRunText(row).endsWith(" [Pause.]")) << nextRunText(row).toStdString();
    // A paused schedule keeps its event in the list, merely stopped; an unscheduled one loses it.
    ASSERT_NE(eventOf("7"), nullptr);
    EXPECT_FALSE(eventOf("7")->isRunning());

    // Emptied so that just the lines from the two checks below count. The clock is put on the
    // plan's moment on two days running, and checkNow() gets its chance to fire each time.
    log.clear();
    clock.set(QDateTime(QDate(2014, 11, 5), QTime(9, 30)));
    core->events().checkNow();
    clock.set(QDateTime(QDate(2014, 11, 6), QTime(9, 30)));
    core->events().checkNow();
    EXPECT_FALSE(log.join('\n').contains("trigered")) << log.join('\n').toStdString();

    ASSERT_EQ(run(runResumeCommand, {Service, "7"}), 0) << errors.toStdString();
    row = storedRow("7");
    EXPECT_TRUE(row.event_enable);
    EXPECT_TRUE(eventOf("7")->isRunning());
    // The clock stands exactly on 6 November 09:30, and that moment no longer counts as ahead: the
    // next run is the 7th.
    EXPECT_EQ(row.event_next_run, QDateTime(QDate(2014, 11, 7), QTime(9, 30)));

    EXPECT_EQ(run(runPauseCommand, {Service, "8"}), 1) << "a script without a schedule has nothing to pause";
    EXPECT_TRUE(errors.contains("no schedule")) << errors.toStdString();
}

TEST_F(ScheduleCommands, UnscheduleClearsOneScriptAndClearSchedulesAll)
{
    ASSERT_EQ(run(runScheduleCommand, {Service, "7", "--daily", "09:30"}), 0);
    ASSERT_EQ(run(runScheduleCommand, {Service, "8", "--once", "2014-11-20", "10:00"}), 0);
    ASSERT_EQ(run(runEventsCommand, {}), 0);
    EXPECT_EQ(output.count('\n'), 2) << output.toStdString();
    EXPECT_TRUE(output.contains("t" + Service + "8\trunning\t"
                                + scheduleDateTimeText(QDateTime(QDate(2014, 11, 20), QTime(10, 0))) + ", Start:"))
        << output.toStdString();

    // A run happened, so the last run is set: unscheduling clears it too.
    {
        // The edit goes into the core's own stores and is not saved here, so the Uploaded read
        // back below shows that the command saved the row.
        Stores &stores = core->stores();
        ASSERT_TRUE(stores.scriptsTable.locate({"parent_id", "id"}, {Service, "7"}));
        stores.scriptsTable.edit();
        stores.scriptsTable.setValue("event_last_run", QDateTime(QDate(2014, 11, 4), QTime(9, 30)));
        stores.scriptsTable.setValue("event_last_status", "Uploaded");
        stores.scriptsTable.post();
    }
    ASSERT_EQ(run(runUnscheduleCommand, {Service, "7"}), 0) << errors.toStdString();
    const ScheduleRow row = storedRow("7");
    // The type must have no value at all, as 0 would mean daily.
    EXPECT_FALSE(row.schedual_type.has_value());
    EXPECT_TRUE(isUnsetDateTime(row.event_next_run));
    EXPECT_TRUE(isUnsetDateTime(row.event_last_run));
    EXPECT_FALSE(row.event_enable);
    EXPECT_TRUE(row.event_cron_string.isEmpty());
    EXPECT_EQ(row.event_last_status, "Uploaded") << "the status column is not part of the schedule";
    EXPECT_EQ(eventOf("7"), nullptr);
    ASSERT_NE(eventOf("8"), nullptr);
    EXPECT_TRUE(eventOf("8")->isRunning());

    ASSERT_EQ(run(runClearSchedulesCommand, {}), 0);
    EXPECT_EQ(core->events().count(), 0);
    EXPECT_TRUE(storedRow("8").event_cron_string.isEmpty());
    ASSERT_EQ(run(runEventsCommand, {}), 0);
    EXPECT_TRUE(output.isEmpty()) << output.toStdString();
}

TEST_F(ScheduleCommands, ClearHistoryOfOneScriptOrOfAll)
{
    auto insert = [&](const QString &service, const QString &id, const QString &file) {
        HistoryRow h;
        h.serviceId = service;
        h.scriptId = id;
        h.fileId = file;
        h.fileStatus = "Uploaded";
        core->stores().history().insert(h);
    };
    // Two entries match service and id together; the third differs in its id and the fourth in its
    // service, so both must survive the first clearing.
    insert(Service, "7", "a");
    insert(Service, "7", "b");
    insert(Service, "8", "c");
    insert("http://other.example/", "7", "d"); // the same id under another service
    core->stores().saveLogs();

    ASSERT_EQ(run(runClearHistoryCommand, {Service, "7"}), 0) << errors.toStdString();
    EXPECT_TRUE(output.startsWith("2 ")) << output.toStdString();
    Stores reloaded;
    reloaded.load(folder.path());
    EXPECT_EQ(reloaded.history().rows().size(), 2u);
    EXPECT_TRUE(reloaded.history().historyOf(Service, "7").empty());

    ASSERT_EQ(run(runClearHistoryCommand, {}), 0);
    reloaded.load(folder.path());
    EXPECT_TRUE(reloaded.history().rows().empty());
    // The command takes no arguments, for everything, or service and id together. A service alone
    // is refused rather than read as a wider clearing.
    EXPECT_EQ(run(runClearHistoryCommand, {Service}), 2) << "a service without a script id";
}
